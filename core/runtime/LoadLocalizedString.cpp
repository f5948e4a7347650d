/*
 * Finds a text by asking one bundle and then that bundle's English folder; the edition decides
 * which bundle is asked. The overloads end in the same lookup, and the bundles are fetched anew on
 * each call, so no text or bundle is cached here.
 */
#include "core/runtime/LoadLocalizedString.h"

#include "core/runtime/BundleTexts.h"
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Edition.h"

#include <filesystem>
#include <system_error>

namespace oxhelper {
namespace {

const char kSdkBundleName[] = "GlimmerkitResources";
const char kSdkBundleType[] = "bundle";

bool SameText(const oxplatform::PlatformStringRef& a, const oxplatform::PlatformStringRef& b) {
  return a && b && *a == *b;
}

// The text of the id in the bundle, else in its English folder, else the id.
oxplatform::PlatformStringRef TextWithEnglishFallback(const BundleTexts& texts,
                                                      const oxplatform::PlatformStringRef& textId) {
  // The id is passed as the fallback too, so getting it back means that there was no translation.
  // A null text counts as different from the id and is returned without trying English.
  oxplatform::PlatformStringRef text = texts.Text(textId, textId);
  if (!SameText(text, textId)) return text;
  if (const BundleTexts english = texts.LanguageBundle("en")) return english.Text(textId, textId);
  return text;
}

}  // namespace

std::wstring LoadLocalizedString(const oxplatform::PlatformStringRef& textId) {
  const BundleTexts main(oxplatform::Bundle::mainBundle());
  if (IsEditionGlimmerkitIos()) {
    const BundleTexts sdk = main.ResourceBundle(kSdkBundleName, kSdkBundleType);
    // This edition does not fall back to the texts of the main bundle.
    if (!sdk) return std::wstring();
    return CFStringToWString(TextWithEnglishFallback(sdk, textId));
  }
  return CFStringToWString(TextWithEnglishFallback(main, textId));
}

std::wstring LoadLocalizedString(std::wstring_view textId) { return LoadLocalizedString(StringWithWString(textId)); }

std::shared_ptr<oxplatform::Bundle> SdkBundle() {
  return oxplatform::Bundle::bundleWithPath(
      oxplatform::Bundle::mainBundle()->pathForResource(kSdkBundleName, kSdkBundleType));
}

bool SdkBundleExists() {
  const std::filesystem::path path =
      oxplatform::Bundle::mainBundle()->pathForResource(kSdkBundleName, kSdkBundleType);
  std::error_code error;
  // The overload with an error code reports a failed check as false instead of throwing.
  return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace oxhelper

#pragma once
// The core's lookup of user-visible texts by their ids ("IDS_..."), from any
// thread: the main bundle's default string table in the language the bundle
// chose, then its English folder ("en.lproj"); an id that neither has comes
// back as itself. In edition 25 the texts come from the resource bundle
// "GlimmerkitResources.bundle" inside the main bundle and its English folder
// instead, and without that bundle every text is "". A translation equal to
// its id counts as missing. The lookup does no formatting: texts with
// arguments carry %1%, %2% ... for the caller to fill.
#include "platform/Bundle.h"
#include "platform/PlatformString.h"

#include <memory>
#include <string>
#include <string_view>

namespace oxhelper {

std::wstring LoadLocalizedString(const oxplatform::PlatformStringRef& textId);
inline std::wstring LoadLocalizedString(std::string_view textId) {
  return LoadLocalizedString(oxplatform::PlatformString::StringWithUtf8(textId));
}
// The id up to its first NUL.
std::wstring LoadLocalizedString(std::wstring_view textId);

// The resource bundle "GlimmerkitResources.bundle" of the main bundle; null
// when there is none.
std::shared_ptr<oxplatform::Bundle> SdkBundle();
// Whether the main bundle has that resource.
bool SdkBundleExists();

}  // namespace oxhelper

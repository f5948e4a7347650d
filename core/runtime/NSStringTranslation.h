#pragma once
// Translated texts for the user interface: the translation bundle (the main
// bundle, set at start before anything is looked up) and an optional
// translation language, each set once; the lookup by text id with English
// fallback; texts with numbered placeholders filled from a list; and the
// language code the core sends. Callable from any thread.
#include "platform/Bundle.h"
#include "platform/PlatformString.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxhelper {

// Stores the bundle on the first call only; later calls change nothing.
void SetBundleForTranslation(std::shared_ptr<oxplatform::Bundle> bundle);
// Stores the language name ("de") on the first call only.
void SetLanguageForTranslation(const std::string& language);
// For tests: neither bundle nor language set.
void ResetTranslationForTesting();

// The bundle of the translation bundle's folder "<language>.lproj"; null
// when there is no such folder (or no translation bundle).
std::shared_ptr<oxplatform::Bundle> BundleForLanguage(const std::string& language);

// The text of the id: in the translation language's folder (English when
// that has none) if a language is set, else in the bundle's own choice; an
// id missing there (or translated as itself) is looked up in English; one
// missing there too gives the id. Nil before the translation bundle is set.
oxplatform::PlatformStringRef TLN(const oxplatform::PlatformStringRef& textId);
inline oxplatform::PlatformStringRef TLN(std::string_view textId) {
  return TLN(oxplatform::PlatformString::StringWithUtf8(textId));
}
// The same; the screens use this one.
inline oxplatform::PlatformStringRef TLC(const oxplatform::PlatformStringRef& textId) { return TLN(textId); }
inline oxplatform::PlatformStringRef TLC(std::string_view textId) { return TLN(textId); }

// The text with its placeholders %1%, %2% ... turned into %1$@, %2$@ ...;
// the numbering stops at the first number the text lacks. Nil gives nil.
oxplatform::PlatformStringRef StringByReplacingWFormatPlaceholders(const oxplatform::PlatformStringRef& text);

// The translated text of the id with %N% filled by argument N. A
// placeholder beyond the list stays as it stands (%3% with two arguments);
// nothing is read past the list. Nil before the translation bundle is set.
oxplatform::PlatformStringRef InitWithFormatId(const oxplatform::PlatformStringRef& textId,
                                               const std::vector<oxplatform::PlatformStringRef>& arguments);
inline oxplatform::PlatformStringRef StringWithFormatId(const oxplatform::PlatformStringRef& textId,
                                                        const std::vector<oxplatform::PlatformStringRef>& arguments) {
  return InitWithFormatId(textId, arguments);
}

// The language code of the first preferred language for the core: "zhTW"
// for traditional and "zhCN" for simplified Chinese, else the language
// without its region ("de" for "de-AT").
oxplatform::PlatformStringRef LanguageString();

}  // namespace oxhelper

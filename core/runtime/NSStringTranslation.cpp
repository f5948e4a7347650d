/*
 * Looks up translated texts in a bundle and a language held as one process-wide setting under a
 * mutex. Each lookup takes a copy of that setting first and then works without the lock. The text
 * found can then have its numbered placeholders rewritten into positional ones and be formatted
 * with a list of strings. The bundle has to be stored before the first lookup, since until then
 * lookups give nil. The language code for the core comes from the system's preferred languages and
 * does not depend on this setting.
 */
#include "core/runtime/NSStringTranslation.h"

#include "core/runtime/BundleTexts.h"
#include "platform/Locale.h"
#include "platform/StringFormat.h"

#include <mutex>
#include <optional>
#include <utility>

namespace oxhelper {

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

namespace {

// The separate flag lets a null bundle count as set, so a later call cannot replace it; the
// language needs no flag because its optional tells unset from empty.
struct Translation {
  bool bundleSet = false;
  std::shared_ptr<oxplatform::Bundle> bundle;
  std::optional<std::string> language;
};

std::mutex g_translationMutex;
Translation g_translation;

// The copy shares ownership of the bundle, so a reset on another thread cannot destroy it during a
// lookup.
Translation CurrentTranslation() {
  std::lock_guard lock(g_translationMutex);
  return g_translation;
}

// A nil on either side is not a match, so TLN returns a nil text as it is and does not go on to
// English.
bool SameTranslatedText(const PlatformStringRef& a, const PlatformStringRef& b) { return a && b && *a == *b; }

// Widens byte by byte, which is right for ASCII only; the callers here pass digits, percent signs
// and "$@".
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Replaces %N% by %N$@ for N = 1, 2 ... up to `limit`, stopping at the first
// N the text lacks.
PlatformStringRef ReplacePlaceholders(const PlatformStringRef& text, size_t limit) {
  if (!text) return nullptr;
  std::u16string units = text->Utf16();
  for (size_t n = 1; n <= limit; ++n) {
    const std::u16string placeholder = Utf16("%" + std::to_string(n) + "%");
    size_t at = units.find(placeholder);
    // A gap ends the numbering: a text with %1% and %3% gets only %1$@, and %3% stays.
    if (at == std::u16string::npos) break;
    const std::u16string positional = Utf16("%" + std::to_string(n) + "$@");
    // The search resumes behind the inserted text, so a replacement is not scanned again.
    for (; at != std::u16string::npos; at = units.find(placeholder, at + positional.size())) {
      units.replace(at, placeholder.size(), positional);
    }
  }
  return PlatformString::Make(std::move(units));
}

// The prefix must end at a subtag border: "zh-Hant-TW" matches "zh-Hant", "zh-Hantx" does not. A
// tag shorter than the prefix fails the comparison, so the index after it stays in range.
bool StartsWithTag(const std::string& tag, const std::string& prefix) {
  return tag.compare(0, prefix.size(), prefix) == 0 &&
         (tag.size() == prefix.size() || tag[prefix.size()] == '-' || tag[prefix.size()] == '_');
}

}  // namespace

void SetBundleForTranslation(std::shared_ptr<oxplatform::Bundle> bundle) {
  // Declared before the lock and so destroyed after it, which keeps a bundle's destructor from
  // running while the mutex is held.
  std::shared_ptr<oxplatform::Bundle> unused;  // let go outside the lock
  std::lock_guard lock(g_translationMutex);
  if (g_translation.bundleSet) {
    unused = std::move(bundle);
    return;
  }
  g_translation.bundleSet = true;
  g_translation.bundle = std::move(bundle);
}

void SetLanguageForTranslation(const std::string& language) {
  std::lock_guard lock(g_translationMutex);
  if (!g_translation.language) g_translation.language = language;
}

void ResetTranslationForTesting() {
  Translation previous;  // let go outside the lock
  std::lock_guard lock(g_translationMutex);
  previous = std::exchange(g_translation, Translation());
}

std::shared_ptr<oxplatform::Bundle> BundleForLanguage(const std::string& language) {
  return BundleTexts(CurrentTranslation().bundle).LanguageBundle(language).bundle();
}

PlatformStringRef TLN(const PlatformStringRef& textId) {
  const Translation translation = CurrentTranslation();
  if (!translation.bundle) return nullptr;
  const BundleTexts base(translation.bundle);
  BundleTexts texts = base;
  if (translation.language) {
    // The language folder is searched for in the bundle itself, not in another language's folder,
    // and so is English below.
    texts = base.LanguageBundle(*translation.language);
    if (!texts) texts = base.LanguageBundle("en");
    if (!texts) return nullptr;
  }
  PlatformStringRef text = texts.Text(textId, nullptr);
  // An id that comes back unchanged is taken as untranslated; any other result, nil included, is
  // final.
  if (!SameTranslatedText(text, textId)) return text;
  if (const BundleTexts english = base.LanguageBundle("en")) return english.Text(textId, nullptr);
  return text;
}

PlatformStringRef StringByReplacingWFormatPlaceholders(const PlatformStringRef& text) {
  // The limit is out of reach, so the loop ends at the first number that the text lacks.
  return ReplacePlaceholders(text, SIZE_MAX);
}

PlatformStringRef InitWithFormatId(const PlatformStringRef& textId, const std::vector<PlatformStringRef>& arguments) {
  // Only placeholders that have an argument become positional ones, so that
  // the format never asks for more arguments than the list holds.
  return oxplatform::StringWithFormat(ReplacePlaceholders(TLN(textId), arguments.size()), arguments);
}

PlatformStringRef LanguageString() {
  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  const std::string first = languages.empty() ? std::string("en") : languages.front();
  if (StartsWithTag(first, "zh-Hant")) return PlatformString::StringWithUtf8("zhTW");
  if (StartsWithTag(first, "zh-Hans")) return PlatformString::StringWithUtf8("zhCN");
  // Without a hyphen the search gives npos and the whole tag is kept.
  return PlatformString::StringWithUtf8(first.substr(0, first.find('-')));
}

}  // namespace oxhelper

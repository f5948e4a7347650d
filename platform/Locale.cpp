/*
 * Splits locale names into language and region, picks the current locale and turns names into
 * language tags. The Locale constructor does the parsing, and the tag functions build a Locale and
 * read its parts. One mutex guards both test overrides and is held only while they are read or
 * set: PreferredLanguages calls CopyCurrentLocale, which takes the same non-recursive mutex, so it
 * must let go first.
 */
#include "platform/Locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace oxplatform {

// The codes are normalised in case but the identifier keeps the case given: "DE-at.UTF-8" gives
// identifier "DE_at", language "de" and country "AT".
Locale::Locale(const std::string& identifier) {
  std::string id = identifier.substr(0, identifier.find_first_of(".@"));
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  if (id.empty() && !identifier.empty()) id = identifier;
  if (id == "C" || id == "POSIX") id = "en_US_POSIX";
  m_identifier = id;
  const auto first = id.find('_');
  m_language = id.substr(0, first);
  for (char& c : m_language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (first != std::string::npos) {
    const auto second = id.find('_', first + 1);
    std::string region = id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // A script subtag (four letters, "zh_Hans_CN") is not the region.
    if (region.size() == 4 && second != std::string::npos) {
      // For "zh_Hans_CN" the region is first read as "Hans"; the part after the second underscore,
      // "CN", then takes its place.
      const auto third = id.find('_', second + 1);
      region = id.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    }
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A script with nothing after it, as in "zh_Hans", is still here as "HANS" and leaves the
    // country empty.
    if (region.size() != 4) m_country = region;
  }
}

namespace {
std::mutex g_localeMutex;
std::string g_localeOverride;
std::vector<std::string> g_preferred;

std::string EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next one is tried.
    if (value && *value) return value;
  }
  return "en_US";
}
}  // namespace

LocaleRef CopyCurrentLocale() {
  std::string id;
  {
    std::lock_guard lock(g_localeMutex);
    id = g_localeOverride;
  }
  if (id.empty()) id = EnvironmentLocale();
  return std::make_shared<const Locale>(id);
}

LocaleRef GetSystemLocale() {
  // Never destroyed: the time formatters of a thread logging at exit use it.
  static const LocaleRef& root = *new LocaleRef(std::make_shared<const Locale>());
  return root;
}

void SetCurrentLocaleIdentifier(const std::string& identifier) {
  std::lock_guard lock(g_localeMutex);
  g_localeOverride = identifier;
}

std::string LanguageTagForLocaleName(const std::string& name) {
  const Locale locale(name);
  const std::string& language = locale.LanguageCode();
  if (language.empty()) return std::string();
  if (language == "zh") {
    const std::string& country = locale.CountryCode();
    // The parser keeps no script field, so the script is looked for in the identifier. Chinese
    // with neither a known script nor a listed region falls through to the general form, "zh" or
    // "zh-MY".
    const std::string& id = locale.Identifier();
    if (id.find("Hant") != std::string::npos || country == "TW" || country == "HK" || country == "MO") {
      return "zh-Hant";
    }
    if (id.find("Hans") != std::string::npos || country == "CN" || country == "SG") return "zh-Hans";
  }
  if (locale.CountryCode().empty()) return language;
  return language + "-" + locale.CountryCode();
}

void SetPreferredLanguagesForTesting(std::vector<std::string> languages) {
  std::lock_guard lock(g_localeMutex);
  g_preferred = std::move(languages);
}

std::vector<std::string> PreferredLanguages() {
  {
    std::lock_guard lock(g_localeMutex);
    if (!g_preferred.empty()) return g_preferred;
  }
  std::vector<std::string> tags;
  const auto add = [&tags](const std::string& name) {
    const std::string tag = LanguageTagForLocaleName(name);
    // Duplicates are dropped after conversion and the first place is kept: "de_AT.UTF-8:de:de-AT"
    // gives de-AT, de.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    const std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
      // Without a further colon the piece runs to the end of the text, and start then passes
      // size() and ends the loop. Empty pieces yield no tag.
      const size_t colon = std::min(text.find(':', start), text.size());
      add(text.substr(start, colon - start));
      start = colon + 1;
    }
  }
  if (tags.empty()) add(CopyCurrentLocale()->Identifier());
  // Reached when the current locale has no language either, as with "_US".
  if (tags.empty()) tags.push_back("en");
  return tags;
}

}  // namespace oxplatform

#pragma once
// The platform's locale: an identifier such as "de_DE" with its language and
// country (region) codes. The current locale comes from the environment
// (LC_ALL, LC_TIME, LANG; "C" and "POSIX" are en_US_POSIX) unless a test set one.
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class Locale {
 public:
  Locale() = default;
  // Accepts "de_DE", "de-DE", "de_DE.UTF-8", "de_DE@euro", "de"; "C" and
  // "POSIX" give en_US_POSIX.
  explicit Locale(const std::string& identifier);

  const std::string& Identifier() const { return m_identifier; }
  const std::string& LanguageCode() const { return m_language; }
  // Empty for a locale without a region.
  const std::string& CountryCode() const { return m_country; }

 private:
  std::string m_identifier;
  std::string m_language;
  std::string m_country;
};

using LocaleRef = std::shared_ptr<const Locale>;

// The user's current locale (a new reference each call).
LocaleRef CopyCurrentLocale();
// The system's root locale: no language, no region.
LocaleRef GetSystemLocale();
// Sets the current locale for tests; an empty identifier returns to the environment.
void SetCurrentLocaleIdentifier(const std::string& identifier);

// The user's preferred languages in the platform's tags, most preferred first,
// never empty: a test's list when set, else the entries of LANGUAGE (a colon
// list of locale names), else the current locale. A locale name becomes
// "zh-Hant" for zh_TW, zh_HK and zh_MO, "zh-Hans" for zh_CN and zh_SG (and
// for a name that gives the script), else "ll-CC" or "ll"; nothing usable
// gives "en".
std::vector<std::string> PreferredLanguages();
// The platform's tag of one locale name ("de_AT.UTF-8" gives "de-AT"); empty
// when the name has no language.
std::string LanguageTagForLocaleName(const std::string& name);
// For tests: the list PreferredLanguages gives; an empty list returns to the
// environment.
void SetPreferredLanguagesForTesting(std::vector<std::string> languages);

}  // namespace oxplatform

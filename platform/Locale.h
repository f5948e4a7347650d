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

// The user's preferred languages, most preferred first (for example "de").
std::vector<std::string> PreferredLanguages();

}  // namespace oxplatform

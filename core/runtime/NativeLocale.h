#pragma once
// The user's native locale for the standard library, and the display name of
// the user's country.

#include <locale>
#include <string>

namespace oxhelper {

// The locale named by the empty name (the environment's). When the system
// refuses it: a level-200 line and the classic locale.
std::locale getNativeLocale();

// The name, in the current locale's language, of the current locale's
// country (oxplatform::CopyCurrentLocale); the country code when the system
// knows no name; empty for a locale without a country.
std::wstring GetCountryDisplayName();

}  // namespace oxhelper

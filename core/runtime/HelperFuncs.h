#pragma once
// Small file and language helpers of the application core.

#include <string>

namespace oxhelper::HelperFuncs {

// Appends the text (as UTF-8) to the file in the directory, creating the
// directory when needed. False, after a level-300 line, when the file cannot
// be opened or the text not written.
bool WriteToFile(const std::wstring& directory, const std::wstring& fileName, const std::wstring& text);

// The user's most preferred language in lower case ("de-at", "zh-hant"); "en"
// when there is none.
std::wstring GetPreferredLanguage();

}  // namespace oxhelper::HelperFuncs

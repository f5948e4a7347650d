#pragma once
// Small file helpers of the application core.

#include <string>

namespace oxhelper::HelperFuncs {

// Appends the text (as UTF-8) to the file in the directory, creating the
// directory when needed. False, after a level-300 line, when the file cannot
// be opened or the text not written.
bool WriteToFile(const std::wstring& directory, const std::wstring& fileName, const std::wstring& text);

}  // namespace oxhelper::HelperFuncs

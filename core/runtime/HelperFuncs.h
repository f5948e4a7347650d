#pragma once
// Small helpers of the application core: files, the user's home and
// language.

#include <cstdint>
#include <mutex>
#include <string>

namespace oxhelper {

namespace HelperFuncs {

// Appends the text (as UTF-8) to the file in the directory, creating the
// directory when needed. False, after a level-300 line, when the file cannot
// be opened or the text not written.
bool WriteToFile(const std::wstring& directory, const std::wstring& fileName, const std::wstring& text);

// The user's most preferred language tag in lower case ("de-at"); "en" when
// the platform names none.
std::wstring GetPreferredLanguage();

// Texts run left to right on this platform.
bool IsTextDirectionReversed();

}  // namespace HelperFuncs

// HelperFuncs::WriteToFile while holding the mutex: for writers that share a
// file.
bool WriteToFileLocked(std::mutex& mutex, const std::wstring& directory, const std::wstring& fileName,
                       const std::wstring& text);

// The fopen mode of an index (0 "r", 1 "r+", 2 "w", 3 "w+", 4 "a", 5 "a+",
// any other the empty text), with "b" appended when bit 0 of the flag is set.
std::string MakeFileOpenMode(std::int32_t index, std::uint32_t binaryFlag);

// The application home with "/" appended; "/" alone when the process runs
// for the root user (user ID 0).
std::wstring GetHomeDirectory();

}  // namespace oxhelper

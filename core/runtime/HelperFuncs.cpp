/*
 * Appends text to files, reads the user's language, builds fopen modes and finds the home
 * directory. The helpers keep no state between calls; WriteToFileLocked only puts the caller's
 * mutex around WriteToFile, which takes no lock itself.
 */
#include "core/runtime/HelperFuncs.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/AppHome.h"
#include "platform/Locale.h"
#include "platform/UserInfo.h"

#include <boost/format.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace oxhelper {

namespace HelperFuncs {

bool WriteToFile(const std::wstring& directory, const std::wstring& fileName, const std::wstring& text) {
  const std::filesystem::path folder(directory);
  std::error_code error;
  // The error code keeps this call from throwing on a file system error; a folder that could not
  // be made shows up as the failed open below.
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / fileName, std::ios::out | std::ios::app | std::ios::binary);
  if (!file.is_open()) {
    LogText(L"HelperFuncs::WriteToFile() : Could not open file", 300);
    return false;
  }
  const std::string bytes = WString2Utf8(text, true);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test brings out write errors that would otherwise appear only when the
  // destructor closes the stream, after true was returned.
  file.flush();
  if (!file) {
    LogFormatted(boost::wformat(L"HelperFuncs::WriteToFile() : Could not write %1% bytes to %2%") % bytes.size() %
                     (folder / fileName).wstring(),
                 300);
    return false;
  }
  return true;
}

std::wstring GetPreferredLanguage() {
  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  if (languages.empty() || languages.front().empty()) return L"en";
  std::wstring language = StringToWString(languages.front());
  for (wchar_t& c : language) {
    // Only ASCII letters change, whatever the locale: "de-AT" becomes "de-at".
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return language;
}

bool IsTextDirectionReversed() { return false; }

}  // namespace HelperFuncs

bool WriteToFileLocked(std::mutex& mutex, const std::wstring& directory, const std::wstring& fileName,
                       const std::wstring& text) {
  std::lock_guard lock(mutex);
  return HelperFuncs::WriteToFile(directory, fileName, text);
}

std::string MakeFileOpenMode(std::int32_t index, std::uint32_t binaryFlag) {
  static const char* const kModes[] = {"r", "r+", "w", "w+", "a", "a+"};
  std::string mode = index >= 0 && index < 6 ? kModes[index] : "";
  // Index 2 with the bit set gives "wb"; an index outside 0 to 5 with it gives "b" alone.
  if ((binaryFlag & 1) != 0) mode += 'b';
  return mode;
}

std::wstring GetHomeDirectory() {
  if (oxplatform::GetUserId() == 0) return L"/";
  return oxplatform::AppHome::Root().wstring() + L"/";
}

}  // namespace oxhelper

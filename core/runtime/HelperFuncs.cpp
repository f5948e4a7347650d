#include "core/runtime/HelperFuncs.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace oxhelper::HelperFuncs {

bool WriteToFile(const std::wstring& directory, const std::wstring& fileName, const std::wstring& text) {
  const std::filesystem::path folder(directory);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / fileName, std::ios::out | std::ios::app | std::ios::binary);
  if (!file.is_open()) {
    LogText(L"HelperFuncs::WriteToFile() : Could not open file", 300);
    return false;
  }
  const std::string bytes = WString2Utf8(text, true);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  if (!file) {
    LogFormatted(boost::wformat(L"HelperFuncs::WriteToFile() : Could not write %1% bytes to %2%") % bytes.size() %
                     (folder / fileName).wstring(),
                 300);
    return false;
  }
  return true;
}

}  // namespace oxhelper::HelperFuncs

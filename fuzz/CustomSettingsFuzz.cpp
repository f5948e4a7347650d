// Any bytes as the launch settings file "customsettings.cfg", read from a
// file of the fuzzing process. A finding: an exception, a read past the input
// (the sanitizer), or a key that still holds a space or a quotation mark.


#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/CustomSettings.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/ScratchFolder.h"

namespace oxfuzz::custom_settings_fuzz {

const std::filesystem::path& File() {
  // The folder goes with the process, the file with it.
  static const oxtest::ScratchFolder scratch("CustomSettingsFuzz");
  static const std::filesystem::path file = scratch.path() / "customsettings.cfg";
  return file;
}

void Run(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(File(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const oxapplication::CustomSettings custom(File());
  for (const auto& [key, value] : custom.settings()) {
    Check(key.find(' ') == std::string::npos);
    Check(key.find('"') == std::string::npos);
    (void)custom.getBoolForKey(key);
    (void)custom.getStringForKey(key);
  }
}

}  // namespace oxfuzz::custom_settings_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] { oxfuzz::custom_settings_fuzz::Run(data, size); });
}

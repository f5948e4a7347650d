// The recorded start of a verbose log level is read back from the settings
// store: any text must parse to a result without crashing.
#include "core/runtime/LogLevelReset.h"
#include "core/runtime/StringConversion.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxfuzz::log_level_reset_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const std::wstring text = oxhelper::StringToWString(std::string(reinterpret_cast<const char*>(data), size));
  const auto parsed = oxhelper::LogLevelReset::ParseVerboseStart(text);
  if (parsed.status == oxhelper::LogLevelReset::StartStatus::Ok && parsed.time.is_special()) __builtin_trap();
  return 0;
}

}  // namespace oxfuzz::log_level_reset_fuzz

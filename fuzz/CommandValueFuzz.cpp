// Reads arbitrary bytes as every list, path and typed value a command carries.
// Input: byte 0 is the descriptor's flag byte; the rest is the value parameter.
// Getters that catch report (0, empty); GetParamAny and PathFromComponentList
// may throw oxhelper::CException only. A value read back writes again to a
// form that reads to an equal value.
#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/commands/PathComponentList.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/SettingsValue.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::command_value_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  if (size == 0) return 0;

  oxhelper::BCommand command(1);
  command.AddParam(2, data + 1, size - 1);
  const std::uint8_t descriptor[8] = {0, 0, 0, 0, data[0], 0, 0, 0};
  command.AddParam(5, descriptor, sizeof descriptor);
  const std::uint32_t length = static_cast<std::uint32_t>(size - 1);

  auto checkUsed = [length](std::uint32_t used) {
    if (used != 0 && used != length) std::abort();
  };
  checkUsed(command.GetParamVectorOfInt(2).first);
  checkUsed(command.GetParamVectorOfString(2).first);
  checkUsed(command.GetParamVectorOfINT64(2).first);
  checkUsed(command.GetParamVectorOfByteArray(2).first);

  try {
    const auto path = oxhelper::PathFromComponentList(command.GetParam(2));
    oxhelper::BCommand written(1);
    written.AddParamPath(1, path);
    (void)oxhelper::PathFromComponentList(written.GetParam(1));
  } catch (const oxhelper::CException&) {
  }

  try {
    const auto [found, value] = command.GetParamAny(2, 5);
    (void)found;
    oxhelper::BCommand written(1);
    written.AddParamAny(2, value, 5);
    const auto again = written.GetParamAny(2, 5).second;
    const bool nan = value.index() == SettingsValueIndex::Double && std::get<double>(value) != std::get<double>(value);
    if (oxhelper::IsDefined(value) && !nan && !oxhelper::SettingsValueEquals(again, value)) std::abort();
  } catch (const oxhelper::CException&) {
  }
  return 0;
}

}  // namespace oxfuzz::command_value_fuzz

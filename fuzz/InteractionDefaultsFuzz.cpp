// Reads the meeting records from a command parsed out of arbitrary bytes, as a
// participant manager does with a received participant-manager command: the
// meeting access control and the interaction defaults from byte parameters
// (nested commands) and the interaction defaults from plain parameters. What
// was read must write and read back to the same record.
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "fuzz/FuzzSupport.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::interaction_defaults_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(0);
  (void)quiet;

  oxhelper::BCommand command;
  if (command.TryDeserialize(data, size) == 0) return 0;
  try {
    command.Deserialize(data, size);
  } catch (const oxhelper::CException&) {
    std::abort();  // TryDeserialize accepted these bytes
  }

  using oxclientbase::CInteractionDefaults;
  using oxclientbase::MeetingAccessControl;

  for (std::uint8_t id : {std::uint8_t{103}, std::uint8_t{171}, std::uint8_t{20}}) {
    const MeetingAccessControl access(id, command);
    if (access.GetLevel() > 2) std::abort();
    oxhelper::BCommand out(11);
    access.WriteToBCommand(id, out);
    if (!(MeetingAccessControl(id, out) == access)) std::abort();
  }

  const CInteractionDefaults plain(command);
  oxhelper::BCommand written(11);
  plain.WriteToCommand(written);
  if (!(CInteractionDefaults(written) == plain)) std::abort();
  (void)plain.ToString();

  for (std::uint8_t id : {std::uint8_t{21}, std::uint8_t{172}}) {
    try {
      const CInteractionDefaults stored(id, command);
      oxhelper::BCommand out(11);
      stored.WriteToBCommand(id, out);
      if (!(CInteractionDefaults(id, out) == stored)) std::abort();
    } catch (const oxhelper::CException&) {
      // nested bytes that are no command
    }
  }
  return 0;
}

}  // namespace oxfuzz::interaction_defaults_fuzz

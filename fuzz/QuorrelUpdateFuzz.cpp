// Feeds a meeting participant manager with sequences of meeting messages.
// Input: records of a kind byte, a 16-bit little-endian length and that many
// bytes. Kind (mod 2) 0: the bytes are the wire form of a command handed to
// the manager's handler of its type; 1: the wire form of a participant record
// message added to the table. The manager starts with its own participant
// (1, 5) as organizer and presenter and one attendee (1, 7).
//
// Fails on an exception other than CException leaving a handler, on stored
// default rights that do not parse, and on a hook called under the mutex.
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "fuzz/FuzzSupport.h"
#include "meetings/MeetingMessageType.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <cstddef>
#include <cstdint>

namespace oxfuzz::quorrel_update_fuzz {

using oxtest::quorrel::RecordingQuorrelManager;

void Dispatch(RecordingQuorrelManager& manager, oxhelper::BCommand& command) {
  switch (command.GetCommandType()) {
    case oxhelper::MeetingMessage_SetDefaultRights:
      manager.HandleSetDefaultRights(command);
      break;
    case oxhelper::MeetingMessage_SetCustomRights:
      manager.HandleSetParticipantCustomRights(command);
      break;
    default:
      break;
  }
}

void CheckStoredRights(const RecordingQuorrelManager& manager) {
  oxhelper::BCommand stored;
  manager.GetDefaultMeetingRights(stored);
  try {
    (void)oxhelper::MeetingSetDefaultRightsMessage(stored).GetAlterations();
  } catch (const oxhelper::CException&) {
    oxfuzz::Check(false);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;

  RecordingQuorrelManager manager(oxtest::quorrel::Pid(1, 5));
  manager.SetDefaultRights(oxtest::quorrel::DefaultRights({{2, {{4, 1}, {6, 1}}}, {1, {{2, 1}}}}));
  manager.Add(oxtest::quorrel::AddCommand(oxtest::quorrel::Pid(1, 5), 5, 0x3 | (1U << 12)));
  manager.Add(oxtest::quorrel::AddCommand(oxtest::quorrel::Pid(1, 7), 2, 0x3 | (1U << 11)));
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at] % 2;
    std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
    at += 3;
    if (length > size - at) length = size - at;
    const std::uint8_t* bytes = data + at;
    at += length;

    oxhelper::BCommand command;
    if (command.TryDeserialize(bytes, length) == 0) continue;
    try {
      if (kind == 0) {
        Dispatch(manager, command);
      } else {
        manager.Add(command);
      }
    } catch (const oxhelper::CException&) {
    }
    oxfuzz::Check(!manager.lockedInHook);
    oxfuzz::Check(manager.LockFree());
    CheckStoredRights(manager);
    manager.hooks.clear();
    manager.rightRequests.clear();
    manager.customChanges.clear();
  }
  return 0;
}

}  // namespace oxfuzz::quorrel_update_fuzz

// Feeds a meeting participant manager with sequences of meeting messages.
// Input: records of a kind byte, a 16-bit little-endian length and that many
// bytes. Kind (mod 4) 0: the bytes are the wire form of a meeting message handed
// over as a session's dispatcher does; 1: the wire form of a participant record
// message added to the table; 2: a stream entry, operation (mod 6: add,
// remove, look up, id of a source and class, subscribe, unsubscribe), stream
// id (uint32 LE), participant (mod 4 of (1, 5), (1, 7), (1, 8), (1, 9)),
// stream type and required features (uint64 LE), missing bytes 0; 3: the
// synchronisation state (first byte mod 3). The manager starts with its own
// participant (1, 5) as organizer and presenter and one attendee (1, 7).
//
// Fails on an exception other than CException leaving a handler, on stored
// default rights that do not parse, and on a hook called under the mutex.
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "fuzz/FuzzSupport.h"
#include "meetings/MeetingMessageType.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "participants/IBaseParticipantManager.h"
#include "participants/MeetingMessage.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <cstddef>
#include <cstdint>

namespace oxfuzz::quorrel_update_fuzz {

using oxtest::quorrel::RecordingQuorrelManager;

// As the sessions' dispatchers do: error replies first, then the stream and
// participant messages to their entries, everything else to the manager's table.
void Dispatch(RecordingQuorrelManager& manager, oxhelper::BCommand& command) {
  if (oxclientbase::quorrel::CQuorrelManager::IsIgnoredErrorReply(command)) return;
  switch (command.GetCommandType()) {
    case oxhelper::MeetingMessage_SubscribeStream:
      manager.ModifySubscription(command);
      break;
    case oxhelper::MeetingMessage_AddParticipant:
      manager.AddParticipant(command);
      break;
    case oxhelper::MeetingMessage_RemoveParticipant:
      manager.RemoveParticipant(oxhelper::GetParamParticipantIdentifier(command, oxhelper::MeetingMessage::kParamSource));
      break;
    default:
      manager.UpdateManagerByCommand(command);
      break;
  }
}

struct Reader {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t at = 0;
  std::uint64_t Take(std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      if (at < length) value |= static_cast<std::uint64_t>(bytes[at]) << (8 * i);
    }
    return value;
  }
};

void StreamEntry(RecordingQuorrelManager& manager, const std::uint8_t* bytes, std::size_t length) {
  Reader reader{bytes, length};
  const auto operation = reader.Take(1) % 6;
  const auto id = static_cast<std::uint32_t>(reader.Take(4));
  static const oxhelper::ParticipantIdentifier kPids[] = {
      oxtest::quorrel::Pid(1, 5), oxtest::quorrel::Pid(1, 7), oxtest::quorrel::Pid(1, 8), oxtest::quorrel::Pid(1, 9)};
  const auto& participant = kPids[reader.Take(1) % 4];
  const auto type = static_cast<std::uint32_t>(reader.Take(1));
  const auto features = reader.Take(8);
  const auto stream = oxtest::quorrel::Stream(id, participant, type, features);
  oxclientbase::RegisteredStream out;
  switch (operation) {
    case 0:
      manager.AddRegStream(stream);
      break;
    case 1:
      manager.RemoveRegStream(id);
      break;
    case 2:
      if (manager.GetRegStream(id, out) == oxclientbase::PMResult_Done) oxfuzz::Check(out.stream.m_streamId == id);
      break;
    case 3:
      manager.GetRegStreamID(participant, static_cast<std::int32_t>(type));
      break;
    case 4:
      manager.CheckAndSubscribeNewStream(stream);
      break;
    default:
      manager.UnsubscribeStream(id);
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
  oxfuzz::KindRecords records(data, size);
  while (const auto next = records.Next()) {
    const std::uint8_t kind = next->kind % 4;
    const std::uint8_t* bytes = next->bytes;
    const std::size_t length = next->length;

    if (kind == 3) {
      manager.syncState = length == 0 ? 2 : bytes[0] % 3;
      continue;
    }
    oxhelper::BCommand command;
    if (kind != 2 && command.TryDeserialize(bytes, length) == 0) continue;
    try {
      if (kind == 2) {
        StreamEntry(manager, bytes, length);
      } else if (kind == 0) {
        Dispatch(manager, command);
      } else {
        manager.AddParticipant(command);
      }
    } catch (const oxhelper::CException&) {
    }
    oxfuzz::Check(!manager.lockedInHook);
    oxfuzz::Check(manager.LockFree());
    CheckStoredRights(manager);
    manager.hooks.clear();
    manager.rightRequests.clear();
    manager.customChanges.clear();
    manager.sent.clear();
    manager.roleChanges.clear();
    manager.settingChanges.clear();
  }
  return 0;
}

}  // namespace oxfuzz::quorrel_update_fuzz

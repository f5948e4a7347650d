// A session's receivers of meeting commands (class 6) and meeting-
// authentication commands (class 8) with commands of any type and
// parameters, the session's members recording doubles, some of them gone
// (the record's null members). Findings: a command that reaches another
// member than its class and type name, reaches one twice, reaches none where
// its member is there (or is reported handled where it is not), arrives
// changed, or an escaping exception.
//
// Input: records of a selector byte and a command in its wire form
// (SelectedCommands). Selector bit 0: the authentication receiver (class 8),
// else the meeting receiver (class 6); bits 1-3, when 7: the member of the
// command's type is let go before it arrives (for good, in this input).

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "fuzz/FuzzSupport.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/MeetingCommandReceiver.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/network/streams/StreamsWorld.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace oxfuzz::meeting_command_receiver_fuzz {

namespace {

using oxhelper::BCommand;

// The members a command may reach, and where each records what it took.
enum Member { kParticipants, kPending, kCommits, kRequest, kResult, kConference, kInfo, kRouter, kBandwidth, kConsole, kNone };
constexpr std::size_t kMembers = kNone;

using Counts = std::array<std::size_t, kMembers>;

Counts Count(const oxnetwork::OXSessionInformation& session) {
  Counts counts{};
  if (session.participantManager) {
    counts[kParticipants] = oxtest::sessiontest::Participants(session).meetingCommands.size();
    counts[kPending] = oxtest::sessiontest::Participants(session).pending.size();
  }
  if (session.streamManager) counts[kCommits] = oxtest::sessiontest::Streams(session).commits.size();
  if (session.meetingAuthentication) {
    for (const auto& [call, command] : oxtest::streamstest::MeetingAuthenticationOf(session).calls) {
      ++counts[call == "request" ? kRequest : call == "result" ? kResult : kConference];
    }
  }
  if (session.meetingInformation) counts[kInfo] = oxtest::sessiontest::MeetingInfoOf(session).infos.size();
  if (session.meetingRouterAuthentication) {
    counts[kRouter] = static_cast<oxtest::streamstest::RecordingMeetingRouterAuthentication&>(
                          *session.meetingRouterAuthentication)
                          .commands.size();
  }
  if (session.bandwidthTest) {
    counts[kBandwidth] =
        static_cast<oxtest::streamstest::RecordingBandwidthTest&>(*session.bandwidthTest).commands.size();
  }
  if (session.consoleHandler) counts[kConsole] = oxtest::sessiontest::Console(session).responses.size();
  return counts;
}

// The command the member recorded last.
const BCommand* Last(const oxnetwork::OXSessionInformation& session, Member member) {
  switch (member) {
    case kParticipants: return &oxtest::sessiontest::Participants(session).meetingCommands.back();
    case kPending: return &oxtest::sessiontest::Participants(session).pending.back();
    case kCommits: return &oxtest::sessiontest::Streams(session).commits.back();
    case kRequest:
    case kResult:
    case kConference: return &oxtest::streamstest::MeetingAuthenticationOf(session).calls.back().second;
    case kInfo: return &oxtest::sessiontest::MeetingInfoOf(session).infos.back();
    case kRouter:
      return &static_cast<oxtest::streamstest::RecordingMeetingRouterAuthentication&>(
                  *session.meetingRouterAuthentication)
                  .commands.back();
    case kBandwidth:
      return &static_cast<oxtest::streamstest::RecordingBandwidthTest&>(*session.bandwidthTest).commands.back();
    case kConsole: return &oxtest::sessiontest::Console(session).responses.back();
    default: return nullptr;
  }
}

// Where the command of the class and type belongs.
Member Destination(bool authentication, std::uint8_t type) {
  if (!authentication) return type == oxnetwork::MeetingCommandReceiver::kCommitControlType ? kCommits : kParticipants;
  switch (type) {
    case 1: return kRequest;
    case 2: return kResult;
    case 3: return kInfo;
    case 4: return kRouter;
    case 7: return kConference;
    case 9: return kBandwidth;
    case 11: return kConsole;
    case 13: return kPending;
    default: return kNone;
  }
}

// Whether the record has the member, and letting it go.
bool Present(const oxnetwork::OXSessionInformation& session, Member member) {
  switch (member) {
    case kParticipants:
    case kPending: return session.participantManager != nullptr;
    case kCommits: return session.streamManager != nullptr;
    case kRequest:
    case kResult:
    case kConference: return session.meetingAuthentication != nullptr;
    case kInfo: return session.meetingInformation != nullptr;
    case kRouter: return session.meetingRouterAuthentication != nullptr;
    case kBandwidth: return session.bandwidthTest != nullptr;
    case kConsole: return session.consoleHandler != nullptr;
    default: return false;
  }
}
void LetGo(oxnetwork::OXSessionInformation& session, Member member) {
  switch (member) {
    case kParticipants:
    case kPending: session.participantManager.reset(); break;
    case kCommits: session.streamManager.reset(); break;
    case kRequest:
    case kResult:
    case kConference: session.meetingAuthentication.reset(); break;
    case kInfo: session.meetingInformation.reset(); break;
    case kRouter: session.meetingRouterAuthentication.reset(); break;
    case kBandwidth: session.bandwidthTest.reset(); break;
    case kConsole: session.consoleHandler.reset(); break;
    default: break;
  }
}

bool SameBytes(BCommand a, BCommand b) {
  const oxhelper::ByteArrayTuple x = a.Serialize();
  const oxhelper::ByteArrayTuple y = b.Serialize();
  return x.first == y.first && (x.first == 0 || std::memcmp(x.second.get(), y.second.get(), x.first) == 0);
}

void Run(oxtest::streamstest::StreamsWorld& world, const std::uint8_t* data, std::size_t size) {
  auto session = world.Session();
  session->remoteSessionId = 5;
  oxfuzz::SelectedCommands records(data, size, 64);
  while (const std::optional<oxfuzz::SelectedCommand> record = records.Next()) {
    const bool authentication = (record->selector & 1) != 0;
    BCommand command = *record->command;
    command.SetCommandClass(authentication ? 8 : 6);
    const Member destination = Destination(authentication, command.GetCommandType());
    if (((record->selector >> 1) & 7) == 7) LetGo(*session, destination);
    const bool present = Present(*session, destination);
    const Counts before = Count(*session);
    const BCommand sent = command;
    const bool handled = authentication ? session->meetingAuthenticationReceiver->ProcessCommand(command)
                                        : session->meetingCommandReceiver->ProcessCommand(command);
    const Counts after = Count(*session);
    Check(handled == present);
    for (std::size_t member = 0; member < kMembers; ++member) {
      const std::size_t expected = before[member] + (present && member == destination ? 1 : 0);
      Check(after[member] == expected);
    }
    if (present) Check(SameBytes(*Last(*session, destination), sent));
  }
}

}  // namespace

}  // namespace oxfuzz::meeting_command_receiver_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static oxtest::streamstest::StreamsWorld& world = *new oxtest::streamstest::StreamsWorld;
  oxfuzz::RunQuietly(400, [&] { oxfuzz::meeting_command_receiver_fuzz::Run(world, data, size); });
  world.sessions->manager->ClearSessionTable();
  return 0;
}

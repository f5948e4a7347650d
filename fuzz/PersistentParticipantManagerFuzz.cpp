// A session record with the product's persistent participant manager over
// recording meeting senders and an IPC handler without a hub. The input is a
// list of operations: participant-manager commands (any code 236 to 254, any
// state 0 to 4, sources and destinations from a small set of participants)
// from the router and from the local processes, participants added and
// removed with names of any text, default-name formats of any text, streams
// and subscriptions, pending participants, synchronisation requests and the
// partner's information. It fails when an exception leaves the manager, when
// a table passes its cap, and when the admin adds a participant whose name
// another participant already holds (the search for a free name gave up).
//
// Input: one byte of options (bit 0 meeting session, bits 1-2 the own
// participant), then operations: one selector byte, one byte of argument,
// two bytes of length (little-endian) and that many bytes (a command's wire
// form, or a name as UTF-16LE).
#include "fuzz/FuzzSupport.h"

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/OXSessionInformation.h"
#include "participants/CParticipant.h"
#include "tests/network/session/SessionMemberDoubles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::persistent_participant_manager_fuzz {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr std::size_t kPersistentFuzzMaxOperations = 256;
constexpr std::int32_t kPersistentFuzzSession = 42;

// The participants the commands name: the own one is the first.
ParticipantIdentifier Participant(std::uint8_t index) {
  switch (index % 6) {
    case 0:
      return ParticipantIdentifier::FromClientAndSession(100, kPersistentFuzzSession);
    case 1:
      return ParticipantIdentifier::FromClientAndSession(200, kPersistentFuzzSession);
    case 2:
      return ParticipantIdentifier::FromClientAndSession(300, kPersistentFuzzSession);
    case 3:
      return ParticipantIdentifier(-1, -1);
    case 4:
      return ParticipantIdentifier();
    default:
      return ParticipantIdentifier::FromClientAndSession(50, kPersistentFuzzSession);
  }
}

std::wstring Utf16Text(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

struct PersistentFuzzRecord {
  explicit PersistentFuzzRecord(std::uint8_t options) : session(oxnetwork::OXSessionInformation::Create()) {
    session->sessionId = kPersistentFuzzSession;
    session->sessionKind = oxnetwork::OXSessionInformation::kKindGui;
    session->meetingFlag = (options & 1) != 0;
    auto router = std::make_unique<oxtest::sessiontest::RecordingClassHandler>(*session);
    router->keepCopies = false;
    session->meetingCommandSender = std::move(router);
    auto authentication = std::make_unique<oxtest::sessiontest::RecordingClassHandler>(*session);
    authentication->keepCopies = false;
    session->meetingAuthenticationSender = std::move(authentication);
    session->ipcHandler = std::make_unique<oxnetwork::IPCHandlerMember>(
        *session, [] { return std::shared_ptr<oxnetwork::CInterProcessNetwork>(); });
    auto made = std::make_unique<oxnetwork::CPersistentParticipantManager>(*session);
    manager = made.get();
    session->participantManager = std::move(made);
    for (oxnetwork::OXSessionInformationMember* member : session->MembersInPassOrder()) member->Initialize();
    const std::uint8_t own = (options >> 1) & 3;
    if (own != 3) manager->SetMyParticipantIdentifier(Participant(own));
  }

  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  oxnetwork::CPersistentParticipantManager* manager;
};

// A participant-manager command from the bytes, with the code, state and
// addressing the argument chooses.
BCommand ManagerCommand(const std::uint8_t* data, std::size_t size, std::uint8_t argument) {
  BCommand command;
  command.TryDeserialize(data, size);
  BCommand made = oxhelper::CreateMeetingBCommand(11);
  for (const auto& [id, param] : command.GetParams()) {
    if (id == 254) continue;
    made.AddParamByteArray(id, {static_cast<std::uint32_t>(param.len), param.data});
  }
  // Bits 0-4 the code, bits 5-7 the state (0 to 4; 5 none; 6 and 7 a state of 3).
  made.AddParamByte(100, static_cast<std::uint8_t>(236 + (argument & 0x1F) % 19));
  const std::int32_t state = argument >> 5;
  if (state != 5) made.AddParamInt(101, state > 5 ? 3 : state);
  made.AddParamInt(4, 0);
  if (size > 0) {
    oxhelper::SetParamParticipantIdentifier(made, 1, Participant(data[0]));
    oxhelper::SetParamParticipantIdentifier(made, 2, Participant(data[0] >> 3));
  }
  return made;
}

void CheckCaps(oxnetwork::CPersistentParticipantManager& manager) {
  using Base = oxclientbase::CParticipantManagerBase;
  if (manager.GetParticipantCount() > Base::kMaxParticipants) std::abort();
  if (manager.GetParticipantHistory().size() > Base::kMaxHistory) std::abort();
}

// On the admin every participant it added holds a name no other participant holds.
void CheckNameGiven(oxnetwork::CPersistentParticipantManager& manager, const ParticipantIdentifier& added) {
  std::wstring name;
  if (!manager.GetParticipantName(added, name) || name.empty()) return;
  for (const ParticipantIdentifier& other : manager.GetParticipantIdentifiers()) {
    std::wstring otherName;
    if (other != added && manager.GetParticipantName(other, otherName) && otherName == name) std::abort();
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  PersistentFuzzRecord record(data[0]);
  oxnetwork::CPersistentParticipantManager& manager = *record.manager;
  const std::shared_ptr<oxnetwork::IPCHandler> ipc = record.session->GetIPCHandler();
  std::size_t position = 1;
  for (std::size_t operations = 0; operations < kPersistentFuzzMaxOperations && position + 4 <= size; ++operations) {
    const std::uint8_t selector = data[position];
    const std::uint8_t argument = data[position + 1];
    std::size_t length = data[position + 2] | (data[position + 3] << 8);
    position += 4;
    if (length > size - position) length = size - position;
    const std::uint8_t* bytes = data + position;
    position += length;
    switch (selector % 10) {
      case 0: {
        BCommand command = ManagerCommand(bytes, length, argument);
        manager.ProcessPMCommand(command);
        break;
      }
      case 1:
        ipc->ProcessMeetingCommand(std::make_shared<BCommand>(ManagerCommand(bytes, length, argument)));
        break;
      case 2:
      case 3: {
        const ParticipantIdentifier participant = Participant(argument);
        const oxhelper::CParticipant added(participant, argument >> 3, Utf16Text(bytes, length), std::nullopt, true, 2,
                                           {}, 4, std::string());
        BCommand command = added.GetCommand();
        command.AddParamInt(4, 0);
        const bool admin = manager.IsAdmin();
        const bool known = manager.HasParticipant(participant);
        manager.AddParticipant(command, false);
        if (admin && !known) CheckNameGiven(manager, participant);
        break;
      }
      case 4: {
        BCommand removed = oxhelper::CreateMeetingBCommand(5);
        oxhelper::SetParamParticipantIdentifier(removed, 101, Participant(argument));
        manager.RemoveParticipant(removed);
        break;
      }
      case 5:
        manager.SetDefaultParticipantName(Utf16Text(bytes, length), static_cast<std::int32_t>(argument) - 2);
        if ((argument & 1) != 0) manager.SetParticipantNamePrefix(Utf16Text(bytes, length));
        break;
      case 6:
        switch (argument % 4) {
          case 0:
            manager.StartSynchronisations(argument >> 2);
            break;
          case 1:
            manager.RemoveSubscriberProcess(argument >> 2);
            break;
          case 2: {
            oxnetwork::MeetingParticipantRecord partner;
            partner.identifier = Participant(argument >> 2);
            partner.roles = 3;
            partner.name = Utf16Text(bytes, length);
            manager.AddParticipant(kPersistentFuzzSession, partner);
            break;
          }
          default:
            manager.SetMeetingOptionsPreset((argument & 4) != 0, (argument & 8) != 0);
            break;
        }
        break;
      case 7: {
        oxhelper::DataStream stream;
        stream.m_sourceParticipant = Participant(argument);
        stream.m_streamId = argument % 8;
        stream.m_streamType = argument % 28;
        manager.AddRegStream(stream);
        BCommand subscription;
        subscription.TryDeserialize(bytes, length);
        subscription.AddParamUInt(3, argument % 8);
        manager.ModifySubscriber(subscription);
        if ((argument & 0x40) != 0) manager.RemoveRegStream(argument % 8);
        break;
      }
      case 8: {
        BCommand pending;
        pending.TryDeserialize(bytes, length);
        oxhelper::SetParamParticipantIdentifier(pending, 101, Participant(argument));
        if ((argument & 0x80) != 0) {
          manager.ProcessAccessControlCommand(pending);
        } else {
          manager.ReceivedPendingParticipantChanged(pending);
        }
        break;
      }
      default:
        manager.SetParticipantType(Participant(argument), argument >> 3);
        break;
    }
    CheckCaps(manager);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing a peer or a process sends may throw out of the manager.
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::persistent_participant_manager_fuzz

#pragma once
// A recording stand-in of the meeting control for its message processors,
// without the test framework (the fuzz target uses it too): the participant
// table, the control state, and the two sends, each recorded as the command
// the processor handed over and carried out as the control does it:
// SendToAll through a real MeetingCommandBroadcaster over every participant's
// connection, SendToParticipant as a copy with Error = 0, wrapped for the wire
// (nothing in control state 3). Like the control it stands for, it takes no
// lock: the processors are called with the control's lock held.
//
// Each participant has a recording connection, read back through the peer
// kit (MeetingCommandsSent), and a prioritized sender over it.

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/commands/MeetingError.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CParticipantRouter.h"
#include "meetings/CParticipantRouterFactory.h"
#include "meetings/IParticipantRepository.h"
#include "meetings/ISenderToParticipant.h"
#include "meetings/MeetingCommandBroadcaster.h"
#include "participants/CParticipant.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::meetingstest {

struct MeetingParticipant {
  oxhelper::ParticipantIdentifier id;
  std::shared_ptr<transporttest::RecordingRemoteSender> connection;
  std::shared_ptr<transporttest::RecordingPrioritizedSender> sender;
  std::shared_ptr<oxasiolib::CParticipantRouter> record;
};

// The record command of a participant as a joining participant announces it.
inline oxhelper::BCommand ParticipantRecord(const oxhelper::ParticipantIdentifier& id, std::int32_t roles,
                                            const std::wstring& name) {
  return oxhelper::CParticipant(id, roles, name, std::nullopt, true, 0, {}, 0, "").GetCommand();
}

class MeetingControlDouble : public oxasiolib::ISenderToParticipant, public oxasiolib::IParticipantRepository {
 public:
  // A participant of the meeting with its own connection, registered with the broadcaster.
  MeetingParticipant& Add(const oxhelper::ParticipantIdentifier& id, std::int32_t roles,
                          const std::wstring& name = L"") {
    MeetingParticipant participant;
    participant.id = id;
    participant.connection = std::make_shared<transporttest::RecordingRemoteSender>();
    participant.sender = std::make_shared<transporttest::RecordingPrioritizedSender>(participant.connection);
    participant.record =
        oxasiolib::CParticipantRouterFactory().Create(ParticipantRecord(id, roles, name), participant.connection,
                                                      participant.sender);
    broadcaster.AddReceiver(participant.connection);
    return participants[id] = std::move(participant);
  }

  std::shared_ptr<oxasiolib::CParticipantRouter> GetParticipant(const oxhelper::ParticipantIdentifier& id) override {
    const auto found = participants.find(id);
    if (found == participants.end()) return nullptr;
    return found->second.record;
  }
  std::int32_t GetControlState() const override { return controlState; }

  void SendToAll(const oxhelper::BCommand& command) override {
    toAll.push_back(command);
    broadcaster.BroadcastCommand(command, nullptr);
  }
  void SendToParticipant(const std::shared_ptr<oxasiolib::IRemoteSender>& connection,
                         const oxhelper::BCommand& command) override {
    toParticipant.emplace_back(connection, command);
    if (controlState == oxasiolib::kControlStateTakingOver) return;
    oxhelper::BCommand copy(command);
    copy.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
    oxasiolib::SendMeetingCommand(*connection, oxasiolib::MakeMeetingControlCommand(copy));
  }

  // Forgets the sends recorded so far, here and on every connection.
  void ClearSends() {
    toAll.clear();
    toParticipant.clear();
    for (auto& entry : participants) {
      std::lock_guard lock(entry.second.connection->mutex);
      entry.second.connection->sends.clear();
    }
  }
  // The meeting commands that reached the participant's connection, read by the peer kit.
  std::vector<peers::WireBCommand> Received(const oxhelper::ParticipantIdentifier& id) const {
    return transporttest::MeetingCommandsSent(*participants.at(id).connection);
  }

  std::int32_t controlState = 0;
  oxasiolib::MeetingCommandBroadcaster broadcaster;
  std::map<oxhelper::ParticipantIdentifier, MeetingParticipant> participants;
  std::vector<oxhelper::BCommand> toAll;
  std::vector<std::pair<std::shared_ptr<oxasiolib::IRemoteSender>, oxhelper::BCommand>> toParticipant;
};

}  // namespace oxtest::meetingstest

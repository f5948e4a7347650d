// Feeds commands parsed out of arbitrary bytes to a participant manager, as
// peers and local processes do: participant-manager commands, stream
// registrations, subscriptions and removals in every synchronisation state,
// pending-participant changes, and participant records built and updated from
// the commands. No exception may leave, the tables stay within their caps,
// and a removed participant keeps no rights or scope entry. The same bytes
// also make a rights map that must read back from its packed form unchanged.
//
// Input: one byte (initial state, own client number), then records of one
// selector byte and one command in its wire form.
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "fuzz/FuzzSupport.h"
#include "participants/CParticipant.h"
#include "participants/CParticipantManagerBase.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <tuple>

namespace oxfuzz::participant_manager_fuzz {

using oxclientbase::CParticipantManagerBase;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

// Opens a participant manager to the harness. The overrides replace validation with a settable
// answer and make sending and distribution do nothing, while the added methods reach inherited
// state and tables. Both checks abort instead of throwing, so a broken rule cannot be mistaken for
// a handled exception.
class FuzzManager : public CParticipantManagerBase {
 public:
  explicit FuzzManager(std::int32_t state) : CParticipantManagerBase(state) {}

  // The answer ValidateAndDistributeCommand gives to whatever command it gets; Run sets it to 0 or
  // 1 before each operation.
  std::int32_t validation = 1;

  std::int32_t ValidateAndDistributeCommand(BCommand&) override { return validation; }
  void ProcessAccessControlCommand(const BCommand&) override {}
  void SendManagerCommand(const std::shared_ptr<BCommand>&) override {}
  void DistributeAccessControl(const BCommand&, std::int32_t) override {}

  void SetState(std::int32_t state) { m_synchronisationState = state; }
  std::int32_t Pending(BCommand& command) { return GetPendingParticipantsList().ProcessPendingParticipantCommand(command); }
  std::size_t PendingAdds() { return GetPendingParticipantsList().GetPendingAddCommands().size(); }

  // Holds the lock until the last loop ends, so all sizes belong to one state of the tables. A
  // table exactly at its cap passes.
  void CheckCaps() const {
    std::lock_guard lock(m_mutex);
    const Tables& t = GetTablesLocked();
    if (t.participants.size() > kMaxParticipants || t.history.size() > kMaxHistory ||
        t.streams.size() > kMaxStreams || t.accessControls.size() > kMaxAccessControls ||
        t.streamRights.size() > kMaxRightEntries || t.rightScopes.size() > kMaxRightEntries ||
        t.keyedRightScopes.size() > kMaxRightEntries || t.generalRights.size() > kMaxRightEntries) {
      std::abort();
    }
    // The caps above count entries only; one stream could still gather too many subscribers, so
    // each inner set is measured too.
    for (const auto& entry : t.streams) {
      if (entry.second.subscribers.size() > kMaxSubscribersPerStream) std::abort();
    }
    for (const auto& entry : t.rightScopes) {
      if (entry.second.participants.size() > kMaxScopeSetSize) std::abort();
    }
    for (const auto& entry : t.keyedRightScopes) {
      if (entry.second.participants.size() > kMaxScopeSetSize) std::abort();
    }
  }

  // Meant to be called straight after a successful removal, before another command can add the
  // participant again. History and streams are not searched.
  void CheckRemoved(const ParticipantIdentifier& participant) const {
    std::lock_guard lock(m_mutex);
    const Tables& t = GetTablesLocked();
    if (t.participants.count(participant) != 0 || t.accessControls.count(participant) != 0) std::abort();
    for (const auto& entry : t.streamRights) {
      if (entry.first.first == participant) std::abort();
    }
    for (const auto& entry : t.generalRights) {
      if (entry.first.first == participant) std::abort();
    }
    // A participant can appear here in two ways: as the owner in the key, or as a member of
    // someone else's scope. Removing A must clear both (A, right) and the A inside (B, right).
    for (const auto& entry : t.rightScopes) {
      if (entry.first.first == participant || entry.second.participants.count(participant) != 0) std::abort();
    }
    for (const auto& entry : t.keyedRightScopes) {
      if (std::get<0>(entry.first) == participant || entry.second.participants.count(participant) != 0) std::abort();
    }
  }
};

// Uses only the second part of each lookup and never tests the first, so no command is turned away
// here for lacking a parameter.
oxhelper::DataStream StreamOf(const BCommand& command) {
  oxhelper::DataStream stream;
  stream.m_sourceParticipant = oxhelper::GetParamParticipantIdentifier(command, 1);
  stream.m_streamId = command.GetParamUInt(3).second;
  stream.m_streamType = command.GetParamUInt(100).second;
  stream.m_features = command.GetParamUInt64(107).second;
  return stream;
}

void Exercise(const oxhelper::CParticipant& record) {
  (void)record.GetIdentifier();
  (void)record.GetName();
  (void)record.GetKnownStreamFeatures();
  (void)record.GetKnownStreamFeature(record.GetRole());
  (void)record.IsFullyCompatible(4);
  (void)record.GetAccountId();
  (void)record.GetAccountPictureURL();
  (void)oxhelper::MeetingAddParticipantMessage(record.GetCommand()).ToString();
}

// Every three bytes make one entry: 05 01 04 gives permission 261 (5 + 256) and value 2 (1 + 4 %
// 3). Values stay within 1 to 3, a repeated permission overwrites the earlier one, and one or two
// leftover bytes are ignored.
void CheckRightsRoundTrip(const std::uint8_t* data, std::size_t size) {
  oxhelper::RightsMap map;
  for (std::size_t i = 0; i + 2 < size; i += 3) {
    const auto permission = static_cast<oxhelper::ParticipantPermission>((data[i] | data[i + 1] << 8) % 1024);
    map[permission] = 1 + data[i + 2] % 3;
  }
  const std::vector<std::uint8_t> bytes = oxhelper::SerializeRights(map);
  if (oxhelper::ParseRights(bytes.data(), bytes.size()) != map) std::abort();
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  // The first byte serves twice: 11 gives state 2 (11 % 3) and, below, own client number 2 (11 >>
  // 2).
  FuzzManager manager(data[0] % 3);
  manager.SetMyParticipantIdentifier(ParticipantIdentifier(1, data[0] >> 2));
  std::size_t position = 1;
  while (position < size) {
    const std::uint8_t selector = data[position++];
    BCommand command;
    const std::size_t used = command.TryDeserialize(data + position, size - position);
    // Without a consumed length the next record cannot be found, so the loop ends; the rights
    // check after it still runs.
    if (used == 0) break;
    position += used;
    manager.validation = (selector & 0x80) != 0 ? 0 : 1;
    // Selector bits overlap: 0x8E picks case 6 (low three bits), sets validation to 0 (top bit)
    // and asks for state 2 (17 % 3).
    switch (selector & 7) {
      case 0:
        manager.UpdateManagerByCommand(command);
        break;
      case 1:
        manager.AddRegStream(StreamOf(command));
        break;
      case 2:
        manager.ModifySubscriber(command);
        break;
      case 3: {
        const ParticipantIdentifier participant = oxhelper::GetParamParticipantIdentifier(command, 1);
        // Only a result of 2 is held to the removal rule; after other results the participant's
        // entries are not examined.
        if (manager.RemoveParticipant(participant) == 2) manager.CheckRemoved(participant);
        break;
      }
      case 4:
        manager.Pending(command);
        // CheckCaps does not cover the pending list, so its cap is tested here.
        if (manager.PendingAdds() > oxclientbase::PendingParticipantsList::kMaxPendingParticipants) std::abort();
        break;
      case 5: {
        oxhelper::CParticipant record(command);
        Exercise(record);
        // Updating from the command that built the record runs the update path too, and the
        // getters are then repeated on the result.
        record.Update(oxhelper::MeetingAddParticipantMessage(command));
        Exercise(record);
        break;
      }
      case 6:
        manager.SetState((selector >> 3) % 3);
        break;
      default:
        manager.CheckAndSubscribeNewStream(StreamOf(command));
        (void)manager.GetAllVisible();
        (void)manager.GetParticipantHistory();
        break;
    }
    // Checking after each operation stops at the one that broke a cap, before a later removal
    // could hide it.
    manager.CheckCaps();
  }
  // Takes the whole input, option byte included, independently of how many records were parsed.
  CheckRightsRoundTrip(data, size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing a peer sends may throw out of the manager.
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::participant_manager_fuzz

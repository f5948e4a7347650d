#pragma once
// The GUI side's participant manager of a session, as the session's objects
// reach it through the connection parameters: it asks the network side for
// the session's whole participant state, follows it through the meeting
// commands that the channel delivers, sends its own changes back, registers
// the session's data streams, and tells the stream users of registered,
// closed and subscribed streams.
//
// Result codes as the base's: 1 refused, failed or not found, 2 done, 3 wrong
// synchronisation state.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/CBCommandCallback.h"
#include "participants/CParticipant.h"
#include "participants/IBaseParticipantManager.h"
#include "participants/PendingParticipantsList.h"

namespace oxshared {

class INetworkSideChannel;
class IParticipantManagerOwner;

using oxhelper::ParticipantIdentifier;

// The description of a stream to register, as the session core hands it over.
struct StreamProperties {
  std::int32_t priority = 0;            // only the low byte is sent (parameter 101)
  std::int32_t prioritized = 0;         // parameter 103
  std::int32_t compression = 0;         // parameter 105
  // Low byte: parameter 106 (suspended in congestion mode 1); high byte:
  // parameter 102 (no automatic subscription). Non-zero is true.
  std::uint16_t flags106And102 = 0;
  std::uint64_t features = 0;           // parameter 107
  std::int32_t bucket = 0;              // parameter 110 (not sent by the classic manager)
  ParticipantIdentifier target;         // parameter 2 when valid
};

// A participant's new data stream as the session's objects follow it: the
// stream's source, its type as the kind, and its flag 102 (no automatic
// subscription), with the stream itself.
struct ParticipantChangedEvent {
  ParticipantIdentifier participant;
  std::int32_t kind = 0;
  bool flag = false;
  oxhelper::DataStream stream;
};

// A participant joined (added) or left the session.
struct ParticipantListChangedEvent {
  ParticipantIdentifier participant;
  bool added = false;
};

class ICommonParticipantManager : public virtual oxclientbase::IBaseParticipantManager {
 public:
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;
  using StreamSignal = boost::signals2::signal<void(const oxhelper::DataStream&)>;
  using SubscriptionSignal =
      boost::signals2::signal<void(const oxhelper::DataStream&, const ParticipantIdentifier& subscriber, bool)>;
  using ParticipantChangedSignal = boost::signals2::signal<void(const ParticipantChangedEvent&)>;
  using ParticipantListChangedSignal = boost::signals2::signal<void(const ParticipantListChangedEvent&)>;

  // The mode in which the session's transfer participants are kept in step
  // with the manager's participants.
  static constexpr std::int32_t kModeTransferParticipantsInStep = 2;

  ~ICommonParticipantManager() override;

  // Asks the network side for the whole state, once.
  virtual void StartFullSynchronisation(std::int32_t sessionId) = 0;
  // The network side opens a transfer (class 2, type 17).
  virtual std::int32_t Received_PMSynchronization(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // A pending-participants command of the channel (class 2, type 32).
  virtual void ReceivedPendingParticipantsCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Sends a stream registration; false when the own participant is not known
  // yet (the registration is sent all the same).
  virtual bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback, std::uint8_t priority,
                                 bool prioritized, std::uint32_t compression, bool suspendInCongestion,
                                 bool noAutoSubscribe, std::uint64_t features, bool bucket,
                                 const ParticipantIdentifier& target, bool flag109, bool doubleLayered) = 0;
  virtual bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback,
                                 const StreamProperties& properties) = 0;
  virtual bool AllowedToShareFilesWithPresentersSC(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToShareFilesWithAllSC(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToDownloadFilesSC(const ParticipantIdentifier& participant) const = 0;
  virtual bool AllowedToTransferFilesSC(const ParticipantIdentifier& participant) const = 0;
  // A meeting command (class 6) of the session.
  virtual std::int32_t Received_MeetingCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Once synchronised, the slot is first called for every registered stream
  // (and, for subscriptions, every subscriber with true), then for new ones.
  virtual boost::signals2::connection ConnectStreamRegistered(const StreamSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectStreamClosed(const StreamSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectStreamSubscription(const SubscriptionSignal::slot_type& slot) = 0;
  virtual std::vector<ParticipantIdentifier> GetParticipantsSorted() const = 0;
  virtual ParticipantIdentifier GetPartner() const = 0;
  virtual std::wstring GetParticipantDisplayName(const ParticipantIdentifier& participant,
                                                 std::int32_t flags) const = 0;
  virtual std::int32_t GetConnectionType() const = 0;
  virtual std::wstring GetPartnerDisplayName(std::int32_t flags) const = 0;
  virtual void SetAndDistributeAccessControl(const oxclientbase::RCAccessControl& profile,
                                             std::int32_t priority) = 0;
  virtual void AcceptPendingParticipant(const ParticipantIdentifier& participant) = 0;
  virtual void RejectPendingParticipant(const ParticipantIdentifier& participant) = 0;
  virtual void AddToAllowList(std::uint32_t value, std::int32_t list) = 0;
  virtual void RemoveFromAllowList(std::uint32_t value, std::int32_t list) = 0;
  virtual boost::signals2::connection ConnectPendingParticipantAdded(
      const oxclientbase::PendingParticipantsList::AddedSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectPendingParticipantRemoved(
      const oxclientbase::PendingParticipantsList::RemovedSignal::slot_type& slot) = 0;
  // A copy of the record, or a record of (0, 0) for an unknown participant.
  virtual oxhelper::CParticipant GetParticipant(const ParticipantIdentifier& participant) const = 0;
  virtual oxclientbase::RCAccessControl GetAccessControlProfile() const = 0;
  // Slots run on the thread that changes the manager, after its lock is
  // released: participant-changed once a synchronised manager has taken a
  // participant's new stream, participant-list when a participant is added
  // or removed.
  virtual boost::signals2::connection ConnectParticipantChanged(const ParticipantChangedSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectParticipantListChanged(
      const ParticipantListChangedSignal::slot_type& slot) = 0;
  // kModeTransferParticipantsInStep when the session's transfer participants
  // follow this manager's participants.
  virtual std::int32_t GetParticipantMode() const = 0;
};

// Makes the meeting generation's manager of a session's connection parameters.
using MeetingGenerationManagerMaker = std::function<std::shared_ptr<ICommonParticipantManager>(
    const std::weak_ptr<IParticipantManagerOwner>& owner, std::shared_ptr<INetworkSideChannel> channel)>;
// The process's maker for connection kinds 2, 3 and 4 (the application
// registers it at start); an empty function takes it away again.
void SetMeetingGenerationManagerMaker(MeetingGenerationManagerMaker maker);

// The participant manager of a new session's connection parameters, by the
// connection kind: the classic manager for every kind but 2, 3 and 4, whose
// meeting-generation manager the registered maker builds, its session
// restrictions then set to (kind 3, kind 4); empty, after a level-300 line,
// while no maker is registered.
std::shared_ptr<ICommonParticipantManager> CreateCommonParticipantManager(
    std::int32_t connectionKind, const std::weak_ptr<IParticipantManagerOwner>& owner,
    std::shared_ptr<INetworkSideChannel> channel);

}  // namespace oxshared

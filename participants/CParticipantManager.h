#pragma once
// The GUI side's copy of a classic session's participants, rights and
// registered streams. It asks the network side for the whole state once
// (class 2, type 17), takes the transfer (participant-manager commands, stream
// registrations and subscriptions, the access-control wrapper) and then every
// change, and sends its own changes to the network side: a change made here
// (state 1) is sent and applied at once, a change the network side validated
// (state 3) is applied without being sent back. It raises the hub events of
// the user interface and offers three stream signals; signals fire only once
// the transfer has completed (meeting command 13).
//
// Threads: commands of the channel arrive on the channel's thread, the other
// operations on their callers'. The base's mutex guards the tables and the
// last removed partner's name; nothing is called out while it is held: hub
// events, signals, slots being replayed and sends all run after it was
// released. A listener connected while a replay or a change runs may see a
// stream twice.

#include <functional>
#include <memory>
#include <string>

#include "participants/CParticipantManagerBase.h"
#include "participants/ICommonParticipantManager.h"
#include "participants/IParticipantManagerOwner.h"

namespace oxshared {

class CParticipantManager : public oxclientbase::CParticipantManagerBase, public ICommonParticipantManager {
 public:
  // The localised text of a text id ("IDS_..."); without one the id itself.
  using TextFunction = std::function<std::wstring(const std::wstring& textId)>;

  // Meeting command types that reach the manager.
  static constexpr std::uint8_t kRegisterStream = 1;
  static constexpr std::uint8_t kCloseStream = 2;
  static constexpr std::uint8_t kSubscribeStream = 3;
  static constexpr std::uint8_t kRemoveParticipant = 5;
  static constexpr std::uint8_t kRestartCachedStream = 10;
  static constexpr std::uint8_t kParticipantManagerCommand = 11;
  static constexpr std::uint8_t kSynchronizationComplete = 13;
  static constexpr std::uint8_t kResetCachedStream = 14;
  // Commands of the channel (class 2).
  static constexpr std::uint8_t kSynchronizationRequest = 17;
  static constexpr std::uint8_t kAccessControlWrapper = 28;
  // The network side.
  static constexpr std::uint32_t kNetworkSide = 1;
  static constexpr std::uint32_t kRegisterStreamTimeoutSeconds = 15;

  // The stored profile starts as the preset of type 0 with priority 0.
  CParticipantManager(std::weak_ptr<IParticipantManagerOwner> owner, std::shared_ptr<INetworkSideChannel> channel,
                      TextFunction texts = {});
  ~CParticipantManager() override;

  // ICommonParticipantManager.
  void StartFullSynchronisation(std::int32_t sessionId) override;
  std::int32_t Received_PMSynchronization(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void ReceivedPendingParticipantsCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {}
  bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback, std::uint8_t priority, bool prioritized,
                         std::uint32_t compression, bool suspendInCongestion, bool noAutoSubscribe,
                         std::uint64_t features, bool bucket, const ParticipantIdentifier& target, bool flag109,
                         bool doubleLayered) override;
  bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback, const StreamProperties& properties) override;
  bool AllowedToShareFilesWithPresentersSC(const ParticipantIdentifier& participant) const override;
  bool AllowedToShareFilesWithAllSC(const ParticipantIdentifier& participant) const override;
  bool AllowedToDownloadFilesSC(const ParticipantIdentifier& participant) const override;
  bool AllowedToTransferFilesSC(const ParticipantIdentifier& participant) const override;
  std::int32_t Received_MeetingCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  boost::signals2::connection ConnectStreamRegistered(const StreamSignal::slot_type& slot) override;
  boost::signals2::connection ConnectStreamClosed(const StreamSignal::slot_type& slot) override;
  boost::signals2::connection ConnectStreamSubscription(const SubscriptionSignal::slot_type& slot) override;
  std::vector<ParticipantIdentifier> GetParticipantsSorted() const override;
  ParticipantIdentifier GetPartner() const override;
  std::wstring GetParticipantDisplayName(const ParticipantIdentifier& participant, std::int32_t flags) const override;
  std::int32_t GetConnectionType() const override;
  std::wstring GetPartnerDisplayName(std::int32_t flags) const override;
  void SetAndDistributeAccessControl(const oxclientbase::RCAccessControl& profile, std::int32_t priority) override;
  void AcceptPendingParticipant(const ParticipantIdentifier& participant) override;
  void RejectPendingParticipant(const ParticipantIdentifier& participant) override;
  void AddToAllowList(std::uint32_t value, std::int32_t list) override;
  void RemoveFromAllowList(std::uint32_t value, std::int32_t list) override;
  boost::signals2::connection ConnectPendingParticipantAdded(
      const oxclientbase::PendingParticipantsList::AddedSignal::slot_type& slot) override;
  boost::signals2::connection ConnectPendingParticipantRemoved(
      const oxclientbase::PendingParticipantsList::RemovedSignal::slot_type& slot) override;
  oxhelper::CParticipant GetParticipant(const ParticipantIdentifier& participant) const override;
  oxclientbase::RCAccessControl GetAccessControlProfile() const override;
  boost::signals2::connection ConnectParticipantChanged(const ParticipantChangedSignal::slot_type& slot) override;
  boost::signals2::connection ConnectParticipantListChanged(
      const ParticipantListChangedSignal::slot_type& slot) override;
  // The transfer participants of a classic session follow its participants.
  std::int32_t GetParticipantMode() const override { return kModeTransferParticipantsInStep; }

  // The base's operations.
  std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand& command) override;
  void ProcessAccessControlCommand(const oxhelper::BCommand& command) override;
  void OnStreamRightsChanged(const ParticipantIdentifier& participant, std::int32_t streamType,
                             std::int32_t rights) override;
  void OnParticipantChanged(const ParticipantIdentifier& participant, const oxhelper::CParticipant& record) override;
  void OnGeneralRightChanged(const ParticipantIdentifier& participant, std::int32_t rightType, bool value) override;
  void OnMeetingSettingChanged(std::int32_t index, bool value) override;
  void OnParticipantAdded(const ParticipantIdentifier& participant) override;
  void SendManagerCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void DistributeAccessControl(const oxhelper::BCommand& profileCommand, std::int32_t priority) override;

 private:
  std::int32_t Received_MeetingRegisterStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingCloseStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingSubscribeStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingRemoveParticipant(const oxhelper::BCommand& command);
  void SynchronizationComplete();

  // To the network side (mask 1); false without a channel or when refused.
  bool SendToNetworkSide(const oxhelper::BCommand& command, ReplyCallback callback = {},
                         std::uint32_t timeoutSeconds = 0) const;
  std::wstring Text(const wchar_t* textId) const;
  std::int32_t OwnSessionNumber() const;

  StreamSignal m_streamRegistered;
  StreamSignal m_streamClosed;
  SubscriptionSignal m_streamSubscription;
  ParticipantChangedSignal m_participantChanged;
  ParticipantListChangedSignal m_participantListChanged;
  const std::weak_ptr<IParticipantManagerOwner> m_owner;
  // Guarded by m_mutex.
  std::wstring m_lastRemovedPartnerName;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  const TextFunction m_texts;
};

}  // namespace oxshared

#pragma once
// The GUI side's participant manager of a session of the newer meeting
// generation (connection kinds 2 to 4). Its participant and stream state is
// the meeting manager's (CQuorrelManager); this class is how that state
// reaches the session's objects and the user interface:
//
//  - it asks the network side for the whole state once; the network side
//    opens the transfer with session command 17 {1: 1} and closes it with
//    {1: 2}, on which the completion runs once: event 1013 and the replay of
//    every registered stream with its subscribers to the stream signals;
//  - the session's meeting commands: a bounced one (an error that is not an
//    int32 0) changes nothing; stream registrations, closes, subscriptions,
//    participant adds and removals go to the meeting manager with their
//    signals, events 1005 and 1019 for commands 10 and 14, everything else
//    to UpdateManagerByCommand;
//  - the meeting manager's hooks become hub events for the user interface,
//    and its requests go to the network side with the session ID (252).
//
// Threads: commands of the channel arrive on the channel's thread, the other
// operations on their callers'. The meeting manager serialises its state
// under its own lock and calls the hooks after releasing it; signals, slots
// and hub events run on the calling thread, never under that lock.

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meetings/quorrel/CQuorrelManager.h"
#include "participants/ICommonParticipantManager.h"
#include "participants/IParticipantManagerOwner.h"
#include "participants/PendingParticipantsList.h"

namespace oxshared::quorrel {

class CommonQuorrelParticipantManager : public oxclientbase::quorrel::CQuorrelManager,
                                        public ICommonParticipantManager {
 public:
  // The localised text of a text id ("IDS_..."); without one the id itself.
  using TextFunction = std::function<std::wstring(const std::wstring& textId)>;

  static constexpr std::uint32_t kNetworkSide = 1;
  static constexpr std::uint32_t kRegisterStreamTimeoutSeconds = 15;

  // Names are compared with the locale's collation; without a locale with
  // that of "C.UTF-8" (the classic locale where that is missing).
  CommonQuorrelParticipantManager(std::weak_ptr<IParticipantManagerOwner> owner,
                                  std::shared_ptr<INetworkSideChannel> channel,
                                  std::optional<std::locale> locale = std::nullopt, TextFunction texts = {});
  ~CommonQuorrelParticipantManager() override;

  // The names both bases declare.
  using CQuorrelManager::AddParticipant;
  using CQuorrelManager::RemoveParticipant;

  // ICommonParticipantManager.
  void StartFullSynchronisation(std::int32_t sessionId) override;
  // The network side's state (parameter 1); 0 when it completed the
  // synchronisation, else the state taken.
  std::int32_t Received_PMSynchronization(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void ReceivedPendingParticipantsCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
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
  // Presenters first, then organizers, then the names in the collation's
  // order; participants equal in all three keep no particular order.
  std::vector<ParticipantIdentifier> GetParticipantsSorted() const override;
  // The other participant when there are exactly two; else (0, 0).
  ParticipantIdentifier GetPartner() const override;
  std::wstring GetParticipantDisplayName(const ParticipantIdentifier& participant, std::int32_t flags) const override;
  std::int32_t GetConnectionType() const override;
  // The session identifier's text while the session exists; else empty.
  std::wstring GetPartnerDisplayName(std::int32_t flags) const override;
  // Nothing: the meeting generation takes no access-control profile.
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
  // Always the preset of type 0.
  oxclientbase::RCAccessControl GetAccessControlProfile() const override;
  boost::signals2::connection ConnectParticipantChanged(const ParticipantChangedSignal::slot_type& slot) override;
  boost::signals2::connection ConnectParticipantListChanged(
      const ParticipantListChangedSignal::slot_type& slot) override;
  // The synchronisation state: at 2 (synchronised) the session's transfer
  // participants follow the meeting's, before it they wait for it.
  std::int32_t GetParticipantMode() const override { return GetSynchronisationState(); }

  // The meeting manager's operations.
  std::int32_t GetSynchronisationState() const override;
  void SendCommandToRouter(oxhelper::BCommand& command) override;
  void OnAddedParticipant(const oxhelper::BCommand& command) override;
  void OnRemovedParticipant(const ParticipantIdentifier& participant) override;
  void OnChangedParticipant(const oxhelper::BCommand& command) override;
  void OnMeetingSettingChanged(std::int32_t setting, bool on) override;
  void ReservedHook(std::uint32_t value) override;
  void OnCustomRightsChanged(const std::vector<CustomRightChange>& changes) override;
  void OnParticipantRoleChanged(const ParticipantIdentifier& participant, std::int32_t roles, bool flag) override;
  void RequestRightChange(const ParticipantIdentifier& participant, oxhelper::ParticipantPermission permission,
                          bool allow) override;
  void SendChangeParticipant(const ParticipantIdentifier& participant, const std::optional<std::wstring>& name,
                             const std::optional<std::string>& accountPictureURL,
                             const std::optional<std::uint32_t>& accountId) override;
  void SendChangeParticipantRoleValue(const ParticipantIdentifier& participant, std::int32_t roles) override;
  void OnMeetingDefaultRightsChanged() override;

  // The stream type that a permission's change concerns (events 1006); 0
  // for permissions without one (0, 1, 11 and above 13).
  static std::int32_t StreamTypeOfPermission(std::int32_t permission);

 private:
  std::int32_t Received_MeetingRegisterStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingCloseStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingSubscribeStream(const oxhelper::BCommand& command);
  std::int32_t Received_MeetingRemoveParticipant(const oxhelper::BCommand& command);
  void OnSynchronizationComplete();
  void NotifyListenerAboutCurrentState();
  // Permission 4 of the participant, here only.
  void AllowToFixedPermission(const ParticipantIdentifier& participant, bool allow);
  // Whether the participant is known and the predicate holds for it.
  bool TestParticipant(const ParticipantIdentifier& participant,
                       const std::function<bool(const oxclientbase::quorrel::CQuorrelParticipant&)>& test) const;
  std::vector<StreamSubscription> SnapshotStreams();

  bool SendToNetworkSide(const oxhelper::BCommand& command, ReplyCallback callback = {},
                         std::uint32_t timeoutSeconds = 0) const;
  std::wstring Text(const wchar_t* textId) const;
  std::int32_t OwnSessionNumber() const;
  bool NameLess(const std::wstring& a, const std::wstring& b) const;

  std::atomic<std::int32_t> m_synchronisationState{oxclientbase::SyncState_NotSynchronised};
  const std::weak_ptr<IParticipantManagerOwner> m_owner;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  const std::locale m_locale;
  const TextFunction m_texts;
  oxclientbase::PendingParticipantsList m_pending;
  StreamSignal m_streamRegistered;
  StreamSignal m_streamClosed;
  SubscriptionSignal m_streamSubscription;
  ParticipantChangedSignal m_participantChanged;
  ParticipantListChangedSignal m_participantListChanged;
};

// Registers the maker of this manager for the GUI side's connection
// parameters of kinds 2 to 4.
void RegisterCommonQuorrelParticipantManagerMaker();

}  // namespace oxshared::quorrel

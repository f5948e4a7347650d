#pragma once
// The network side's participant manager of a meeting of the newer meeting
// generation. Its participant, stream and settings state is the meeting
// manager's (CQuorrelManager); this class supplies what that manager leaves
// abstract on the network side and the session member's operations:
//
//  - every change that the stream manager, the router or a local process
//    asks for is posted to the manager's strand and applied there in posting
//    order; the interface calls return at once;
//  - commands towards the router go by their class: 8 to the session's
//    meeting-authentication sender, 6 to its meeting-command sender (only in
//    a meeting session), any other class is dropped with a line;
//  - this device's own participant is sent on with its capabilities, and
//    when it joins, the default rights of the five roles and the meeting
//    settings go to the router once;
//  - a local process that asks for the state gets the whole of it between
//    a session command 17 with 1 and one with 2, then every applied change.
//
// It has no admin role. The classic manager's operations that a partner or
// a local process can still reach (the partner's information in a session
// that is no meeting, the reserved operation, an access-control profile of a
// local process) are refused with one level-300 line.
//
// A post for a session record that no longer exists does nothing and
// answers 1 (one level-200 line); so does a post while kMaxQueuedTasks wait. A posted task holds the session record,
// and with it this member, until it has run; tasks still queued when the
// I/O service shuts down are dropped.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "participants/CParticipant.h"

namespace oxclientbase {
class CInteractionDefaults;
class MeetingAccessControl;
}

namespace oxnetwork {
class OXSessionInformation;
}

namespace oxnetwork::quorrel {

class QuorrelPersistentParticipantManager : public oxclientbase::quorrel::CQuorrelManager,
                                            public IPersistentParticipantManager {
 public:
  // The capabilities of this device's participant (parameter 120).
  static constexpr std::uint64_t kOwnCapabilities = 60;
  // The processes a meeting session serves with a per-session process.
  static constexpr std::uint32_t kPerSessionProcess = 4;
  static constexpr std::int64_t kRouterDestination = -1;
  // Most tasks waiting on the strand; a post past it is refused (1) with a
  // line, so that a peer that sends faster than the strand applies cannot
  // grow the queue without end.
  static constexpr std::size_t kMaxQueuedTasks = 65536;

  explicit QuorrelPersistentParticipantManager(OXSessionInformation& session);
  ~QuorrelPersistentParticipantManager() override;

  // OXSessionInformationMember: takes the participant-manager commands (type
  // 11) of the local processes from the session's IPC handler. Throws
  // std::bad_weak_ptr when the session record is no longer held.
  void Initialize() override;

  // The names both bases declare.
  oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const override;
  bool SetPresenter(const oxhelper::ParticipantIdentifier& identifier, bool presenter) override;
  using CQuorrelManager::SetMyParticipantIdentifier;

  // IParticipantManager.
  void SetMyParticipantIdentifier(const oxhelper::ParticipantIdentifier& identifier, std::uint32_t sessionId) override;
  std::uint32_t GetParticipantRoles(const oxhelper::ParticipantIdentifier& identifier) override;
  // Role changes travel as role-change messages here; the command is logged and dropped.
  void ProcessParticipantCommand(const oxhelper::BCommand& command) override;
  void UpdateProcessType(std::uint32_t processType) override;
  bool IsInteractionRestricted() override;
  void ResetInteractionDefaults(std::int32_t first, std::int32_t second) override;
  // The partner of a session that is no meeting: refused (InitRCToOldVersion).
  void AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord& participant) override;
  // Posts the command's application; an applied command goes on to the
  // synchronised processes.
  void ProcessPMCommand(oxhelper::BCommand& command) override;
  void ReceivedPendingParticipantChanged(oxhelper::BCommand& command) override;
  bool MayEndForAnotherMeeting() override { return false; }

  // IPersistentParticipantManager.
  void StartSynchronisations(std::uint32_t processTypes) override;
  void RemoveSubscriberProcess(std::uint32_t processTypes) override;
  // Refused: logged at level 300, nothing else.
  void InitRCToOldVersion(std::uint32_t sessionId, const std::shared_ptr<oxhelper::CParticipant>& partner) override;
  void SetParticipantNamePrefix(const std::wstring& prefix) override;
  // Throws std::logic_error: there is no admin in this generation.
  std::int32_t SetAdminPM(const oxhelper::ParticipantIdentifier& admin) override;
  void SetUseStreams(std::int32_t value) override;
  // 1 when refused (the session's meeting access control prohibits joining,
  // or the session record is gone), else 2 with the add posted.
  std::int32_t AddParticipant(const oxhelper::BCommand& command, bool flag) override;
  using CQuorrelManager::AddParticipant;
  // The participant of parameter 101, else of parameter 1. Each of these
  // posts and answers 2, or 1 when the session record is gone.
  std::int32_t RemoveParticipant(const oxhelper::BCommand& command) override;
  using CQuorrelManager::RemoveParticipant;
  std::int32_t AddRegStream(const oxhelper::DataStream& stream) override;
  std::int32_t RemoveRegStream(std::uint32_t streamId) override;
  std::int32_t ModifySubscriber(const oxhelper::BCommand& command) override;

  // The meeting manager's operations.
  std::int32_t GetSynchronisationState() const override;
  // Refused: logged at level 300.
  void ProcessAccessControlCommand(const oxhelper::BCommand& command) override;
  void ReservedOperation(const oxhelper::BCommand& command) override;
  void SendCommandToRouter(oxhelper::BCommand& command) override;
  void OnAddedParticipant(const oxhelper::BCommand& command) override;
  void OnRemovedParticipant(const oxhelper::ParticipantIdentifier& participant) override;
  void OnChangedParticipant(const oxhelper::BCommand& command) override;
  // Setting 5 goes to the router as a meeting-authentication command 12.
  void OnMeetingSettingChanged(std::int32_t setting, bool on) override;
  void ReservedHook(std::uint32_t value) override;
  void OnCustomRightsChanged(const std::vector<CustomRightChange>& changes) override;
  void OnParticipantRoleChanged(const oxhelper::ParticipantIdentifier& participant, std::int32_t roles,
                                bool flag) override;
  void RequestRightChange(const oxhelper::ParticipantIdentifier& participant,
                          oxhelper::ParticipantPermission permission, bool allow) override;
  void SendChangeParticipant(const oxhelper::ParticipantIdentifier& participant,
                             const std::optional<std::wstring>& name,
                             const std::optional<std::string>& accountPictureURL,
                             const std::optional<std::uint32_t>& accountId) override;
  void SendChangeParticipantRoleValue(const oxhelper::ParticipantIdentifier& participant,
                                      std::int32_t roles) override;
  void OnMeetingDefaultRightsChanged() override;

  // On the strand: the whole state to the processes, between the two
  // session commands 17, then the processes are synchronised.
  void Synchronize(std::uint32_t processTypes);
  // The state for `target` towards a mask of process types.
  void SendPMStateToParticipant(const oxhelper::ParticipantIdentifier& target, std::uint32_t processTypes);

  // The default rights message (type 21) and the meeting settings message
  // (type 23) that this device's participant sends when it joins.
  oxhelper::BCommand MakeJoiningDefaultRights() const;
  oxhelper::BCommand MakeJoiningMeetingSettings() const;

  std::wstring GetParticipantNamePrefix() const;
  std::uint32_t GetSynchronisedDestinations() const { return m_synchronisedDestinations.load(); }
  bool IsOwnSetupSent() const { return m_ownSetupSent.load(); }

 private:
  // Posts the task to the strand with the session record held; false (with
  // a level-200 line naming the operation) when the record is gone.
  bool Post(const wchar_t* operation, std::function<void()> task);
  // Parameter 252 = the session ID; to the IPC handler for the processes.
  void SendToProcesses(oxhelper::BCommand command, std::uint32_t processTypes);
  // Destination -1: to the router unless parameter 2 names my participant;
  // else to the processes of the mask.
  void SendToDestination(oxhelper::BCommand command, std::int64_t destination);
  // Parameter 120 for my participant's add command; 1 when joining is prohibited.
  std::int32_t AddCapabilitiesToCommand(oxhelper::BCommand& command) const;
  oxclientbase::CInteractionDefaults SessionInteractionDefaults() const;
  oxclientbase::MeetingAccessControl SessionMeetingAccessControl() const;
  bool OnLocalCommand(oxhelper::BCommand& command);

  mutable std::mutex m_mutex;
  std::wstring m_namePrefix;
  std::atomic<std::uint32_t> m_synchronisedDestinations{0};
  std::atomic<bool> m_ownSetupSent{false};
  std::atomic<std::size_t> m_queuedTasks{0};
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::signals2::scoped_connection m_localCommandConnection;
};

}  // namespace oxnetwork::quorrel

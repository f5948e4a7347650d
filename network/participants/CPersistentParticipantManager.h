#pragma once
// The participant manager of a network-side session, which outlives the local
// processes that look at it. Over the client base's manager it adds:
//
//  - the admin role: the one manager of a session that validates
//    participant-manager commands, adds participants with unique names and
//    default rights, and hands out rights on role changes. In a session that
//    is no meeting it makes itself admin when the partner's information
//    arrives and adds both ends (InitRCToOldVersion);
//  - the distribution of every change: towards the router (the other
//    participants of a meeting, or the admin) and towards the local
//    subscriber processes of the session (the GUI and per-session processes);
//  - the synchronisation of the subscriber processes: a process that asks
//    gets the whole state, then the completion command, and from then on
//    every change; a new participant gets the same state through the router;
//  - the commands of the router and of the local processes.
//
// Command states of the participant-manager commands (parameter 101): 1 made
// locally, 2 sent to the admin, 3 validated by the admin; 0 or absent invalid.
// Parameter 1 is the source and 2 the destination participant ((-1, -1) all),
// 252 the session ID on the command channel.
//
// Threads: callers come from the router's and the channel's threads and from
// the members of the session. The base's mutex guards the base's tables and
// this manager's own state (the masks, the admin, the initialised flag, the
// use-streams state and the outbox). Nothing is sent while it is held: every
// command for the router, the meeting authentication or the processes is
// appended under the mutex to one ordered outbox and delivered after the
// mutex was released, by one drainer at a time (a caller that finds another
// drainer at work leaves its commands to it). A process's synchronised bit is
// set in the critical section that queues its transfer, so a change
// distributed after that follows the transfer on the channel; and as a
// change is validated, distributed and applied in one critical section (the
// base's ValidateAndApply), the transfer holds every change distributed
// before it. The pending names have a mutex of their own, taken after the
// base's.

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/SessionMemberInterfaces.h"
#include "participants/CParticipant.h"
#include "participants/CParticipantManagerBase.h"

namespace oxnetwork {

class OXSessionInformation;

class CPersistentParticipantManager : public oxclientbase::CParticipantManagerBase,
                                      public IPersistentParticipantManager {
 public:
  // Command states.
  static constexpr std::int32_t kStateCreatedLocally = 1;
  static constexpr std::int32_t kStateSentToAdmin = 2;
  static constexpr std::int32_t kStateValidated = 3;
  // The destination of a state transfer through the router.
  static constexpr std::int64_t kRouterDestination = -1;
  // Use-streams states.
  static constexpr std::int32_t kUseStreamsNo = 0;
  static constexpr std::int32_t kUseStreamsYes = 1;
  static constexpr std::int32_t kUseStreamsUnknown = 2;
  // Most commands waiting for delivery; further ones are dropped and counted.
  static constexpr std::size_t kMaxOutbox = std::size_t(1) << 20;

  explicit CPersistentParticipantManager(OXSessionInformation& session);
  ~CPersistentParticipantManager() override;

  // OXSessionInformationMember: takes the local processes' participant-manager
  // commands from the session's IPC handler. Throws std::bad_weak_ptr when the
  // session record is no longer held.
  void Initialize() override;

  // IParticipantManager.
  using oxclientbase::CParticipantManagerBase::SetMyParticipantIdentifier;
  void SetMyParticipantIdentifier(const oxhelper::ParticipantIdentifier& identifier, std::uint32_t sessionId) override;
  oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const override;
  std::uint32_t GetParticipantRoles(const oxhelper::ParticipantIdentifier& identifier) override;
  bool SetPresenter(const oxhelper::ParticipantIdentifier& identifier, bool presenter) override;
  // A MeetingSwitchRole (type 6): the participant of parameter 2 (else 1)
  // takes the role flags of parameter 100. Other commands are logged and dropped.
  void ProcessParticipantCommand(const oxhelper::BCommand& command) override;
  // Nothing until initialised; a process that takes the session over asks
  // for the state itself.
  void UpdateProcessType(std::uint32_t processType) override;
  bool IsInteractionRestricted() override;
  void ResetInteractionDefaults(std::int32_t first, std::int32_t second) override;
  // The partner of a session that is no meeting: InitRCToOldVersion.
  void AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord& participant) override;
  // A participant-manager command (type 11) is applied; any other meeting
  // command goes to the synchronised processes unchanged.
  void ProcessPMCommand(oxhelper::BCommand& command) override;
  // A pending participant's change (class 8 type 13 or class 2 type 32) as
  // the participant-manager command of code 236.
  void ReceivedPendingParticipantChanged(oxhelper::BCommand& command) override;
  bool MayEndForAnotherMeeting() override { return false; }

  // IPersistentParticipantManager.
  void StartSynchronisations(std::uint32_t processTypes) override;
  void RemoveSubscriberProcess(std::uint32_t processTypes) override;
  void InitRCToOldVersion(std::uint32_t sessionId, const std::shared_ptr<oxhelper::CParticipant>& partner) override;
  void SetParticipantNamePrefix(const std::wstring& prefix) override;
  std::int32_t SetAdminPM(const oxhelper::ParticipantIdentifier& admin) override;
  void SetUseStreams(std::int32_t value) override;
  std::int32_t AddParticipant(const oxhelper::BCommand& command, bool flag) override;
  using oxclientbase::CParticipantManagerBase::RemoveParticipant;
  std::int32_t RemoveParticipant(const oxhelper::BCommand& command) override;
  std::int32_t AddRegStream(const oxhelper::DataStream& stream) override;
  std::int32_t RemoveRegStream(std::uint32_t streamId) override;
  std::int32_t ModifySubscriber(const oxhelper::BCommand& command) override;

  // The base's operations.
  std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand& command) override;
  // What ValidateAndDistributeCommand does under the mutex: the base applies
  // the change in the same critical section.
  std::optional<std::int32_t> ValidateAndDistributeLocked(oxhelper::BCommand& command) override;
  void DeliverDistributed() override;
  // Command type 28 of class 2: parameter 1 a serialised command of type 23
  // with the profile, parameter 2 its priority.
  void ProcessAccessControlCommand(const oxhelper::BCommand& command) override;
  // Until initialised the options are set here without a command.
  void SetMeetingOptionsPreset(bool presetA, bool presetB) override;
  bool SetParticipantType(const oxhelper::ParticipantIdentifier& participant, std::int32_t roles) override;
  std::int32_t ProcessCommand241(oxhelper::BCommand& command) override;
  std::int32_t ProcessChangeParticipant(oxhelper::BCommand& command) override;
  void OnMeetingSettingChanged(std::int32_t index, bool value) override;
  void OnParticipantRoleChanged(const oxhelper::ParticipantIdentifier& participant, std::int32_t oldRoles,
                                std::int32_t newRoles) override;
  std::int32_t ProcessCommand243(oxhelper::BCommand& command) override;
  bool AddRightsOfParticipantDefault(const oxhelper::ParticipantIdentifier& participant, std::int32_t role) override;
  void SendManagerCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void DistributeAccessControl(const oxhelper::BCommand& profileCommand, std::int32_t priority) override;

  // The admin role: whether this manager holds it (never without an own
  // identifier), the admin known, the nomination and the election.
  bool IsAdmin() const;
  oxhelper::ParticipantIdentifier GetAdminIdentifier() const;
  void NominateAsAdmin();
  void ElectAdmin();

  // Transfers the state to the processes and marks them synchronised.
  void Synchronize(std::uint32_t processTypes);
  // The state transfer to a participant: kRouterDestination (through the
  // router) or a mask of process types.
  void SendPMStateToParticipant(const oxhelper::ParticipantIdentifier& target, std::int64_t destination);

  bool IsInitialised() const;
  std::uint32_t GetSynchronisedDestinations() const;
  std::uint32_t GetDestinationsToUpdate() const;
  std::int32_t GetUseStreams() const;

  // The next candidate of a taken name: the name with " (1)", or with its
  // trailing number in parentheses counted up; never longer than kMaxNameLength.
  static std::wstring NextNameCandidate(const std::wstring& name, bool first);

 private:
  enum class Channel { Router, MeetingAuthentication, Processes };
  struct Outgoing {
    Channel channel;
    std::uint32_t mask;
    std::shared_ptr<oxhelper::BCommand> command;
  };

  // These expect m_mutex held and call nothing outside.
  bool IsAdminLocked() const;
  void EnqueueLocked(Channel channel, std::uint32_t mask, oxhelper::BCommand command);
  // Dropped when it is addressed (parameter 2) to my own participant.
  void ToRouterLocked(oxhelper::BCommand command);
  // Parameter 252 = the session ID.
  void ToProcessesLocked(oxhelper::BCommand command, std::uint32_t mask);
  void ToSubscribersLocked(const oxhelper::BCommand& command);
  void SynchronizeLocked(std::uint32_t processTypes);
  void SendPMStateLocked(const oxhelper::ParticipantIdentifier& target, std::int64_t destination);
  void SendToDestinationLocked(oxhelper::BCommand command, std::int64_t destination);
  void MakeNameUniqueLocked(oxhelper::BCommand& command, const oxhelper::ParticipantIdentifier& participant);
  // The names of the current participants and the pending names, but the participant's own.
  std::set<std::wstring> TakenNamesLocked(const oxhelper::ParticipantIdentifier& participant) const;
  // A log line written once the mutex is released.
  void DeferLogLocked(int level, std::wstring text);

  // Delivers the outbox unless another drainer does; called without m_mutex.
  void Drain();
  void Deliver(const Outgoing& outgoing);
  // Without m_mutex: queues and delivers.
  void SendCommandToRouter(oxhelper::BCommand command);
  void SendToMeetingAuthentication(oxhelper::BCommand command);
  void SendToSubscribers(const oxhelper::BCommand& command);

  bool OnLocalCommand(oxhelper::BCommand& command);
  void OnPendingStateChanged(const oxhelper::ParticipantIdentifier& participant, std::int32_t action);
  void ApplyInitialMeetingSettings();
  void GrantPresenterRights(const oxhelper::ParticipantIdentifier& participant);
  void GrantOrganizerRights(const oxhelper::ParticipantIdentifier& participant);
  void RevokePresenterRights(const oxhelper::ParticipantIdentifier& participant, std::int32_t newRoles);
  // The right scopes, keyed right scopes and general rights of a role row.
  void AddRoleRowScopesAndGeneralRights(const oxhelper::ParticipantIdentifier& participant, std::int32_t row);

  // Guarded by m_mutex.
  std::uint32_t m_synchronisedDestinations = 0;
  oxhelper::ParticipantIdentifier m_admin;
  bool m_initialised = false;
  std::uint32_t m_toUpdateDestinations = 0;
  std::int32_t m_useStreams = kUseStreamsUnknown;
  std::deque<Outgoing> m_outbox;
  bool m_draining = false;
  std::size_t m_outboxDropped = 0;
  std::size_t m_outboxDroppedLogged = 0;
  std::vector<std::pair<int, std::wstring>> m_deferredLogs;

  // The names being given while a change-participant command is applied.
  mutable std::mutex m_pendingNamesMutex;
  std::map<oxhelper::ParticipantIdentifier, std::wstring> m_pendingNames;

  boost::signals2::scoped_connection m_pendingStateConnection;
  boost::signals2::scoped_connection m_localCommandConnection;
};

}  // namespace oxnetwork

/*
 * Keeps the participants, rights, settings and streams of a newer-generation meeting on the
 * network side and passes changes between the router and the local processes. Commands from either
 * side become tasks on one strand, where CQuorrelManager applies them in order; a router command
 * that was applied is then forwarded to the processes in the synchronised mask. A process enters
 * that mask through Synchronize, which sends it the whole state on the same strand first. When
 * this device's own participant is added, the joining rights and settings may go to the router
 * once beforehand. Some simple queries and setters bypass the strand and run on the caller's
 * thread.
 */
#include "network/participants/QuorrelPersistentParticipantManager.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <bitset>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "ipc/IPCHandler.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/quorrel/QuorrelLog.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/ParticipantRole.h"
#include "participants/RightsMap.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"

namespace oxnetwork::quorrel {
namespace {

using oxclientbase::CInteractionDefaults;
using oxclientbase::MeetingAccessControl;
using oxclientbase::quorrel::CQuorrelManager;
using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::QuorrelLog;
using oxhelper::BCommand;
using oxhelper::GetParamParticipantIdentifier;
using oxhelper::ParticipantIdentifier;
using oxhelper::SetParamParticipantIdentifier;

constexpr std::uint8_t kQuorrelPMParamSource = 1;
constexpr std::uint8_t kQuorrelPMParamDestination = 2;
constexpr std::uint8_t kQuorrelPMParamStreamId = 3;
constexpr std::uint8_t kQuorrelPMParamError = 4;
constexpr std::uint8_t kQuorrelPMParamClass = 254;
constexpr std::uint8_t kQuorrelPMParamSessionId = 252;
constexpr std::uint8_t kQuorrelPMParamRemoved = 101;
constexpr std::uint8_t kQuorrelPMParamCapabilities = 120;

constexpr std::uint8_t kQuorrelPMSessionClass = 2;
constexpr std::uint8_t kQuorrelPMMeetingClass = 6;
constexpr std::uint8_t kQuorrelPMAuthenticationClass = 8;

// Session commands (class 2).
constexpr std::uint8_t kQuorrelPMSynchronisationType = 17;
constexpr std::uint8_t kQuorrelPMParamSynchronisationState = 1;
constexpr std::int32_t kQuorrelPMTransferOpens = 1;
constexpr std::int32_t kQuorrelPMTransferComplete = 2;
// Pending-participant commands of the session class reuse the numbers 1 and 2 for action and
// participant, where meeting commands carry source and destination, so the class must be known
// before these parameters are read.
constexpr std::uint8_t kQuorrelPMParamPendingAction = 1;
constexpr std::uint8_t kQuorrelPMParamPendingParticipant = 2;
// A bit of the process-type mask that SendToProcesses takes, not a process number.
constexpr std::uint32_t kQuorrelPMGuiProcess = 2;

// Meeting commands (class 6).
constexpr std::uint8_t kQuorrelPMManagerCommandType = 11;
constexpr std::uint8_t kQuorrelPMRegisterStreamType = 1;
constexpr std::uint8_t kQuorrelPMSubscribeStreamType = 3;
constexpr std::uint8_t kQuorrelPMAddParticipantType = 4;

// Meeting-authentication commands (class 8).
constexpr std::uint8_t kQuorrelPMSettingChangedType = 12;
constexpr std::uint8_t kQuorrelPMPendingChangedType = 13;
constexpr std::uint8_t kQuorrelPMParamAuthValue = 100;
constexpr std::uint8_t kQuorrelPMParamAuthParticipant = 101;
constexpr std::int32_t kQuorrelPMForwardedSetting = 5;

// The entry of the meeting access control that prohibits joining.
constexpr std::uint8_t kQuorrelPMJoiningEntry = 1;

// The settings record's parameters.
constexpr std::uint8_t kQuorrelPMSettingSeeAll = 96;
constexpr std::uint8_t kQuorrelPMSettingLocked = 97;
constexpr std::uint8_t kQuorrelPMSettingMultiChat = 98;
constexpr std::uint8_t kQuorrelPMSettingWhiteBoard = 99;
constexpr std::uint8_t kQuorrelPMSettingMultiShare = 100;

// A cell of the joining default rights.
enum class QuorrelPMCell { Absent, Granted, Revoked, ByPointing, ByAudio, ByChat, ByEighth, ByVideo, ByDrawing };

// Rows: permissions 2 to 13; columns: Presenter, Spectator, Organizer, Conferencee, SipClient.
constexpr std::array<std::int32_t, 5> kQuorrelPMRoles{oxhelper::Role_Presenter, oxhelper::Role_Spectator,
                                                      oxhelper::Role_Organizer, oxhelper::Role_Conferencee,
                                                      oxhelper::Role_SipClient};
// The index into cells is the column of kQuorrelPMRoles; a role added or moved there needs the
// same change in each row of the table.
struct QuorrelPMRightsRow {
  std::int32_t permission;
  std::array<QuorrelPMCell, 5> cells;
};
using C = QuorrelPMCell;
// Read a row as the permission, then one cell per role. In row 6 the Presenter cell is ByAudio and
// the Organizer cell is Granted: with an audio default of 1 the Presenter loses permission 6 while
// the Organizer keeps it.
constexpr std::array<QuorrelPMRightsRow, 12> kQuorrelPMDefaultRights{{
    {2, {C::Revoked, C::Revoked, C::Revoked, C::Revoked, C::Revoked}},
    {3, {C::Granted, C::ByPointing, C::Granted, C::Revoked, C::Revoked}},
    {4, {C::Granted, C::Revoked, C::Revoked, C::Absent, C::Absent}},
    {5, {C::Revoked, C::ByDrawing, C::Granted, C::Absent, C::Absent}},
    {6, {C::ByAudio, C::ByAudio, C::Granted, C::Granted, C::Revoked}},
    {7, {C::Granted, C::Granted, C::Granted, C::Absent, C::Absent}},
    {8, {C::Granted, C::ByChat, C::Granted, C::Revoked, C::Granted}},
    {9, {C::ByEighth, C::ByEighth, C::ByEighth, C::Revoked, C::Revoked}},
    {10, {C::ByEighth, C::ByEighth, C::ByEighth, C::Revoked, C::Revoked}},
    {11, {C::Granted, C::Revoked, C::Granted, C::Revoked, C::Revoked}},
    {12, {C::Granted, C::Granted, C::Granted, C::Revoked, C::Granted}},
    {13, {C::ByVideo, C::ByVideo, C::Granted, C::Revoked, C::Granted}},
}};

// An interaction default grants when it is 0 or 2.
std::int32_t QuorrelPMByDefault(std::int32_t value) {
  // Values other than 0 and 2 revoke, so 1, 3 or a negative number all end the same way.
  return value == 0 || value == 2 ? oxhelper::Permission_Granted : oxhelper::Permission_Revoked;
}

// Turns a table cell into a right for the session's interaction defaults. An empty result means
// that the permission is to be left out of the message, which is different from revoking it.
std::optional<std::int32_t> QuorrelPMCellValue(QuorrelPMCell cell, const CInteractionDefaults& defaults) {
  switch (cell) {
    case C::Absent:
      return std::nullopt;
    case C::Granted:
      return oxhelper::Permission_Granted;
    case C::Revoked:
      return oxhelper::Permission_Revoked;
    case C::ByPointing:
      return QuorrelPMByDefault(defaults.GetPointing());
    case C::ByAudio:
      return QuorrelPMByDefault(defaults.GetAudio());
    case C::ByChat:
      return QuorrelPMByDefault(defaults.GetChat());
    case C::ByEighth:
      return QuorrelPMByDefault(defaults.GetShareFiles());
    case C::ByVideo:
      return QuorrelPMByDefault(defaults.GetVideo());
    case C::ByDrawing:
      // Drawing has a stricter test than the other defaults: only 0 grants. A value of 2 revokes
      // here, although QuorrelPMByDefault would grant it.
      return defaults.GetDrawing() != 0 ? oxhelper::Permission_Revoked : oxhelper::Permission_Granted;
  }
  // Reached only with a value outside the enumeration, which is then handled like Absent.
  return std::nullopt;
}

BCommand QuorrelPMSessionCommand(std::uint8_t type) {
  return BCommand(type, kQuorrelPMSessionClass, std::shared_ptr<const BCommand>());
}

// A meeting-generation participant's add command (type 4) addressed to `destination`.
BCommand QuorrelPMAddCommand(const CQuorrelParticipant& participant, const ParticipantIdentifier& destination) {
  // The participant writes its own record first; the error parameter 0 and the destination are
  // added afterwards, because they belong to this sending and not to the record.
  BCommand command;
  participant.WriteToCommand(command);
  command.AddParamInt(kQuorrelPMParamError, 0);
  SetParamParticipantIdentifier(command, kQuorrelPMParamDestination, destination);
  return command;
}

// The settings message (type 23) of a record.
BCommand QuorrelPMSettingsMessage(const oxhelper::CMeetingSettings& settings) {
  oxhelper::MeetingSetSettingsMessage message;
  message.SetNewSettings(settings);
  return message.GetCommand();
}

}  // namespace

// The own identifier is not known yet, so the base starts with a default one until
// SetMyParticipantIdentifier supplies it. Tasks posted to the strand made here run one at a time
// and in posting order.
QuorrelPersistentParticipantManager::QuorrelPersistentParticipantManager(OXSessionInformation& session)
    : CQuorrelManager(ParticipantIdentifier()), IPersistentParticipantManager(session), m_strand(oxhelper::MakeStrand()) {}

QuorrelPersistentParticipantManager::~QuorrelPersistentParticipantManager() = default;

// Connects OnLocalCommand to the meeting command filter of the session's IPC handler. Without a
// handler it returns quietly and no local command will arrive through this route.
void QuorrelPersistentParticipantManager::Initialize() {
  const std::shared_ptr<IPCHandler> ipc = GetSession().GetIPCHandler();
  if (!ipc) return;
  const std::weak_ptr<OXSessionInformation> owner = GetSession().GetWeakSelf();
  // The session must already be owned by a shared_ptr, because the slot below tracks it through
  // the weak pointer; this fails at once instead of connecting a slot that is already expired.
  if (owner.expired()) throw std::bad_weak_ptr();
  IPCHandler::Filter::FilterSignal::slot_type slot([this](BCommand& command) { return OnLocalCommand(command); });
  // The lambda holds a bare this. Tracking the session makes the signal hold it during a call and
  // drop the slot once it is gone, so the session record that owns this manager outlives a running
  // call.
  slot.track_foreign(owner);
  m_localCommandConnection = ipc->GetMeetingCommandFilter().Filter().connect(slot);
}

// Claims commands of type 11 by answering true and leaves other types alone with false. The answer
// is given before the command is applied, so it says nothing about the outcome.
bool QuorrelPersistentParticipantManager::OnLocalCommand(BCommand& command) {
  if (command.GetCommandType() != kQuorrelPMManagerCommandType) return false;
  // The command is captured by copy because the reference belongs to the caller and the task runs
  // later; mutable lets UpdateManagerByCommand alter that copy.
  Post(L"OnLocalCommand", [this, command]() mutable { UpdateManagerByCommand(command); });
  return true;
}

// Queues a task on the strand and tells whether it was accepted. False means that the session is
// gone or the queue is full and that the task will not run; true means queued, not done. The
// operation text is kept as a bare pointer until the task has run, so callers must pass a string
// literal.
bool QuorrelPersistentParticipantManager::Post(const wchar_t* operation, std::function<void()> task) {
  std::shared_ptr<OXSessionInformation> keep = GetSession().GetSelf();
  if (!keep) {
    QuorrelLog(200, boost::wformat(L"%1% - the session is gone, nothing done") % operation);
    return false;
  }
  // The slot is reserved first and given back on refusal, so two threads cannot both take the last
  // one. fetch_add answers the old count: with a limit of 3, callers that see 0, 1 and 2 get in,
  // and one that sees 3 is refused.
  if (m_queuedTasks.fetch_add(1) >= kMaxQueuedTasks) {
    m_queuedTasks.fetch_sub(1);
    oxhelper::LogRateLimited(300, &m_queuedTasks,
                             boost::wformat(L"%1% - %2% tasks wait for the session %3%, refused") % operation %
                                 kMaxQueuedTasks % keep->sessionId);
    return false;
  }
  // The task owns a reference to the session, and with it to this manager, so the bare this stays
  // valid however long the task waits in the strand.
  boost::asio::post(m_strand, [this, keep = std::move(keep), task = std::move(task), operation]() {
    // Counted down before the work starts, so the limit applies to waiting tasks and a running
    // task may post a follow-up into the slot it has just left.
    m_queuedTasks.fetch_sub(1);
    try {
      // An exception that left the handler would come out of the I/O service's run call on its
      // thread. Standard exceptions therefore end here with a log entry, and the tasks behind this
      // one still run.
      task();
    } catch (const std::exception& e) {
      oxhelper::LogException(std::wstring(L"QuorrelPersistentParticipantManager::") + operation, e);
    }
  });
  return true;
}

// ---------------------------------------------------------------------------
// The participant manager of the session record.

ParticipantIdentifier QuorrelPersistentParticipantManager::GetMyParticipantIdentifier() const {
  // The qualified name selects the base's implementation; an unqualified call would be virtual and
  // come straight back here.
  return CQuorrelManager::GetMyParticipantIdentifier();
}

bool QuorrelPersistentParticipantManager::SetPresenter(const ParticipantIdentifier& identifier, bool presenter) {
  // Runs on the caller's thread and hands back the base's answer directly, unlike the operations
  // that go through Post and can report only that they were queued.
  return CQuorrelManager::SetPresenter(identifier, presenter);
}

void QuorrelPersistentParticipantManager::SetMyParticipantIdentifier(const ParticipantIdentifier& identifier,
                                                                     std::uint32_t) {
  // The session ID is not needed: where a command has to carry it, SendToProcesses reads it from
  // the session record.
  CQuorrelManager::SetMyParticipantIdentifier(identifier);
}

std::uint32_t QuorrelPersistentParticipantManager::GetParticipantRoles(const ParticipantIdentifier& identifier) {
  return static_cast<std::uint32_t>(GetParticipantType(identifier));
}

void QuorrelPersistentParticipantManager::ProcessParticipantCommand(const BCommand& command) {
  QuorrelLog(200, boost::wformat(L"%1% - cmd %2% not applied") % L"ProcessParticipantCommand" %
                      static_cast<int>(command.GetCommandType()));
}

void QuorrelPersistentParticipantManager::UpdateProcessType(std::uint32_t) {}

bool QuorrelPersistentParticipantManager::IsInteractionRestricted() {
  // One preset is enough to restrict the interaction; they do not have to be set together.
  return IsMeetingOptionsPresetA() || IsMeetingOptionsPresetB();
}

void QuorrelPersistentParticipantManager::ResetInteractionDefaults(std::int32_t first, std::int32_t second) {
  // Only the value 1 switches a preset on: (1, 2) passes true and false, and (0, 0) passes false
  // for both.
  SetMeetingOptionsPreset(first == 1, second == 1);
}

void QuorrelPersistentParticipantManager::AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord&) {
  // The participant record is dropped, and the call ends in a log line, since InitRCToOldVersion
  // takes nothing of a partner here; that is why a null partner is enough.
  InitRCToOldVersion(sessionId, nullptr);
}

// Applies a command of the router on the strand and then forwards it. The copy that was applied is
// the one sent on, so the processes receive it with whatever the update changed in it.
void QuorrelPersistentParticipantManager::ProcessPMCommand(BCommand& command) {
  Post(L"ProcessPMCommand", [this, command]() mutable {
    // A command that was refused or failed must not reach the processes, or their tables would
    // differ from the ones kept here.
    if (UpdateManagerByCommand(command) != oxclientbase::PMResult_Done) return;
    // The mask is read on the strand after the change was applied. If Synchronize ran before, the
    // bit is set and the process gets this change after its transfer; if Synchronize is still
    // waiting, the transfer will already contain the change. Reading the mask before posting could
    // miss a process in between.
    const std::uint32_t destinations = m_synchronisedDestinations.load();
    if (destinations != 0) SendToProcesses(command, destinations);
  });
}

// Translates in two directions by command class: a session command from the local side becomes an
// authentication command for the router, and an authentication command from the router becomes a
// manager command for the GUI.
void QuorrelPersistentParticipantManager::ReceivedPendingParticipantChanged(BCommand& command) {
  const std::uint8_t commandClass = command.GetCommandClass();
  if (commandClass == kQuorrelPMSessionClass) {
    // The parameters move as well as the class: the action goes from 1 to 100 and the participant
    // from 2 to 101. The class must change because SendCommandToRouter drops session-class
    // commands.
    BCommand change(kQuorrelPMPendingChangedType, kQuorrelPMAuthenticationClass, std::shared_ptr<const BCommand>());
    change.AddParamUInt(kQuorrelPMParamAuthValue, command.GetParamUInt(kQuorrelPMParamPendingAction).second);
    SetParamParticipantIdentifier(change, kQuorrelPMParamAuthParticipant,
                                  GetParamParticipantIdentifier(command, kQuorrelPMParamPendingParticipant));
    SendCommandToRouter(change);
    return;
  }
  if (commandClass == kQuorrelPMAuthenticationClass) {
    BCommand change;
    MakePendingParticipantChangedCommand(change, command.GetParamInt(100).second,
                                         GetParamParticipantIdentifier(command, 101),
                                         command.GetParamString(102).second, command.GetParamInt(103).second,
                                         command.GetParamUInt(104).second, command.GetParamStringA(105).second);
    // Addressed to the GUI process directly, without looking at the synchronised mask, so it is
    // sent even before that process has had its state transfer.
    SendToProcesses(std::move(change), kQuorrelPMGuiProcess);
    return;
  }
  QuorrelLog(300, boost::wformat(L"%1% - unknown cmd class %2%") % L"ReceivedPendingParticipantChanged" %
                      static_cast<int>(commandClass));
}

// ---------------------------------------------------------------------------
// The persistent manager's operations.

void QuorrelPersistentParticipantManager::StartSynchronisations(std::uint32_t processTypes) {
  // Goes through the strand so that the transfer cannot interleave with the commands being applied
  // there.
  Post(L"StartSynchronisations", [this, processTypes] { Synchronize(processTypes); });
}

void QuorrelPersistentParticipantManager::RemoveSubscriberProcess(std::uint32_t processTypes) {
  QuorrelLog(70, boost::wformat(L"%1%: process type=%2%") % L"RemoveSubscriberProcess" % processTypes);
  // Clears just the given bits in one atomic step: a mask of 6 with process type 2 leaves 4, and
  // the remaining process keeps getting changes.
  m_synchronisedDestinations.fetch_and(~processTypes);
}

void QuorrelPersistentParticipantManager::InitRCToOldVersion(std::uint32_t,
                                                             const std::shared_ptr<oxhelper::CParticipant>&) {
  // A partner that calls itself a classic client in a meeting of this
  // generation: nothing of it is taken.
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"InitRCToOldVersion");
}

void QuorrelPersistentParticipantManager::SetParticipantNamePrefix(const std::wstring& prefix) {
  QuorrelLog(70, boost::wformat(L"%1% - \"%2%\"") % L"SetParticipantNamePrefix" % prefix);
  std::lock_guard lock(m_mutex);
  m_namePrefix = prefix;
}

std::wstring QuorrelPersistentParticipantManager::GetParticipantNamePrefix() const {
  std::lock_guard lock(m_mutex);
  return m_namePrefix;
}

std::int32_t QuorrelPersistentParticipantManager::SetAdminPM(const ParticipantIdentifier&) {
  // This operation throws instead of answering a result code, so code that holds the common
  // interface must not call it for a meeting of this generation.
  throw std::logic_error("SetAdminPM: won't be implemented");
}

void QuorrelPersistentParticipantManager::SetUseStreams(std::int32_t) {
  QuorrelLog(70, boost::wformat(L"%1% - do nothing.") % L"SetUseStreams");
}

// Adds a participant through the strand, with extra steps for this device's own one: the one-time
// joining setup and the capabilities. These run on the caller's thread before the add is queued.
// Done means that the add was queued; the base's result is not reported.
std::int32_t QuorrelPersistentParticipantManager::AddParticipant(const BCommand& command, bool flag) {
  BCommand added = command;
  const ParticipantIdentifier participant = GetParamParticipantIdentifier(added, kQuorrelPMParamSource);
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  // The validity test matters before the own identifier is known: a command without a usable
  // source could otherwise equal the default identifier and be taken for this device.
  if (participant == me && participant.IsValid()) {
    const OXSessionInformation& session = GetSession();
    const bool perSessionProcess = (session.defaultProcessTypes & kPerSessionProcess) != 0;
    // In a meeting with value23 set, a 1 in either of the two interaction defaults is enough, so
    // (0, 1) counts as restricted and (0, 2) does not.
    const bool restrictedMeeting = session.meeting.value23 && (session.meetingInteractionDefaults[0] == 1 ||
                                                               session.meetingInteractionDefaults[1] == 1);
    if ((perSessionProcess || restrictedMeeting) && flag) {
      bool expected = false;
      // The exchange succeeds for one caller only, so a repeated or simultaneous add of the own
      // participant does not send the rights and settings again and overwrite what was changed in
      // the meeting since.
      if (m_ownSetupSent.compare_exchange_strong(expected, true)) {
        BCommand rights = MakeJoiningDefaultRights();
        SendCommandToRouter(rights);
        BCommand settings = MakeJoiningMeetingSettings();
        SendCommandToRouter(settings);
      }
    }
    // Capabilities that the command already carries are kept. If they are missing and the access
    // control prohibits joining, the add ends here and nothing is queued.
    if (!added.HasParam(kQuorrelPMParamCapabilities) && AddCapabilitiesToCommand(added) != oxclientbase::PMResult_Done) {
      return oxclientbase::PMResult_Failed;
    }
  }
  const bool posted = Post(L"AddParticipant", [this, added = std::move(added)] { CQuorrelManager::AddParticipant(added); });
  return posted ? oxclientbase::PMResult_Done : oxclientbase::PMResult_Failed;
}

std::int32_t QuorrelPersistentParticipantManager::AddCapabilitiesToCommand(BCommand& command) const {
  // Only the value 1 of this entry prohibits; with another value the capabilities are added.
  if (SessionMeetingAccessControl().Get(kQuorrelPMJoiningEntry) == 1) {
    QuorrelLog(300, boost::wformat(L"%1% - joining meetings prohibited") % L"AddCapabilitiesToCommand");
    return oxclientbase::PMResult_Failed;
  }
  command.AddParamUInt64(kQuorrelPMParamCapabilities, kOwnCapabilities);
  return oxclientbase::PMResult_Done;
}

MeetingAccessControl QuorrelPersistentParticipantManager::SessionMeetingAccessControl() const {
  // The creation's join settings in their stored form; a session created
  // without them joins unrestricted, as its join command says.
  const oxhelper::CByteArrayWrapper& stored = GetSession().meetingJoinBlock;
  // An empty block must not reach the parsing below; it stands for a session without join settings
  // and gets the access control built from 0.
  if (stored.GetSize() <= 0) return MeetingAccessControl(0);
  BCommand holder;
  // The record can be read from a command parameter, so the stored bytes are wrapped in a
  // throwaway command. The parameter number serves only as the slot shared by these two lines and
  // has nothing to do with capabilities.
  holder.AddParam(kQuorrelPMParamCapabilities, stored);
  return MeetingAccessControl(kQuorrelPMParamCapabilities, holder);
}

std::int32_t QuorrelPersistentParticipantManager::RemoveParticipant(const BCommand& command) {
  // Parameter 101 wins when both are present, because parameter 1 may then name who sent the
  // command. The identifier is read before posting, so the task does not need the command.
  const ParticipantIdentifier participant = command.HasParam(kQuorrelPMParamRemoved)
                                                ? GetParamParticipantIdentifier(command, kQuorrelPMParamRemoved)
                                                : GetParamParticipantIdentifier(command, kQuorrelPMParamSource);
  const bool posted =
      Post(L"RemoveParticipant", [this, participant] { CQuorrelManager::RemoveParticipant(participant); });
  return posted ? oxclientbase::PMResult_Done : oxclientbase::PMResult_Failed;
}

std::int32_t QuorrelPersistentParticipantManager::AddRegStream(const oxhelper::DataStream& stream) {
  // The stream is copied into the task, so the caller may change or release its own right after
  // the call.
  const bool posted = Post(L"AddRegStream", [this, stream] { CQuorrelManager::AddRegStream(stream); });
  return posted ? oxclientbase::PMResult_Done : oxclientbase::PMResult_Failed;
}

std::int32_t QuorrelPersistentParticipantManager::RemoveRegStream(std::uint32_t streamId) {
  const bool posted = Post(L"RemoveRegStream", [this, streamId] { CQuorrelManager::RemoveRegStream(streamId); });
  return posted ? oxclientbase::PMResult_Done : oxclientbase::PMResult_Failed;
}

std::int32_t QuorrelPersistentParticipantManager::ModifySubscriber(const BCommand& command) {
  // As with the other stream operations, Failed means that the task was not queued; a refusal by
  // the base during the task does not come back to the caller.
  const bool posted = Post(L"ModifySubscriber", [this, command] { CQuorrelManager::ModifySubscription(command); });
  return posted ? oxclientbase::PMResult_Done : oxclientbase::PMResult_Failed;
}

// ---------------------------------------------------------------------------
// The meeting manager's operations.

std::int32_t QuorrelPersistentParticipantManager::GetSynchronisationState() const {
  // A constant that does not depend on m_synchronisedDestinations, which records the local
  // processes that have had their transfer and not the state of this manager.
  return oxclientbase::SyncState_Synchronised;
}

void QuorrelPersistentParticipantManager::ProcessAccessControlCommand(const BCommand&) {
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"ProcessAccessControlCommand");
}

void QuorrelPersistentParticipantManager::ReservedOperation(const BCommand&) {
  QuorrelLog(300, boost::wformat(L"%1% - not supported in meetings") % L"ReservedOperation");
}

// Routes by command class: class 8 goes to the authentication sender and class 6 to the meeting
// sender, while other classes are logged and dropped. It returns nothing, so a caller cannot see
// that a command was discarded.
void QuorrelPersistentParticipantManager::SendCommandToRouter(BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint8_t commandClass = command.GetCommandClass();
  switch (commandClass) {
    case kQuorrelPMAuthenticationClass:
      session.ProcessWithMember(session.meetingAuthenticationSender.get(), command);
      return;
    case kQuorrelPMMeetingClass:
      // Meeting commands need the session's meeting flag; one sent earlier is discarded, not kept
      // for later. Authentication commands above are not held to this.
      if (!session.meetingFlag.load()) {
        QuorrelLog(200, boost::wformat(L"%1% : discarding bcmd %2%") % L"SendCommandToRouter" % command.ToString());
        return;
      }
      session.ProcessWithMember(session.meetingCommandSender.get(), command);
      return;
    default:
      QuorrelLog(300, boost::wformat(L"%1% - unknown command class %2%") % L"SendCommandToRouter" %
                          static_cast<int>(commandClass));
      return;
  }
}

// The change hooks stay empty because ProcessPMCommand forwards the applied command itself;
// sending from here as well would give the processes the same change twice.
void QuorrelPersistentParticipantManager::OnAddedParticipant(const BCommand&) {}
void QuorrelPersistentParticipantManager::OnRemovedParticipant(const ParticipantIdentifier&) {}
void QuorrelPersistentParticipantManager::OnChangedParticipant(const BCommand&) {}

void QuorrelPersistentParticipantManager::OnMeetingSettingChanged(std::int32_t setting, bool on) {
  // Setting 5 is the one passed on to the router's authentication side; changes of the others end
  // here. As a class 8 command it does not depend on the meeting flag.
  if (setting != kQuorrelPMForwardedSetting) return;
  BCommand command(kQuorrelPMSettingChangedType, kQuorrelPMAuthenticationClass, std::shared_ptr<const BCommand>());
  command.AddParamBool(kQuorrelPMParamAuthValue, on);
  SendCommandToRouter(command);
}

void QuorrelPersistentParticipantManager::ReservedHook(std::uint32_t) {}
void QuorrelPersistentParticipantManager::OnCustomRightsChanged(const std::vector<CustomRightChange>&) {}
void QuorrelPersistentParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier&, std::int32_t, bool) {}
void QuorrelPersistentParticipantManager::RequestRightChange(const ParticipantIdentifier&,
                                                             oxhelper::ParticipantPermission, bool) {}
void QuorrelPersistentParticipantManager::SendChangeParticipant(const ParticipantIdentifier&,
                                                                const std::optional<std::wstring>&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::uint32_t>&) {}
void QuorrelPersistentParticipantManager::SendChangeParticipantRoleValue(const ParticipantIdentifier&, std::int32_t) {}
void QuorrelPersistentParticipantManager::OnMeetingDefaultRightsChanged() {}

// ---------------------------------------------------------------------------
// Joining.

CInteractionDefaults QuorrelPersistentParticipantManager::SessionInteractionDefaults() const {
  const std::optional<CInteractionDefaults>& defaults = GetSession().meeting.interactionDefaults;
  // A session without interaction defaults gets a record built from 0, so the callers need no case
  // of their own for it.
  return defaults ? *defaults : CInteractionDefaults(0);
}

// Builds the default rights by walking the table role by role and resolving each cell against the
// session's defaults. With a chat default of 1, permission 8 is revoked for the Spectator, whose
// cell is ByChat, but stays granted for the Presenter.
BCommand QuorrelPersistentParticipantManager::MakeJoiningDefaultRights() const {
  const CInteractionDefaults defaults = SessionInteractionDefaults();
  oxhelper::MeetingSetDefaultRightsMessage::Alterations alterations;
  for (std::size_t column = 0; column < kQuorrelPMRoles.size(); ++column) {
    oxhelper::RightsMap& rights = alterations[kQuorrelPMRoles[column]];
    for (const QuorrelPMRightsRow& row : kQuorrelPMDefaultRights) {
      // Absent cells add no entry, so the message leaves those permissions untouched. The
      // Conferencee column has three of them, for permissions 4, 5 and 7, and therefore gets 9
      // entries from the 12 rows.
      if (const auto value = QuorrelPMCellValue(row.cells[column], defaults)) {
        rights[oxhelper::ParticipantPermission{row.permission}] = *value;
      }
    }
  }
  oxhelper::MeetingSetDefaultRightsMessage message;
  message.SetAlterations(alterations);
  return message.GetCommand();
}

BCommand QuorrelPersistentParticipantManager::MakeJoiningMeetingSettings() const {
  const CInteractionDefaults defaults = SessionInteractionDefaults();
  oxhelper::CMeetingSettings settings;
  settings.SetValue(kQuorrelPMSettingLocked, false);
  // These settings are switched off by the value 1 alone: a chat default of 0 or 2 gives true, and
  // 1 gives false. The whiteboard setting is not written here, though the state transfer does send
  // it.
  settings.SetValue(kQuorrelPMSettingSeeAll, defaults.GetSeeOtherParticipants() != 1);
  settings.SetValue(kQuorrelPMSettingMultiChat, defaults.GetChat() != 1);
  settings.SetValue(kQuorrelPMSettingMultiShare, defaults.GetShareFiles() != 1);
  settings.SetSource(GetMyParticipantIdentifier());
  return QuorrelPMSettingsMessage(settings);
}

// ---------------------------------------------------------------------------
// Synchronisation of the local processes.

void QuorrelPersistentParticipantManager::SendToProcesses(BCommand command, std::uint32_t processTypes) {
  // Takes the command by value because it adds the session ID, which the caller's own command
  // should not pick up.
  OXSessionInformation& session = GetSession();
  command.AddParamInt(kQuorrelPMParamSessionId, static_cast<std::int32_t>(session.sessionId));
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    ipc->SendCommand(std::make_shared<BCommand>(std::move(command)), processTypes, false);
  } else {
    // Without an IPC handler the command is logged and lost; it is not queued for a later one.
    session.LogNoMember(command);
  }
}

void QuorrelPersistentParticipantManager::SendToDestination(BCommand command, std::int64_t destination) {
  if (destination == kRouterDestination) {
    // A command addressed to this device would only come back from the router, so it is dropped on
    // this route. The route to the local processes has no such test, since they need the own
    // participant's record too.
    if (GetParamParticipantIdentifier(command, kQuorrelPMParamDestination) == GetMyParticipantIdentifier()) return;
    SendCommandToRouter(command);
    return;
  }
  SendToProcesses(std::move(command), static_cast<std::uint32_t>(destination));
}

// Gives the processes the full state, then the completion command, then their bit in the mask. It
// has to run on the strand: a change applied between these steps would be missing from the
// transfer and also not be forwarded.
void QuorrelPersistentParticipantManager::Synchronize(std::uint32_t processTypes) {
  const std::uint32_t sessionId = GetSession().sessionId;
  QuorrelLog(70, boost::wformat(L"%1%: -start- subscrProcess=%2%, oxSessionID=%3%") % L"Synchronize" % processTypes %
                     sessionId);
  SendPMStateToParticipant(GetMyParticipantIdentifier(), processTypes);
  BCommand complete = QuorrelPMSessionCommand(kQuorrelPMSynchronisationType);
  complete.AddParamInt(kQuorrelPMParamSynchronisationState, kQuorrelPMTransferComplete);
  SendToDestination(std::move(complete), processTypes);
  QuorrelLog(100, boost::wformat(L"%1%") % L"SendPMSynchronizationComplete");
  // Set last, so that forwarded changes follow the completion command. Bits add up: process type 4
  // joining a mask of 2 gives 6, and a process that asks again merely gets a new transfer.
  m_synchronisedDestinations.fetch_or(processTypes);
  QuorrelLog(70, boost::wformat(L"%1%: -end- subscrProcess =%2%, oxSessionID=%3%") % L"Synchronize" % processTypes %
                     sessionId);
}

// Rights and settings are sent at once, while participants and streams are first collected and
// then sent behind the opening command. The completion command is left to the caller.
void QuorrelPersistentParticipantManager::SendPMStateToParticipant(const ParticipantIdentifier& target,
                                                                   std::uint32_t processTypes) {
  // Widening from unsigned keeps the mask non-negative: even 0xFFFFFFFF becomes 4294967295 and not
  // -1, so a mask cannot turn into a negative destination.
  const std::int64_t destination = processTypes;
  const ParticipantIdentifier me = GetMyParticipantIdentifier();
  const std::int32_t sessionId = static_cast<std::int32_t>(GetSession().sessionId);

  // 1. The target's own record.
  std::vector<BCommand> participants;
  ExecuteFunction(target, [&](CQuorrelParticipant& record) {
    // Collected first, so the target's own record leads the participant list when it is sent.
    participants.push_back(QuorrelPMAddCommand(record, me));
    return true;
  });

  // 2, 3. The default rights and the current settings, at once.
  BCommand rights;
  GetDefaultMeetingRights(rights);
  SendToDestination(std::move(rights), destination);
  MeetingSettingsSet bits;
  GetMeetingSettings(bits);
  oxhelper::CMeetingSettings settings;
  // The bit positions of the settings set and the parameter numbers of the record follow different
  // orders, so each pair is written out: bit 5 fills parameter 97, bit 3 fills 96, bit 1 fills 98,
  // bit 6 fills 99 and bit 2 fills 100.
  settings.SetValue(kQuorrelPMSettingLocked, bits.test(5));
  settings.SetValue(kQuorrelPMSettingSeeAll, bits.test(3));
  settings.SetValue(kQuorrelPMSettingMultiChat, bits.test(1));
  settings.SetValue(kQuorrelPMSettingWhiteBoard, bits.test(6));
  settings.SetValue(kQuorrelPMSettingMultiShare, bits.test(2));
  settings.SetSource(me);
  SendToDestination(QuorrelPMSettingsMessage(settings), destination);

  // 4. Every other participant.
  ExecuteForAllParticipants([&](const CQuorrelParticipant& record) {
    // Synchronize passes the own identifier as the target, so this record was already collected in
    // step 1 and would otherwise be sent twice.
    if (record.GetIdentifier() == me) return;
    participants.push_back(QuorrelPMAddCommand(record, target));
  });

  // 5. The registered streams, then their subscribers.
  std::vector<BCommand> registrations;
  // Kept apart from the registrations so that all streams can be sent before the first
  // subscription. Two streams with two and one subscribers give two registrations and three
  // subscriptions.
  std::vector<BCommand> subscriptions;
  ExecuteForAllStreams(
      [&](StreamSubscription& entry) {
        const oxhelper::DataStream& stream = entry.stream;
        BCommand registration = oxhelper::CreateMeetingBCommand(kQuorrelPMRegisterStreamType);
        SetParamParticipantIdentifier(registration, kQuorrelPMParamSource, stream.m_sourceParticipant);
        registration.AddParamUInt(kQuorrelPMParamStreamId, stream.m_streamId);
        registration.AddParamInt(100, static_cast<std::int32_t>(stream.m_streamType));
        registration.AddParamByte(101, stream.m_priority);
        registration.AddParamBool(102, stream.m_autoSubscribe);
        registration.AddParamBool(104, stream.m_private);
        registration.AddParamBool(106, stream.m_cached);
        registration.AddParamUInt64(107, stream.m_features);
        registration.AddParamUInt(108, stream.m_standardSlot);
        registration.AddParamBool(240, stream.m_flag240);
        // Sent only when the stream has such a command; a missing parameter 250 thus stands for 0.
        if (stream.m_answeredCommand != 0) registration.AddParamInt(250, static_cast<std::int32_t>(stream.m_answeredCommand));
        registration.AddParamInt(kQuorrelPMParamError, 0);
        registrations.push_back(std::move(registration));
        for (const ParticipantIdentifier& subscriber : entry.subscribers) {
          BCommand subscription = oxhelper::CreateMeetingBCommand(kQuorrelPMSubscribeStreamType);
          SetParamParticipantIdentifier(subscription, kQuorrelPMParamSource, subscriber);
          subscription.AddParamUInt(kQuorrelPMParamStreamId, stream.m_streamId);
          // True marks a subscription being made; each subscriber of a stream gets a command of
          // its own, and a stream without subscribers adds none.
          subscription.AddParamBool(100, true);
          subscription.AddParamInt(kQuorrelPMParamError, 0);
          subscriptions.push_back(std::move(subscription));
        }
      },
      {});

  // 6. The opening of the transfer.
  BCommand opening = QuorrelPMSessionCommand(kQuorrelPMSynchronisationType);
  opening.AddParamInt(kQuorrelPMParamSynchronisationState, kQuorrelPMTransferOpens);
  // Must precede the collected commands, because it marks the start of the transfer that
  // Synchronize later closes with state 2.
  SendToDestination(std::move(opening), destination);

  // 7. What was collected.
  for (BCommand& command : participants) SendToDestination(std::move(command), destination);
  // Registrations follow the participants, whom they name as sources, and precede the
  // subscriptions, which refer to the streams by ID; a receiver that applies them in order finds
  // what each one refers to.
  for (BCommand& command : registrations) SendToDestination(std::move(command), destination);
  for (BCommand& command : subscriptions) SendToDestination(std::move(command), destination);
  (void)sessionId;
}

}  // namespace oxnetwork::quorrel

/*
 * Ties the parts of one network session together: the record owns the members in its slots and
 * routes commands to them. Most routing methods check the slot first and either log and drop the
 * command or quietly do nothing, so a partly filled record can still be called. The remote session
 * and the manager are reached through weak pointers that are locked for each use. A record comes
 * from Create, has its slots filled by an initializer, and is then walked in the pass order for
 * initialising and shutting down.
 */
#include "network/session/OXSessionInformation.h"

#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/AskConfirmationWatcher.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CarrierControl.h"
#include "network/session/DirectionControl.h"
#include "network/session/ISessionControl.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/statistics/SessionInfoStatisticsHelper.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "transport/session/IRemoteSender.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

namespace oxnetwork {
namespace {

// The IPC handler's view of the remote session that carries the record.
class RecordRemoteSession : public IIPCHandlerRemoteSession {
 public:
  // The view shares ownership, so the remote session lives at least as long as the view. The
  // pointer must not be null, because the methods use it unchecked; LockRemoteSession tests it
  // before making a view.
  explicit RecordRemoteSession(std::shared_ptr<oxasiolib::IRemoteSession> session) : m_session(std::move(session)) {}
  bool HasCarrierEndedWith(std::int32_t endReason) override { return m_session->HasCarrierEndedWith(endReason); }
  std::int32_t GetSelectedCarrierKind() override {
    return static_cast<std::int32_t>(m_session->GetCurrentCarrierType());
  }
  bool IsUdpToPartnerDeactivated() override { return m_session->IsUdpToPartnerStateOne(); }

 private:
  const std::shared_ptr<oxasiolib::IRemoteSession> m_session;
};

}  // namespace

OXSessionInformation::OXSessionInformation() : startDate(oxhelper::GetCurrentUniversalTime(nullptr)) {}

// Members are released in the reverse of their declaration order after the
// remote session and the packet tracer (declared after them).
OXSessionInformation::~OXSessionInformation() = default;

std::shared_ptr<OXSessionInformation> OXSessionInformation::Create() {
  std::shared_ptr<OXSessionInformation> record(new OXSessionInformation());
  // The self pointer can be set only once a shared pointer owns the record, so it is not available
  // in the constructor. Members depend on it later: the console handler, for one, drops its steps
  // when the record cannot give a pointer to itself.
  record->m_self = record;
  return record;
}

void OXSessionInformation::SetRouterName(const std::wstring& name) {
  // Longer names are cut without notice; shorter and empty ones are kept whole.
  m_routerName = name.substr(0, kRouterNameMaxLength);
}

bool OXSessionInformation::IsRunning() const {
  const std::shared_ptr<oxasiolib::IRemoteSession> session = remoteSession.lock();
  // Running means that the remote session still exists, is not ending and has a carrier in the
  // router role. The answer is a snapshot and may be out of date once the local pointer is
  // released. The OS session's release depends on it.
  if (!session || session->IsEnding()) return false;
  return session->GetCarrierByRole(kRouterCarrierRole) != nullptr;
}

bool OXSessionInformation::AcceptsIdentifiedPartner(std::uint32_t identified) const {
  // Any one of the three conditions switches the comparison off. With both flags at 0 and 500
  // requested, 500 is accepted and 501 refused; with 0 requested every partner is accepted.
  if (localNetwork != 0 || instantSupportFlags != 0 || requestedPartnerId == 0) return true;
  return identified == requestedPartnerId;
}

std::uint32_t OXSessionInformation::GetDefaultProcessMask() const {
  if (defaultProcessTypes != 0) return defaultProcessTypes;
  // The session kind doubles as a process mask when no default is set, so kind 2 gives mask 2. New
  // kinds therefore have to make sense as mask bits too.
  return static_cast<std::uint32_t>(sessionKind);
}

void OXSessionInformation::Process_SessionChangeMode(oxhelper::BCommand& command, std::uint32_t senderType) {
  if (!directionControl) {
    LogNoMember(command);
    return;
  }
  directionControl->Process_SessionChangeMode(command, senderType);
}

void OXSessionInformation::Process_SessionDirectionChange(oxhelper::BCommand& command) {
  if (!directionControl) {
    LogNoMember(command);
    return;
  }
  directionControl->Process_SessionDirectionChange(command);
}

// The members that serve these commands are not built yet; their slots are
// empty and the commands are skipped.
void OXSessionInformation::ReceivedSessionStatistics(oxhelper::BCommand& command) {
  // An empty slot drops the command silently, without the log entry that the neighbouring methods
  // write.
  if (sessionStatistics) sessionStatistics->ReceivedCommand(command);
}

// The GUI side's answer to the router's password challenge.
void OXSessionInformation::ReceivedRouterAuthenticationAnswer(oxhelper::BCommand& command) {
  if (!meetingRouterAuthentication) {
    LogNoMember(command);
    return;
  }
  meetingRouterAuthentication->Received_PasswordAnswer(command);
}

std::int32_t OXSessionInformation::GetRouterAuthenticationRounds() const {
  // A result of 0 can mean that there is no such member or that it has counted no request yet.
  return meetingRouterAuthentication ? meetingRouterAuthentication->GetRequestCount() : 0;
}

// The console handler takes the request to its strand.
void OXSessionInformation::Received_Session_OXConsole(oxhelper::BCommand& command) {
  if (!consoleHandler) {
    LogNoMember(command);
    return;
  }
  consoleHandler->Received_Session_OXConsole(command);
}

// A local process asks for the participant state, hands over an
// access-control profile or a pending participant's change.
void OXSessionInformation::ReceivedParticipantCommand17(std::uint32_t senderType) {
  // There is no log entry here or in the next two methods when the slot is empty, which is a
  // regular state for a record created without a participant manager.
  if (participantManager) participantManager->StartSynchronisations(senderType);
}

void OXSessionInformation::ReceivedParticipantCommand28(oxhelper::BCommand& command) {
  if (participantManager) participantManager->ProcessAccessControlCommand(command);
}

void OXSessionInformation::ReceivedParticipantCommand32(oxhelper::BCommand& command) {
  if (participantManager) participantManager->ReceivedPendingParticipantChanged(command);
}

// The hub's commands of classes 4, 12 and 6 for the partner; the senders take
// the shared command as it is (no copy).
void OXSessionInformation::ProcessWithOXCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) {
  ProcessSharedWithMember(oxCommandSender.get(), command);
}

void OXSessionInformation::ProcessWithRSCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) {
  ProcessSharedWithMember(rsCommandSender.get(), command);
}

void OXSessionInformation::ProcessWithMeetingCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) {
  ProcessSharedWithMember(meetingCommandSender.get(), command);
}

void OXSessionInformation::ProcessSharedWithMember(BCommandClassHandler* member,
                                                   const std::shared_ptr<oxhelper::BCommand>& command) {
  // The null check has to come before the member check, because logging a missing member reads the
  // command.
  if (!command) return;
  if (!member) {
    LogNoMember(*command);
    return;
  }
  member->ProcessSharedCommand(command);
}

void OXSessionInformation::ProcessWithMeetingAuthenticationSender(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Unlike the three senders above, this one gets a plain reference and not the shared pointer, so
  // the member cannot extend the command's life. The result is discarded.
  if (command) ProcessWithMember(meetingAuthenticationSender.get(), *command);
}

std::shared_ptr<IIPCHandlerRemoteSession> OXSessionInformation::LockRemoteSession() {
  std::shared_ptr<oxasiolib::IRemoteSession> session = remoteSession.lock();
  if (!session) return nullptr;
  // Each call makes a new view, and holding one keeps the remote session alive. Callers should
  // drop it soon and must expect null once the session has gone.
  return std::make_shared<RecordRemoteSession>(std::move(session));
}

std::shared_ptr<OXSessionInformationManager> OXSessionInformation::GetManager() const {
  // The manager that the record belongs to takes precedence; the process-wide instance is used
  // only when that pointer is unset or has expired. The returned shared pointer keeps the manager
  // alive while the caller uses it.
  if (std::shared_ptr<OXSessionInformationManager> owner = manager.lock()) return owner;
  return OXSessionInformationManager::GetInstance();
}

bool OXSessionInformation::ProcessWithMember(BCommandClassHandler* member, oxhelper::BCommand& command) {
  if (!member) {
    LogNoMember(command);
    // False is also what the caller gets when the member itself returns false, so the result alone
    // does not show that the slot was empty.
    return false;
  }
  return member->ProcessCommand(command);
}

void OXSessionInformation::ForwardOXCommandToGui(const oxhelper::BCommand& command) {
  // The cast gives null both for an empty slot and for a receiver that does not offer forwarding,
  // so one check covers the two cases.
  auto* forwarding = dynamic_cast<IOXCommandForwarding*>(oxCommandReceiver.get());
  if (!forwarding) {
    LogNoMember(command);
    return;
  }
  forwarding->ForwardToGui(command);
}

void OXSessionInformation::LogNoMember(const oxhelper::BCommand& command) const {
  if (oxhelper::GetLogLevel() > 300) return;
  // The casts to int make the format print numbers; a one-byte value would otherwise be written as
  // a character.
  oxhelper::LogFormatted(boost::wformat(L"OXSessionInformation[%1%]: no member for command class %2% type %3%, dropped") %
                             remoteSessionId % static_cast<int>(command.GetCommandClass()) %
                             static_cast<int>(command.GetCommandType()),
                         300);
}

void OXSessionInformation::EndSession(std::int32_t reason) {
  // Without a session control the request to end has no effect and leaves no trace in the log.
  if (sessionControl) sessionControl->EndSession(reason);
}

std::shared_ptr<IPCHandler> OXSessionInformation::GetIPCHandler() const {
  return ipcHandler ? ipcHandler->GetSharedHandler() : nullptr;
}

std::vector<OXSessionInformationMember*> OXSessionInformation::MembersInPassOrder() const {
  // This order governs both passes and differs from creation: the statistics helper is made before
  // the stream manager but comes last here. A new member has to be entered here as well as in its
  // slot, or it is never initialised or shut down by the passes. The pointers are borrowed and
  // become invalid when a slot is refilled.
  std::vector<OXSessionInformationMember*> members = {
      carrierCommandSender.get(),
      legacyDataCmdSender.get(),
      streamedDataCmdSender.get(),
      meetingAuthenticationSender.get(),
      meetingCommandSender.get(),
      rsCommandSender.get(),
      oxCommandSender.get(),
      carrierCommandReceiver.get(),
      legacyDataCmdReceiver.get(),
      meetingAuthenticationReceiver.get(),
      meetingCommandReceiver.get(),
      rsCommandReceiver.get(),
      oxCommandReceiver.get(),
      askConfirmationWatcher.get(),
      bandwidthTest.get(),
      carrierControl.get(),
      connectionGuard.get(),
      sessionControl.get(),
      directionControl.get(),
      ipcHandler.get(),
      meetingAuthentication.get(),
      meetingInformation.get(),
      meetingRouterAuthentication.get(),
      participantManager.get(),
      pseudoRoutableCmdHandler.get(),
      sessionStatistics.get(),
      streamManager.get(),
      consoleHandler.get(),
      firstOptionalSlot.get(),
      secondOptionalSlot.get(),
      networkMetricsCollector.get(),
      statisticsHelper.get(),
  };
  // Empty slots are taken out so that callers can use every entry unchecked. Without a participant
  // manager, for example, the list is one entry shorter and the order of the rest is unchanged.
  std::erase(members, nullptr);
  return members;
}

}  // namespace oxnetwork

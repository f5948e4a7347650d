#include "network/session/OXSessionInformation.h"

#include "network/session/ISessionControl.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {

OXSessionInformation::OXSessionInformation() = default;

// Members are released in the reverse of their declaration order after the
// remote session and the packet tracer (declared after them).
OXSessionInformation::~OXSessionInformation() = default;

std::shared_ptr<OXSessionInformation> OXSessionInformation::Create() {
  std::shared_ptr<OXSessionInformation> record(new OXSessionInformation());
  record->m_self = record;
  return record;
}

void OXSessionInformation::SetRouterName(const std::wstring& name) {
  m_routerName = name.substr(0, kRouterNameMaxLength);
}

bool OXSessionInformation::IsRunning() const {
  const std::shared_ptr<oxasiolib::IRemoteSession> session = remoteSession.lock();
  if (!session || session->IsEnding()) return false;
  return session->GetCarrierByRole(kRouterCarrierRole) != nullptr;
}

std::uint32_t OXSessionInformation::GetDefaultProcessMask() const {
  if (defaultProcessTypes != 0) return defaultProcessTypes;
  return static_cast<std::uint32_t>(sessionKind);
}

// The members that serve these commands are not built yet; their slots are
// empty and the commands are skipped.
void OXSessionInformation::Process_SessionChangeMode(oxhelper::BCommand&, std::uint32_t) {}
void OXSessionInformation::Process_SessionDirectionChange(oxhelper::BCommand&) {}
void OXSessionInformation::ReceivedSessionStatistics(oxhelper::BCommand&) {}
void OXSessionInformation::ReceivedParticipantCommand17(std::uint32_t) {}
void OXSessionInformation::ReceivedRouterAuthenticationAnswer(oxhelper::BCommand&) {}
void OXSessionInformation::Received_Session_OXConsole(oxhelper::BCommand&) {}
void OXSessionInformation::ReceivedParticipantCommand28(oxhelper::BCommand&) {}
void OXSessionInformation::ReceivedParticipantCommand32(oxhelper::BCommand&) {}
void OXSessionInformation::ProcessWithOXCommandSender(const std::shared_ptr<oxhelper::BCommand>&) {}
void OXSessionInformation::ProcessWithRSCommandSender(const std::shared_ptr<oxhelper::BCommand>&) {}
void OXSessionInformation::ProcessWithMeetingCommandSender(const std::shared_ptr<oxhelper::BCommand>&) {}
void OXSessionInformation::ProcessWithMeetingAuthenticationSender(const std::shared_ptr<oxhelper::BCommand>&) {}
std::shared_ptr<IIPCHandlerRemoteSession> OXSessionInformation::LockRemoteSession() { return nullptr; }

void OXSessionInformation::EndSession(std::int32_t reason) {
  if (sessionControl) sessionControl->EndSession(reason);
}

std::shared_ptr<IPCHandler> OXSessionInformation::GetIPCHandler() const {
  return ipcHandler ? ipcHandler->GetSharedHandler() : nullptr;
}

std::vector<OXSessionInformationMember*> OXSessionInformation::MembersInPassOrder() const {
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
  std::erase(members, nullptr);
  return members;
}

}  // namespace oxnetwork

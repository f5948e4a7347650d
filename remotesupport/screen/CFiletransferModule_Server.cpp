/*
 * Adds the information exchange to the base's forwarding. Starting creates a handler, stores it
 * and then sends the device's own information; later information commands from the partner go to
 * the stored handler, and every other type takes the base's path. Handler and lock are this
 * class's own, apart from the base's receiver and its lock.
 */
#include "remotesupport/screen/CFiletransferModule_Server.h"

#include <utility>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/CGeneralSocket.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/screen/InfoCommandHandlerDesktopImplIOS.h"
#include "remotesupport/screen/MonitorInfoIOSStrategy.h"

namespace oxremotesupport {

CFiletransferModule_Server::CFiletransferModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                                       std::weak_ptr<RSModuleManager_Base> manager)
    : CFiletransferModuleBase(flagsA, flagsB, std::move(manager)) {}

CFiletransferModule_Server::~CFiletransferModule_Server() = default;

bool CFiletransferModule_Server::ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  if (command->GetCommandType() != kCommandInfo) return CFiletransferModuleBase::ProcessStreamCommand(command, session);
  // A local copy keeps this handler alive even if another start replaces it during the call.
  const std::shared_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> handler = GetInfoHandler();
  if (handler) {
    handler->ReceivedInfo(*command);
  } else {
    oxhelper::LogText(L"CFiletransferModule_Server: the partner's info command came before the module started, dropped",
                      100);
  }
  // True in both cases, so a dropped command still counts as taken.
  return true;
}

bool CFiletransferModule_Server::start(const SessionPtr& session) {
  const oxclientbase::RCAccessControl accessControl(0);
  // Without a session the handler is still made, with null connection parameters.
  std::shared_ptr<oxshared::CConnectParam> connectParam = session ? session->GetConnectParam() : nullptr;
  // The client settings are the process's (the handler takes them when given none).
  auto handler = std::make_shared<oxdesktop::InfoCommandHandlerDesktopImplIOS>(
      nullptr, accessControl, std::move(connectParam), std::make_shared<oxdesktop::MonitorInfoIOSStrategy>());
  std::shared_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> earlier;
  {
    std::lock_guard lock(m_mutex);
    // Stored before anything is sent, so that the partner's answer finds the handler. The earlier
    // one is held in a local declared outside the lock, so if this was its last reference it is
    // destroyed after unlocking.
    earlier = std::exchange(m_infoHandler, handler);
  }
  oxhelper::BCommand info;
  // When no command is created nothing is sent, yet the start counts as done and the handler stays
  // in place.
  if (!oxdesktop::InfoCommandHandlerDesktop::CreateInfoCommand(info, *handler, kInfoSendFlag)) return true;
  const std::shared_ptr<oxshared::CGeneralSocket> socket = session ? session->GetSocket() : nullptr;
  if (!socket) {
    oxhelper::LogText(L"CFiletransferModule_Server::start: no session socket, the info command is not sent", 300);
    return true;
  }
  socket->Send(info, kInfoPriority, kInfoProcessTypes);
  return true;
}

std::shared_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> CFiletransferModule_Server::GetInfoHandler() const {
  std::lock_guard lock(m_mutex);
  return m_infoHandler;
}

}  // namespace oxremotesupport

/*
 * Registers for two control commands and reports them as handled, which is all the handling they
 * get.
 */
#include "gui/services/ProxyControlCommandHandler.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"

namespace oxgui {

std::shared_ptr<ProxyControlCommandHandler> ProxyControlCommandHandler::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, ProxyDialogCallback callback) {
  auto handler = std::make_shared<ProxyControlCommandHandler>(std::move(callback));
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

ProxyControlCommandHandler::ProxyControlCommandHandler(ProxyDialogCallback callback) : m_callback(std::move(callback)) {}

bool ProxyControlCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  // Only the type is looked at; the parameters are not read. A null command has been turned away
  // above, before its type would be needed.
  return type == oxhelper::Control_ProxyDialog || type == oxhelper::Control_25;
}

void ProxyControlCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // These must be the same two types that HandleIpcCommand accepts, since one added only here
  // would arrive and be reported as not handled.
  registrations[oxhelper::kControlCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {
      oxhelper::Control_ProxyDialog, oxhelper::Control_25};
}

}  // namespace oxgui

/*
 * Registers one stateless handler for a fixed table of command types and reports each command as
 * handled without reading it.
 */
#include "ipc/DefaultIpcCommandHandler.h"

namespace oxinterprocessbase {

std::shared_ptr<DefaultIpcCommandHandler> DefaultIpcCommandHandler::Create(
    const std::shared_ptr<IIpcCommandEndpoint>& endpoint) {
  auto handler = std::make_shared<DefaultIpcCommandHandler>();
  // Registration is given the handler's own shared pointer, which does not exist yet inside the
  // constructor.
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

bool DefaultIpcCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>&) { return true; }

void DefaultIpcCommandHandler::GetCommandRegistrations(IpcCommandRegistrations& registrations) const {
  registrations[1][kPriority] = {7, 8, 14, 16, 18, 19, 25, 32, 39, 42, 54, 57, 73};
  registrations[2][kPriority] = {5, 9, 14, 15, 18, 25, 28, 29};
}

}  // namespace oxinterprocessbase

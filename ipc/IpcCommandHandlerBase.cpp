/*
 * Hands a handler's own list of command classes, priorities and types to the endpoint, one call
 * per class and priority.
 */
#include "ipc/IpcCommandHandlerBase.h"

#include "core/runtime/Logging.h"

namespace oxinterprocessbase {

void IpcCommandHandlerBase::RegisterForCommands(const std::weak_ptr<IpcCommandHandlerBase>& self,
                                                const std::shared_ptr<IIpcCommandEndpoint>& endpoint) const {
  // Held for the whole method, so the handler cannot go away between listing its commands and
  // registering them.
  const std::shared_ptr<IpcCommandHandlerBase> handler = self.lock();
  if (!endpoint || !handler) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized", 300);
    }
    return;
  }
  IpcCommandRegistrations registrations;
  handler->GetCommandRegistrations(registrations);
  for (const auto& [commandClass, byPriority] : registrations) {
    for (const auto& [priority, types] : byPriority) {
      // A class with types 1 and 2 at priority 10 and type 3 at 20 makes two calls.
      endpoint->RegisterHandlerForCommandClass(commandClass, types,
                                               IpcCommandHandlerHandle{priority, std::weak_ptr<IIpcCommandHandler>(handler)});
    }
  }
}

}  // namespace oxinterprocessbase

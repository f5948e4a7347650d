/*
 * Forwards registered session commands to a function given at creation and returns that function's
 * answer as its own.
 */
#include "app/sessions/IpcCommandDispatcher.h"

#include <utility>

namespace oxsessionmanagement {

std::shared_ptr<IpcCommandDispatcher> IpcCommandDispatcher::Create(
    Function function, int rank, const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint) {
  std::shared_ptr<IpcCommandDispatcher> dispatcher(new IpcCommandDispatcher(std::move(function), rank));
  // Registration needs the owning shared pointer, so it follows construction and cannot move into
  // the constructor.
  dispatcher->RegisterForCommands(dispatcher, endpoint);
  return dispatcher;
}

bool IpcCommandDispatcher::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  return m_function && m_function(command);
}

void IpcCommandDispatcher::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[2][m_rank].insert({21, 22});
  // Types 12, 19 and 20 are left out, so this dispatcher does not register for them.
  registrations[6][m_rank].insert({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24, 25});
  registrations[1][m_rank].insert(32);
}

}  // namespace oxsessionmanagement

/*
 * Routes session commands from the command channel to incoming sessions. A dispatcher, created
 * first, forwards by session ID; the handler covers further command types and can keep an early
 * command. There is no implementation object to call: what happens to a command is decided by the
 * routing functions and the weakly held session manager.
 */
#include "app/sessions/IpcServerCommandHandler.h"

#include "app/sessions/ISessionManager.h"
#include "app/sessions/SessionCommandRouting.h"

namespace oxsessionmanagement {

namespace {

constexpr std::uint8_t kServerControlClass = 1;
constexpr std::uint8_t kServerSessionClass = 2;
constexpr std::uint8_t kServerSessionControlType = 32;
constexpr std::uint8_t kServerEarlyType = 21;
constexpr std::uint8_t kServerControlSessionParam = 1;

}  // namespace

std::shared_ptr<IpcServerCommandHandler> IpcServerCommandHandler::Create(
    const std::weak_ptr<ISessionManager>& manager,
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint) {
  std::shared_ptr<IpcServerCommandHandler> handler(new IpcServerCommandHandler(manager));
  // The function captures a copy of the weak pointer, not the handler, so the dispatcher forms no
  // ownership cycle with the handler that stores it.
  handler->m_dispatcher = IpcCommandDispatcher::Create(
      [manager](const std::shared_ptr<oxhelper::BCommand>& command) {
        const std::optional<std::int32_t> sessionId = command ? CommandSessionId(*command) : std::nullopt;
        return sessionId && RouteToSession(manager.lock(), SessionSide::Incoming, command, *sessionId);
      },
      kDispatcherRank, endpoint);
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

void IpcServerCommandHandler::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kServerSessionClass][kRank].insert({14, 15, 21, 25, 29});
  registrations[kServerControlClass][kRank].insert(kServerSessionControlType);
}

bool IpcServerCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  if (command->GetCommandClass() == kServerControlClass) {
    if (command->GetCommandType() != kServerSessionControlType) return false;
    const auto [found, sessionId] = command->GetParamInt(kServerControlSessionParam);
    // This path takes the ID from parameter 1, whereas the dispatcher, also registered for this
    // command, uses CommandSessionId. The routing result is dropped, so even a delivered command
    // is answered false.
    if (found != 0) RouteToSession(m_manager.lock(), SessionSide::Incoming, command, sessionId);
    return false;
  }
  if (command->GetCommandClass() != kServerSessionClass) return false;
  if (command->GetCommandType() == kServerEarlyType) {
    return RouteOrKeepEarlyCommand(m_manager.lock(), SessionSide::Incoming, command);
  }
  const std::optional<std::int32_t> sessionId = CommandSessionId(*command);
  // Types 14, 15, 25 and 29 end here. They are not kept for later: without a session ID, or when
  // routing fails, the answer is false.
  return sessionId && RouteToSession(m_manager.lock(), SessionSide::Incoming, command, *sessionId);
}

}  // namespace oxsessionmanagement

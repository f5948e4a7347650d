/*
 * Routes session commands arriving over the command channel to outgoing sessions. Create sets up
 * two registered receivers: a dispatcher that forwards by session ID, and the handler itself,
 * which either calls its implementation or routes through the session manager. Both hold the
 * manager weakly and lock it for each command, so neither keeps it alive.
 */
#include "app/sessions/IpcClientCommandHandler.h"

#include "app/sessions/ISessionManager.h"
#include "app/sessions/SessionCommandRouting.h"

namespace oxsessionmanagement {

namespace {

constexpr std::uint8_t kClientControlClass = 1;
constexpr std::uint8_t kClientSessionClass = 2;
constexpr std::uint8_t kClientSessionControlType = 32;
constexpr std::uint8_t kClientControlSessionParam = 1;

}  // namespace

std::shared_ptr<IpcClientCommandHandler> IpcClientCommandHandler::Create(
    const std::weak_ptr<ISessionManager>& manager, std::shared_ptr<IIpcClientCommandHandlerImpl> implementation,
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint) {
  std::shared_ptr<IpcClientCommandHandler> handler(new IpcClientCommandHandler(manager, std::move(implementation)));
  handler->m_dispatcher = IpcCommandDispatcher::Create(
      [manager](const std::shared_ptr<oxhelper::BCommand>& command) {
        const std::optional<std::int32_t> sessionId = command ? CommandSessionId(*command) : std::nullopt;
        // Tests only that an ID is present, so an ID of 0 is still routed, while a command without
        // one gives false.
        return sessionId && RouteToSession(manager.lock(), SessionSide::Outgoing, command, *sessionId);
      },
      kDispatcherRank, endpoint);
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

void IpcClientCommandHandler::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kClientSessionClass][kRank].insert({1, 3, 16, 17, 21, 32});
  registrations[kClientControlClass][kRank].insert(kClientSessionControlType);
}

bool IpcClientCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  if (command->GetCommandClass() == kClientControlClass) {
    if (command->GetCommandType() != kClientSessionControlType) return false;
    const auto [found, sessionId] = command->GetParamInt(kClientControlSessionParam);
    if (found != 0) RouteToSession(m_manager.lock(), SessionSide::Outgoing, command, sessionId);
    return false;
  }
  if (command->GetCommandClass() != kClientSessionClass) return false;
  IIpcClientCommandHandlerImpl* implementation = m_implementation.get();
  switch (command->GetCommandType()) {
    case 1:
      // Types 1, 3, 16, 17 and 32 are answered true even without an implementation; the command
      // then counts as handled though nothing was done.
      if (implementation) implementation->HandleIncomingConnection(command);
      return true;
    case 3:
      if (implementation) implementation->HandleSessionChangeMode(command);
      return true;
    case 16:
      if (implementation) implementation->HandleOutgoingSessionUpdate(command);
      return true;
    case 17:
      if (implementation) implementation->HandleParticipantCommand(command);
      return true;
    case 32:
      if (implementation) implementation->HandleParticipantUpdate(command);
      return true;
    case 21:
      // The dispatcher registers for type 21 too, at the lower rank 1. When its routing fails, for
      // example because the session has no entry yet, this call can still keep the command.
      return RouteOrKeepEarlyCommand(m_manager.lock(), SessionSide::Outgoing, command);
    default:
      return false;
  }
}

}  // namespace oxsessionmanagement

/*
 * Finds the registered entry for a command on the incoming or outgoing side and lets it handle the
 * command. RouteToSession gives up when there is no entry, while RouteOrKeepEarlyCommand stores
 * the command in the manager's early buffer. The look-up result has three states, no entry,
 * declined and handled, and the second function relies on telling the first two apart.
 */
#include "app/sessions/SessionCommandRouting.h"

#include "app/sessions/EarlyCommandBuffer.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"

namespace oxsessionmanagement {

namespace {

constexpr std::uint8_t kRoutingSessionIdParam = 252;

// The entry's HandleCommand; nullopt when there is no entry.
std::optional<bool> RoutingHandleByEntry(ISessionManager& manager, SessionSide side,
                                  const std::shared_ptr<oxhelper::BCommand>& command, std::int32_t sessionId) {
  if (side == SessionSide::Incoming) {
    const ISessionManager::IncomingEntryPtr entry = manager.GetIncomingSession(sessionId);
    if (!entry) return std::nullopt;
    return entry->HandleCommand(command);
  }
  const ISessionManager::OutgoingEntryPtr entry = manager.GetOutgoingSession(sessionId);
  if (!entry) return std::nullopt;
  return entry->HandleCommand(command);
}

}  // namespace

std::optional<std::int32_t> CommandSessionId(const oxhelper::BCommand& command) {
  const auto [found, sessionId] = command.GetParamInt(kRoutingSessionIdParam);
  if (found == 0) return std::nullopt;
  return sessionId;
}

bool RouteToSession(const std::shared_ptr<ISessionManager>& manager, SessionSide side,
                    const std::shared_ptr<oxhelper::BCommand>& command, std::int32_t sessionId) {
  if (!manager || !command) return false;
  // A missing entry and an entry that declines both come out as false here.
  return RoutingHandleByEntry(*manager, side, command, sessionId).value_or(false);
}

bool RouteOrKeepEarlyCommand(const std::shared_ptr<ISessionManager>& manager, SessionSide side,
                             const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!manager || !command) return false;
  // A command without a session ID is looked up as session 0.
  const std::int32_t sessionId = CommandSessionId(*command).value_or(0);
  // An existing entry's answer is final: when it declines, false is returned and the command is
  // not kept.
  if (const std::optional<bool> handled = RoutingHandleByEntry(*manager, side, command, sessionId)) return *handled;
  manager->GetEarlyCommandBuffer().Store(command);
  // The session may have registered between the look-up and the store: it
  // found nothing to take then, so it gets the command now.
  if (side == SessionSide::Incoming) {
    if (const ISessionManager::IncomingEntryPtr entry = manager->GetIncomingSession(sessionId)) {
      // Take decides who delivers: if the new session has already fetched the command, nothing
      // comes back here and it is not handled twice.
      if (const auto kept = manager->GetEarlyCommandBuffer().Take(sessionId)) entry->HandleCommand(kept);
    }
  } else if (const ISessionManager::OutgoingEntryPtr entry = manager->GetOutgoingSession(sessionId)) {
    if (const auto kept = manager->GetEarlyCommandBuffer().Take(sessionId)) entry->HandleCommand(kept);
  }
  // True means that the command was kept or delivered late; the late entry's own answer is not
  // passed on.
  return true;
}

}  // namespace oxsessionmanagement

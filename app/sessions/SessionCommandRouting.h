#pragma once
// What the routing handlers of the command channel share: reading a
// command's session ID (parameter 252) and handing a per-session command to
// the registered entry of an ID, or keeping it for a session that has not
// registered yet.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/sessions/ISessionManager.h"

namespace oxsessionmanagement {

enum class SessionSide { Incoming, Outgoing };

// Parameter 252, when present.
std::optional<std::int32_t> CommandSessionId(const oxhelper::BCommand& command);

// The entry's answer; false without a manager or an entry.
bool RouteToSession(const std::shared_ptr<ISessionManager>& manager, SessionSide side,
                    const std::shared_ptr<oxhelper::BCommand>& command, std::int32_t sessionId);

// A command that may come before its session (class 2, type 21): to the
// entry of its ID when there is one (its answer), else kept in the manager's
// early buffer (true). An entry registered while the command was being kept
// still gets it, once.
bool RouteOrKeepEarlyCommand(const std::shared_ptr<ISessionManager>& manager, SessionSide side,
                             const std::shared_ptr<oxhelper::BCommand>& command);

}  // namespace oxsessionmanagement

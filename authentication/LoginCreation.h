#pragma once
// The two ways the application's own handlers start a login of an incoming
// connection besides the GUI endpoint's maker: the session manager's accepting
// login, and the client handler's refusing one. Each checks the registry
// first; the login registers itself before its thread starts and is
// cancelled at once when the registry refuses it.

#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/LoginCollaborators.h"
#include "core/commands/BCommand.h"

namespace oxshared {

class CLoginServer;
class IIncomingLoginOwner;
class LoginManager;
class LoginServerDenyIncomingConnection;

// Whether the session manager already holds a session under the ID.
using HasSessionQuery = std::function<bool(std::int32_t sessionId)>;

// Logs the session ID (parameter 252), then goes on only with a registry that
// is not stopped, a command whose parameter 14 is true, no login and no
// session under the ID. Empty when it made none.
std::shared_ptr<CLoginServer> CreateIncomingLogin(const std::shared_ptr<oxhelper::BCommand>& command,
                                                  const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                  const HasSessionQuery& hasSession,
                                                  const std::shared_ptr<LoginManager>& registry,
                                                  const LoginCollaborators& collaborators = {});

// The same registry checks, without the parameter-14 condition.
std::shared_ptr<LoginServerDenyIncomingConnection> CreateRefusingLogin(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                       const std::shared_ptr<LoginManager>& registry,
                                                                       const LoginCollaborators& collaborators = {});

}  // namespace oxshared

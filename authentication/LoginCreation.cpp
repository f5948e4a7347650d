/*
 * Creates and starts the login for an incoming connection, either an accepting or a refusing one,
 * and gives back nothing when it may not run. Both paths test the registry first, hand it to the
 * new login and then call ConnectionIncoming, whose false also means no login.
 */
#include "authentication/LoginCreation.h"

#include <boost/format.hpp>

#include "authentication/CLoginServer.h"
#include "authentication/LoginManager.h"
#include "authentication/LoginServerDenyIncomingConnection.h"
#include "core/runtime/Logging.h"

namespace oxshared {
namespace {

// An early test only: two threads may both pass it for session 7, and the registration in
// ConnectionIncoming then decides. The order matters, as the pointers are tested before the
// registry is asked.
bool RegistryAllows(const std::shared_ptr<oxhelper::BCommand>& command, const std::shared_ptr<LoginManager>& registry,
                    std::int32_t sessionId) {
  return registry && command && !registry->IsStopped() && !registry->FindLogin(sessionId);
}

}  // namespace

std::shared_ptr<CLoginServer> CreateIncomingLogin(const std::shared_ptr<oxhelper::BCommand>& command,
                                                  const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                  const HasSessionQuery& hasSession,
                                                  const std::shared_ptr<LoginManager>& registry,
                                                  const LoginCollaborators& collaborators) {
  // A null command counts as session 0 here, so the line can be logged before the check turns the
  // command down.
  const std::int32_t sessionId = command ? command->GetParamInt(252).second : 0;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"Connection incoming, sessionID = %1%") % sessionId, 100);
  }
  // RegistryAllows must stand first: it rejects a null command before parameter 14 is read from
  // it.
  if (!RegistryAllows(command, registry, sessionId) || !command->GetParamBool(14).second) return nullptr;
  // An empty query counts as no session.
  if (hasSession && hasSession(sessionId)) return nullptr;
  std::shared_ptr<CLoginServer> login = CLoginServer::Create(owner, nullptr, collaborators);
  // Must come before ConnectionIncoming, which registers the login as it starts.
  login->SetRegistry(registry);
  // Registered as it starts; one the registry refuses is cancelled at once.
  if (!login->ConnectionIncoming(command, sessionId)) return nullptr;
  return login;
}

std::shared_ptr<LoginServerDenyIncomingConnection> CreateRefusingLogin(const std::shared_ptr<oxhelper::BCommand>& command,
                                                                       const std::shared_ptr<LoginManager>& registry,
                                                                       const LoginCollaborators& collaborators) {
  const std::int32_t sessionId = command ? command->GetParamInt(252).second : 0;
  // A running login of the session stops this one, but an existing session does not, as none is
  // asked for.
  if (!RegistryAllows(command, registry, sessionId)) return nullptr;
  std::shared_ptr<LoginServerDenyIncomingConnection> login = LoginServerDenyIncomingConnection::Create({}, collaborators);
  login->SetRegistry(registry);
  // Registered as it starts; one the registry refuses is cancelled at once.
  if (!login->ConnectionIncoming(command, sessionId)) return nullptr;
  return login;
}

}  // namespace oxshared

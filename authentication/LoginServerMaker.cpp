/*
 * Creates a CLoginServer for each incoming command, equips it with the collaborators and registry
 * held here, and returns it only if ConnectionIncoming succeeded.
 */
#include "authentication/LoginServerMaker.h"

#include <utility>

#include "authentication/CLoginServer.h"
#include "authentication/LoginManager.h"

namespace oxshared {

LoginServerMaker::LoginServerMaker(LoginCollaborators collaborators, std::shared_ptr<LoginManager> registry)
    : m_collaborators(std::move(collaborators)),
      m_registry(registry ? std::move(registry) : LoginManager::GetInstance()) {}

std::shared_ptr<ILoginRegistryEntry> LoginServerMaker::Start(const std::shared_ptr<oxhelper::BCommand>& command,
                                                             std::int32_t sessionId,
                                                             std::int32_t concurrentSessionState,
                                                             const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                             const std::shared_ptr<IRemoteSupportAccessFunctions>& access) {
  std::shared_ptr<CLoginServer> login = CLoginServer::Create(owner, access, m_collaborators);
  // Both setters must run before ConnectionIncoming, which registers the login and starts its
  // thread; values set afterwards would come too late for that.
  login->SetConcurrentSessionState(concurrentSessionState);
  login->SetRegistry(m_registry);
  // On false the local pointer is dropped, so a non-null result stands for a login that was
  // started.
  if (!login->ConnectionIncoming(command, sessionId)) return nullptr;
  return login;
}

}  // namespace oxshared

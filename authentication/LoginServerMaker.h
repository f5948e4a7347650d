#pragma once
// The GUI endpoint's maker of incoming logins: a CLoginServer for the
// session, with the concurrent-session state and the access functions it is
// given, started with the incoming-connection command. The login registers
// itself before its thread starts and removes itself when the thread ends;
// one the registry refuses is cancelled at once, and the maker gives none.

#include <memory>

#include "authentication/IIncomingLoginMaker.h"
#include "authentication/LoginCollaborators.h"

namespace oxshared {

class LoginManager;

class LoginServerMaker : public IIncomingLoginMaker {
 public:
  // The registry defaults to the process's (LoginManager::GetInstance).
  explicit LoginServerMaker(LoginCollaborators collaborators = {}, std::shared_ptr<LoginManager> registry = nullptr);

  // Empty when the command could not start a login.
  std::shared_ptr<ILoginRegistryEntry> Start(const std::shared_ptr<oxhelper::BCommand>& command,
                                             std::int32_t sessionId, std::int32_t concurrentSessionState,
                                             const std::weak_ptr<IIncomingLoginOwner>& owner,
                                             const std::shared_ptr<IRemoteSupportAccessFunctions>& access) override;

 private:
  const LoginCollaborators m_collaborators;
  const std::shared_ptr<LoginManager> m_registry;
};

}  // namespace oxshared

#pragma once
// The client side's handling on this device: an incoming connection that
// waits for its login is refused by a login of its own (when the registry
// of logins runs and no login runs for the session).

#include <memory>

#include "app/sessions/IpcClientCommandHandlerImpl.h"

namespace oxshared {
class LoginManager;
}

namespace oxsessionmanagement {

class IpcClientCommandHandlerImplIOS : public IpcClientCommandHandlerImpl {
 public:
  // The registry of logins; none: the process's.
  IpcClientCommandHandlerImplIOS(const std::weak_ptr<ISessionManager>& manager,
                                 const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
                                 const std::weak_ptr<oxshared::INetworkSideChannel>& channel,
                                 std::shared_ptr<oxshared::LoginManager> logins = nullptr)
      : IpcClientCommandHandlerImpl(manager, factories, channel), m_logins(std::move(logins)) {}

  void HandleIncomingConnection(const CommandPtr& command) override;

 private:
  const std::shared_ptr<oxshared::LoginManager> m_logins;
};

}  // namespace oxsessionmanagement

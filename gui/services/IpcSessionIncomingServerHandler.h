#pragma once
// Starts and ends the logins of incoming connections that the network side
// announces: session command 1 starts the login of its session (parameter
// 252) through the login maker, with access functions from the owner (the
// application's session manager), and registers it; session command 4 ends
// the login of its session. Both are reported handled whatever the outcome.
//
// A login is started only when the registry would take it: not after the
// registry stopped, and not while a login of the session runs (two logins
// would read one pseudo socket). The maker registers it before its thread
// starts; one that the registry still refuses (a stop came in between) is
// cancelled at once.

#include <cstdint>
#include <memory>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxshared {
class IIncomingLoginMaker;
class IIncomingLoginOwner;
class LoginManager;
}  // namespace oxshared

namespace oxgui {

class IpcSessionIncomingServerHandler : public oxinterprocessbase::IpcCommandHandlerBase {
 public:
  // Makes the handler and registers it with the endpoint. The registry is the
  // process's login registry unless another is given.
  static std::shared_ptr<IpcSessionIncomingServerHandler> Create(
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
      std::weak_ptr<oxshared::IIncomingLoginOwner> owner, std::shared_ptr<oxshared::IIncomingLoginMaker> maker,
      std::shared_ptr<oxshared::LoginManager> registry = nullptr);

  IpcSessionIncomingServerHandler(std::weak_ptr<oxshared::IIncomingLoginOwner> owner,
                                  std::shared_ptr<oxshared::IIncomingLoginMaker> maker,
                                  std::shared_ptr<oxshared::LoginManager> registry);

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 2: 1, 4.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

 private:
  void StartIncomingLogin(const std::shared_ptr<oxhelper::BCommand>& command);
  void StopIncomingLogin(const oxhelper::BCommand& command);

  const std::weak_ptr<oxshared::IIncomingLoginOwner> m_owner;
  const std::shared_ptr<oxshared::IIncomingLoginMaker> m_maker;
  const std::shared_ptr<oxshared::LoginManager> m_registry;
};

}  // namespace oxgui

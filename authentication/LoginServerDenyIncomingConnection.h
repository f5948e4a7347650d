#pragma once
// The login that refuses every incoming connection: banner, the device's
// session information for a partner that reads it, then the login result 1.
// No admission checks, no authentication, no statistics.

#include <memory>

#include "authentication/LoginServerBase.h"

namespace oxshared {

class LoginServerDenyIncomingConnection : public LoginServerBase {
 public:
  static std::shared_ptr<LoginServerDenyIncomingConnection> Create(const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                                   const LoginCollaborators& collaborators = {});
  void runServer() override;

 private:
  using LoginServerBase::LoginServerBase;
};

}  // namespace oxshared

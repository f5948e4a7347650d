#pragma once
// The older contract of an authentication method: each step answers a result
// and at most one command to send.

#include <functional>
#include <memory>

#include "authentication/AuthenticateRetStruct.h"
#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class IAuthenticationMethod {
 public:
  using Command = IAuthenticationMethodNew::Command;
  using Callback = std::function<void(AuthenticateRetVal value, std::shared_ptr<oxhelper::BCommand> command)>;

  IAuthenticationMethod() = default;
  IAuthenticationMethod(const IAuthenticationMethod&) = delete;
  IAuthenticationMethod& operator=(const IAuthenticationMethod&) = delete;
  virtual ~IAuthenticationMethod() = default;

  virtual void NextStep(Command command, Callback callback) = 0;
};

}  // namespace oxauthentication

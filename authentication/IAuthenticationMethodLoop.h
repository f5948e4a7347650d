#pragma once
// One attempt of the authentication loop: a method whose final answer also
// tells the loop how to go on.

#include <functional>
#include <memory>

#include "authentication/AuthenticateRetStruct.h"
#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class IAuthenticationMethodLoop {
 public:
  struct LoopData {
    // A denial ends the loop even when attempts remain.
    bool noRetry = false;
    // The retry information of the next challenge.
    AddRetryInfoType retryInfoType = 0;
  };
  using Command = IAuthenticationMethodNew::Command;
  using Callback = std::function<void(AuthenticateRetStructPtr result, LoopData loopData)>;

  IAuthenticationMethodLoop() = default;
  IAuthenticationMethodLoop(const IAuthenticationMethodLoop&) = delete;
  IAuthenticationMethodLoop& operator=(const IAuthenticationMethodLoop&) = delete;
  virtual ~IAuthenticationMethodLoop() = default;

  virtual void NextStep(Command command, Callback callback) = 0;
};

}  // namespace oxauthentication

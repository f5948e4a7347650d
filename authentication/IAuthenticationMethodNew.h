#pragma once
// An accepting-side authentication method: it takes the partner's
// authentication commands one at a time and answers each step through the
// callback, exactly once per NextStep, possibly later and on another thread.
//
// The driver calls NextStep first with an empty command; while the answer is
// Continue it sends the answer's commands and calls NextStep with the
// partner's next command. It calls NextStep again only after the previous
// callback. Methods are owned through shared pointers; a method never touches
// its members after calling its callback (the owner may drop it in that call).

#include <functional>
#include <memory>

#include "authentication/AuthenticateRetStruct.h"
#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

class IAuthenticationMethodNew {
 public:
  using Command = std::shared_ptr<const oxhelper::BCommand>;
  using Callback = std::function<void(AuthenticateRetStructPtr result)>;

  IAuthenticationMethodNew() = default;
  IAuthenticationMethodNew(const IAuthenticationMethodNew&) = delete;
  IAuthenticationMethodNew& operator=(const IAuthenticationMethodNew&) = delete;
  virtual ~IAuthenticationMethodNew() = default;

  virtual void NextStep(Command command, Callback callback) = 0;
};

// A new method per call, and one per call for a challenge nonce.
using MethodFactory = std::function<std::shared_ptr<IAuthenticationMethodNew>()>;
using NonceMethodFactory = std::function<std::shared_ptr<IAuthenticationMethodNew>(const oxhelper::CByteArrayWrapper& nonce)>;

}  // namespace oxauthentication

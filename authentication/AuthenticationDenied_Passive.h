#pragma once
// A method that denies at once and sends nothing.

#include <memory>

#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class AuthenticationDenied_Passive : public IAuthenticationMethodNew {
 public:
  static MethodFactory CreateFactory();
  void NextStep(Command command, Callback callback) override;
};

}  // namespace oxauthentication

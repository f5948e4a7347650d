/*
 * Accepts without looking at the command: NextStep invokes the callback before it returns, so the
 * caller must be ready for that.
 */
#include "authentication/AuthenticationAccepted_Passive.h"

namespace oxauthentication {

MethodFactory AuthenticationAccepted_Passive::CreateFactory() {
  return []() -> std::shared_ptr<IAuthenticationMethodNew> { return std::make_shared<AuthenticationAccepted_Passive>(); };
}

void AuthenticationAccepted_Passive::NextStep(Command, Callback callback) {
  callback(MakeResult(AuthenticateRetVal::Accepted));
}

}  // namespace oxauthentication

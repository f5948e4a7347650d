/*
 * Answers Denied through the callback before NextStep returns; the command is ignored and no state
 * is kept, so repeated calls give the same result.
 */
#include "authentication/AuthenticationDenied_Passive.h"

namespace oxauthentication {

MethodFactory AuthenticationDenied_Passive::CreateFactory() {
  return []() -> std::shared_ptr<IAuthenticationMethodNew> { return std::make_shared<AuthenticationDenied_Passive>(); };
}

void AuthenticationDenied_Passive::NextStep(Command, Callback callback) { callback(MakeResult(AuthenticateRetVal::Denied)); }

}  // namespace oxauthentication

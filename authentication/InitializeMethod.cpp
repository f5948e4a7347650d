/*
 * Starts an authentication method with an empty step and feeds it the given command only if that
 * step answers Continue; any other result goes straight to the caller's callback.
 */
#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

void InitializeMethod(const std::shared_ptr<IAuthenticationMethodNew>& method, IAuthenticationMethodNew::Command command,
                      IAuthenticationMethodNew::Callback callback) {
  method->NextStep(nullptr, [weakMethod = std::weak_ptr<IAuthenticationMethodNew>(method), command = std::move(command),
                             callback = std::move(callback)](AuthenticateRetStructPtr result) {
    // Held weakly, so the pending step does not keep its own method alive; a method gone by then
    // ends the chain without calling the callback.
    const std::shared_ptr<IAuthenticationMethodNew> method = weakMethod.lock();
    if (!method) return;
    if (result->value == AuthenticateRetVal::Continue) {
      method->NextStep(command, callback);
    } else {
      callback(std::move(result));
    }
  });
}

}  // namespace oxauthentication

#pragma once
// Nearby access (type 8): a partner on the local network presents the shared
// secret in its authentication data (parameter 27: a serialised command of
// class 16, type 7 with 1 = the request state, non-zero, and 2 = the secret as
// a wide text); when it matches the configured secret, the user is asked.
// Every refusal carries reason 4; only a failed question is an error.

#include <memory>
#include <string>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IUserConfirmationHandler.h"

namespace oxauthentication {

class AuthenticationNearby_Passive : public IAuthenticationMethodNew {
 public:
  static MethodFactory CreateFactory(const std::wstring& sharedSecret,
                                     std::shared_ptr<IUserConfirmationHandler> confirmationHandler);

  AuthenticationNearby_Passive(std::wstring sharedSecret, std::shared_ptr<IUserConfirmationHandler> confirmationHandler);

  void NextStep(Command command, Callback callback) override;

 private:
  // The line of the refusal, or null when the secret matches.
  const wchar_t* Check(const oxhelper::BCommand& command) const;

  std::wstring m_sharedSecret;
  std::shared_ptr<IUserConfirmationHandler> m_confirmationHandler;
};

}  // namespace oxauthentication

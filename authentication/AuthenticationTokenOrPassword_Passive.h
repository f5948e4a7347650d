#pragma once
// The authentication of types 1, 2, 4 and 5: the token methods first; when
// they refuse the partner's command (an error or a denial), the password
// login takes the same command and its answers stand instead.

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

class AuthenticationTokenOrPassword_Passive : public IAuthenticationMethodNew,
                                              public std::enable_shared_from_this<AuthenticationTokenOrPassword_Passive> {
 public:
  static NonceMethodFactory CreateFactory(NonceMethodFactory tokenFactory, MethodFactory passwordFactory);

  AuthenticationTokenOrPassword_Passive(NonceMethodFactory tokenFactory, MethodFactory passwordFactory,
                                        const oxhelper::CByteArrayWrapper& nonce);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kFinished = 0, kInitial = 1, kTokenRunning = 2, kPasswordRunning = 3 };

  // Makes the inner method of the current state; false (and the step
  // answered Error) when there is none.
  bool CreateInner(const Callback& callback);
  void InitAuthenticationMethod(Command command, Callback callback);
  void RunAuthenticationMethod(Command command, Callback callback);
  // The inner method's answer to `command`.
  void InnerAnswered(AuthenticateRetStructPtr result, Command command, Callback callback);
  Callback Answer(Command command, Callback callback);

  NonceMethodFactory m_tokenFactory;
  MethodFactory m_passwordFactory;
  oxhelper::CByteArrayWrapper m_nonce;
  State m_state = kInitial;
  std::shared_ptr<IAuthenticationMethodNew> m_inner;
};

}  // namespace oxauthentication

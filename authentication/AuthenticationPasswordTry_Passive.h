#pragma once
// One password tried by the SRP exchange: its first answer is preceded by the
// password-try message (23 = 1, 24 = the device's SRP identifier), so that
// the partner knows a new password try begins. States: 0 not started,
// 1 started, 2 finished; every change of state is checked.

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class AuthenticationPasswordTry_Passive : public IAuthenticationMethodNew,
                                          public std::enable_shared_from_this<AuthenticationPasswordTry_Passive> {
 public:
  // srpFactory: CAuthenticationSRP_Passive::CreateFactory().
  static VerifierMethodFactory CreateFactory(VerifierMethodFactory srpFactory, const std::wstring& identifier);

  AuthenticationPasswordTry_Passive(std::shared_ptr<IAuthenticationMethodNew> srp, std::wstring identifier);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kNotStarted = 0, kStarted = 1, kFinished = 2 };

  void Start(Command command, Callback callback);
  void Progress(Command command, Callback callback);
  void ChangeState(State next);

  std::shared_ptr<IAuthenticationMethodNew> m_srp;
  std::wstring m_identifier;
  State m_state = kNotStarted;
};

}  // namespace oxauthentication

#pragma once
// Chooses the password the partner must prove and runs its method: a control
// password (parameter 13) against the fixed passwords; else, for a password
// answer (parameter 1), the predefined password when there is one, else the
// dynamic password, else the fixed passwords. A wrong dynamic password is
// tried against every fixed password before the attempt counts as denied.
//
// Kinds (statistics value, log word): 1 "control password", 2 "predefined
// password", 3 "dynamic password", 4 "fixed password".

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IPasswordAccess.h"

namespace oxauthentication {

class AuthenticationPasswordLogin_Passive : public IAuthenticationMethodNew,
                                            public std::enable_shared_from_this<AuthenticationPasswordLogin_Passive> {
 public:
  static MethodFactory CreateFactory(VerifierMethodFactory predefinedFactory, VerifierMethodFactory dynamicFactory,
                                     VerifierListMethodFactory fixedListFactory, VerifierListMethodFactory controlFactory,
                                     std::shared_ptr<const IPasswordAccess> passwordAccess,
                                     std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  AuthenticationPasswordLogin_Passive(VerifierMethodFactory predefinedFactory, VerifierMethodFactory dynamicFactory,
                                      VerifierListMethodFactory fixedListFactory, VerifierListMethodFactory controlFactory,
                                      std::shared_ptr<const IPasswordAccess> passwordAccess,
                                      std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t {
    kFinished = 0,
    kInitial = 1,
    kControlPassword = 2,
    kPredefinedPassword = 3,
    kDynamicPassword = 4,
    kFixedPasswords = 5,
  };

  void Initialize(Command command, Callback callback);
  // Enters the state, reports its kind and makes its method; false (and the
  // step answered Error) when there is none.
  bool Enter(State state, const std::optional<SRPPasswordVerifier>& verifier, const Callback& callback);
  void StartFixedPasswords(Callback callback);
  void RunAuthenticationMethod(Command command, Callback callback);
  Callback Answer(Callback callback);
  void InnerAnswered(AuthenticateRetStructPtr result, Callback callback);

  VerifierMethodFactory m_predefinedFactory;
  VerifierMethodFactory m_dynamicFactory;
  VerifierListMethodFactory m_fixedListFactory;
  VerifierListMethodFactory m_controlFactory;
  std::shared_ptr<const IPasswordAccess> m_passwordAccess;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
  State m_state = kInitial;
  std::shared_ptr<IAuthenticationMethodNew> m_inner;
};

}  // namespace oxauthentication

#pragma once
// The authentication of an instant-support session: the primary method (the
// SRP check of the instant-support password) and, when that accepts and a
// secondary method is given, the secondary one (the user's confirmation),
// whose answer then stands for both.

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class AuthenticationInstantSupport_Passive : public IAuthenticationMethodNew,
                                             public std::enable_shared_from_this<AuthenticationInstantSupport_Passive> {
 public:
  // An empty secondary factory means none.
  static MethodFactory CreateFactory(MethodFactory primaryFactory, MethodFactory secondaryFactory);

  AuthenticationInstantSupport_Passive(MethodFactory primaryFactory, MethodFactory secondaryFactory);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kFinished = 0, kInitial = 1, kPrimaryRunning = 2, kSecondaryRunning = 3 };

  // Makes the inner method and runs it with an empty command.
  void Start(const MethodFactory& factory, Callback callback);
  void RunAuthenticationMethod(Command command, Callback callback);
  void InnerAnswered(AuthenticateRetStructPtr result, Callback callback);

  MethodFactory m_primaryFactory;
  MethodFactory m_secondaryFactory;
  State m_state = kInitial;
  std::shared_ptr<IAuthenticationMethodNew> m_inner;
};

}  // namespace oxauthentication

#pragma once
// The token methods of one attempt: a command with the reconnect-token digest
// (16) tries the reconnect token first, one with the login-token digest (18)
// then the login token; a command with neither is denied without any token
// being read.

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodNew.h"

namespace oxauthentication {

class AuthenticationTokens_Passive : public IAuthenticationMethodNew,
                                     public std::enable_shared_from_this<AuthenticationTokens_Passive> {
 public:
  // Both factories take the nonce; the result does too and binds it.
  static NonceMethodFactory CreateFactory(NonceMethodFactory loginTokenFactory, NonceMethodFactory reconnectTokenFactory,
                                          std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  AuthenticationTokens_Passive(MethodFactory loginTokenFactory, MethodFactory reconnectTokenFactory,
                               std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kInitial = 0, kWaitingForCommand = 1, kFinished = 2 };

  void RunAuthentication(Command command, Callback callback);
  // Starts the method with an empty command, then gives it the command.
  void RunAfterInit(const MethodFactory& factory, Command command, Callback callback);
  void Denied(const Callback& callback);

  MethodFactory m_loginTokenFactory;
  MethodFactory m_reconnectTokenFactory;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
  State m_state = kInitial;
  std::shared_ptr<IAuthenticationMethodNew> m_method;  // the token method running
};

}  // namespace oxauthentication

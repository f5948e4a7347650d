/*
 * Tries a token method first and, when that answers Denied or Error, gives the same command to a
 * password method, so the partner does not see the token's failure. The state tells which of the
 * two m_inner holds. Answers come back through the callback built by Answer to InnerAnswered,
 * which switches methods, finishes or passes the result on. Objects must be owned by a shared_ptr,
 * and answers arriving after their destruction are dropped.
 */
#include "authentication/AuthenticationTokenOrPassword_Passive.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

NonceMethodFactory AuthenticationTokenOrPassword_Passive::CreateFactory(NonceMethodFactory tokenFactory,
                                                                        MethodFactory passwordFactory) {
  return [tokenFactory = std::move(tokenFactory), passwordFactory = std::move(passwordFactory)](
             const oxhelper::CByteArrayWrapper& nonce) -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationTokenOrPassword_Passive>(tokenFactory, passwordFactory, nonce);
  };
}

AuthenticationTokenOrPassword_Passive::AuthenticationTokenOrPassword_Passive(NonceMethodFactory tokenFactory,
                                                                             MethodFactory passwordFactory,
                                                                             const oxhelper::CByteArrayWrapper& nonce)
    : m_tokenFactory(std::move(tokenFactory)), m_passwordFactory(std::move(passwordFactory)), m_nonce(nonce) {}

void AuthenticationTokenOrPassword_Passive::NextStep(Command command, Callback callback) {
  const std::shared_ptr<AuthenticationTokenOrPassword_Passive> self = shared_from_this();
  switch (m_state) {
    case kInitial:
      if (!command) {
        // The token method is not created yet; that waits for the first real command.
        callback(MakeResult(AuthenticateRetVal::Continue));
        return;
      }
      // Set first, because CreateInner picks the factory by the state.
      m_state = kTokenRunning;
      InitAuthenticationMethod(std::move(command), std::move(callback));
      return;
    case kTokenRunning:
    case kPasswordRunning:
      RunAuthenticationMethod(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  callback(MakeResult(AuthenticateRetVal::Denied));
}

// On false the callback has already been run with Error and the state is final, so the caller must
// just return. This also holds for a missing token method: the password is not tried then.
bool AuthenticationTokenOrPassword_Passive::CreateInner(const Callback& callback) {
  if (m_state == kTokenRunning) {
    m_inner = m_tokenFactory ? m_tokenFactory(m_nonce) : nullptr;
  } else {
    m_inner = m_passwordFactory ? m_passwordFactory() : nullptr;
  }
  if (m_inner) return true;
  oxhelper::LogText(L"AuthenticationTokenOrPassword_Passive::InitAuthenticationMethod: no method to run", 300);
  m_state = kFinished;
  callback(MakeResult(AuthenticateRetVal::Error));
  return false;
}

AuthenticationTokenOrPassword_Passive::Callback AuthenticationTokenOrPassword_Passive::Answer(Command command,
                                                                                             Callback callback) {
  // The command is stored with the answer so that it can be replayed to the password method if the
  // token fails.
  return [weak = weak_from_this(), command = std::move(command), callback = std::move(callback)](
             AuthenticateRetStructPtr result) {
    if (const std::shared_ptr<AuthenticationTokenOrPassword_Passive> self = weak.lock()) {
      self->InnerAnswered(std::move(result), command, callback);
    }
  };
}

void AuthenticationTokenOrPassword_Passive::InitAuthenticationMethod(Command command, Callback callback) {
  if (!CreateInner(callback)) return;
  // Held while it runs: its answer may replace or drop m_inner.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  InitializeMethod(inner, command, Answer(command, std::move(callback)));
}

void AuthenticationTokenOrPassword_Passive::RunAuthenticationMethod(Command command, Callback callback) {
  // Held for the same reason as above: a final answer resets m_inner while this call may still be
  // running.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  inner->NextStep(command, Answer(command, std::move(callback)));
}

void AuthenticationTokenOrPassword_Passive::InnerAnswered(AuthenticateRetStructPtr result, Command command,
                                                          Callback callback) {
  // Only the token's failure leads on. Token Denied, then password Denied: the first switches the
  // method, the second finds kPasswordRunning and is reported as final.
  if (m_state == kTokenRunning &&
      (result->value == AuthenticateRetVal::Error || result->value == AuthenticateRetVal::Denied)) {
    // Must change before the restart: CreateInner would otherwise build the token method again,
    // and its repeated denial would come back here without end.
    m_state = kPasswordRunning;
    InitAuthenticationMethod(std::move(command), std::move(callback));
    return;
  }
  // After a final result further commands are denied by NextStep without a method; Continue leaves
  // the state and the method in place for the next command.
  if (result->value != AuthenticateRetVal::Continue) {
    m_state = kFinished;
    m_inner.reset();
  }
  callback(std::move(result));
}

}  // namespace oxauthentication

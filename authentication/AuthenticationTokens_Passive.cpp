/*
 * Runs up to two inner token methods for one partner and answers with one verdict. The first
 * NextStep has to come without a command and is answered Continue; the second brings the partner's
 * command and finishes the object, so a further step is denied. RunAuthentication orders the
 * methods by wrapping the login token's start in the callback given to the reconnect token, and
 * RunAfterInit takes a method through its own two steps. The callbacks hold this object weakly: if
 * its owner lets it go before an inner method answers, the caller's callback is not called.
 */
#include "authentication/AuthenticationTokens_Passive.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kReconnectDigestParam = 16;
constexpr std::uint8_t kLoginDigestParam = 18;
constexpr std::int32_t kPasswordKindToken = 0;

// An empty factory stays empty, so that RunAfterInit can still tell that the method is missing and
// deny. The nonce is captured by value because the result outlives the reference passed in.
MethodFactory Bind(NonceMethodFactory factory, const oxhelper::CByteArrayWrapper& nonce) {
  if (!factory) return {};
  return [factory = std::move(factory), nonce] { return factory(nonce); };
}

}  // namespace

NonceMethodFactory AuthenticationTokens_Passive::CreateFactory(NonceMethodFactory loginTokenFactory,
                                                               NonceMethodFactory reconnectTokenFactory,
                                                               std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  return [loginTokenFactory = std::move(loginTokenFactory), reconnectTokenFactory = std::move(reconnectTokenFactory),
          statistics = std::move(statistics)](const oxhelper::CByteArrayWrapper& nonce)
             -> std::shared_ptr<IAuthenticationMethodNew> {
    // Bind gets copies of the captured factories, which leaves them intact for the next attempt
    // made by the same factory.
    return std::make_shared<AuthenticationTokens_Passive>(Bind(loginTokenFactory, nonce), Bind(reconnectTokenFactory, nonce),
                                                          statistics);
  };
}

AuthenticationTokens_Passive::AuthenticationTokens_Passive(MethodFactory loginTokenFactory,
                                                           MethodFactory reconnectTokenFactory,
                                                           std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics)
    : m_loginTokenFactory(std::move(loginTokenFactory)),
      m_reconnectTokenFactory(std::move(reconnectTokenFactory)),
      m_statistics(std::move(statistics)) {}

void AuthenticationTokens_Passive::NextStep(Command command, Callback callback) {
  // Keeps the object alive through the step, since the callback may drop the owner's last
  // reference. This requires the object to be owned by a shared_ptr.
  const std::shared_ptr<AuthenticationTokens_Passive> self = shared_from_this();
  switch (m_state) {
    case kInitial:
      m_statistics->SetPasswordKind(kPasswordKindToken);
      if (command) {
        oxhelper::LogText(L"AuthenticationTokens_Passive::Initialize: Init called with BCommand", 300);
        break;
      }
      // The state moves on before the callback runs, because the callback may call NextStep again
      // at once.
      m_state = kWaitingForCommand;
      callback(MakeResult(AuthenticateRetVal::Continue));
      return;
    case kWaitingForCommand:
      RunAuthentication(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  Denied(callback);
}

void AuthenticationTokens_Passive::Denied(const Callback& callback) {
  m_state = kFinished;
  oxhelper::LogText(L"AuthenticationTokens_Passive::Denied: Denied call, invalid call.", 300);
  callback(MakeResult(AuthenticateRetVal::Denied));
}

void AuthenticationTokens_Passive::RunAuthentication(Command command, Callback callback) {
  m_state = kFinished;
  const bool hasLoginDigest = command && command->HasParam(kLoginDigestParam);
  const bool hasReconnectDigest = command && command->HasParam(kReconnectDigestParam);
  Callback answer = callback;
  if (hasLoginDigest) {
    // Whatever the reconnect token answered but acceptance, the login token is tried next.
    answer = [weak = weak_from_this(), command, callback](AuthenticateRetStructPtr result) {
      const std::shared_ptr<AuthenticationTokens_Passive> self = weak.lock();
      if (!self) return;
      if (result->value == AuthenticateRetVal::Accepted) {
        callback(std::move(result));
        return;
      }
      self->RunAfterInit(self->m_loginTokenFactory, command, callback);
    };
  }
  if (hasReconnectDigest) {
    RunAfterInit(m_reconnectTokenFactory, std::move(command), std::move(answer));
  } else {
    // Without a reconnect digest a made-up denial enters the chain. With parameter 18 present,
    // answer is the wrapper above and goes on to the login token; with neither parameter, it is
    // the caller's callback and the denial is final.
    answer(MakeResult(AuthenticateRetVal::Denied));
  }
}

void AuthenticationTokens_Passive::RunAfterInit(const MethodFactory& factory, Command command, Callback callback) {
  m_method = factory ? factory() : nullptr;
  if (!m_method) {
    callback(MakeResult(AuthenticateRetVal::Denied));
    return;
  }
  // Held while it runs: the login token replaces m_method from inside the reconnect token's answer.
  const std::shared_ptr<IAuthenticationMethodNew> method = m_method;
  // The method is captured weakly because it may store this callback, and a strong reference would
  // then keep it alive forever; m_method is what holds it between the two steps. An answer other
  // than Continue to the empty command is final, and the partner's command is then not handed
  // over.
  method->NextStep(nullptr, [weak = weak_from_this(), weakMethod = std::weak_ptr<IAuthenticationMethodNew>(method),
                             command, callback](AuthenticateRetStructPtr result) {
    const std::shared_ptr<AuthenticationTokens_Passive> self = weak.lock();
    const std::shared_ptr<IAuthenticationMethodNew> method = weakMethod.lock();
    if (!self || !method) return;
    if (result->value == AuthenticateRetVal::Continue) {
      method->NextStep(command, callback);
    } else {
      callback(std::move(result));
    }
  });
}

}  // namespace oxauthentication

#pragma once
// Wraps another method: when that method accepts, the acceptance is held
// back and the user is shown a connection warning. Confirmed (3): the result
// callback hears 0 and the held acceptance answers. Refused (1 or 2): the
// result callback hears the same value and the refusal factory's result
// answers. Above 3: a refusal without a report. Not answered (0): an error.
// Any other answer of the wrapped method passes unchanged, without a question.

#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IUserConfirmationHandler.h"

namespace oxauthentication {

class AuthenticationConnectionWarning : public IAuthenticationMethodNew,
                                        public std::enable_shared_from_this<AuthenticationConnectionWarning> {
 public:
  enum class Result : std::uint32_t { Confirmed = 0, Denied = 1, DeniedOther = 2 };
  using ResultCallback = std::function<void(Result result)>;
  using RefusalResultFactory = std::function<AuthenticateRetStructPtr()>;

  // Generic over the inner factory's arguments (none, a nonce, a verifier or a
  // list of them): the result takes the same arguments.
  template <class... Args>
  static std::function<std::shared_ptr<IAuthenticationMethodNew>(Args...)> CreateFactory(
      std::function<std::shared_ptr<IAuthenticationMethodNew>(Args...)> innerFactory,
      std::shared_ptr<IUserConfirmationHandler> confirmationHandler, ResultCallback resultCallback,
      RefusalResultFactory refusalResultFactory) {
    return [innerFactory = std::move(innerFactory), confirmationHandler = std::move(confirmationHandler),
            resultCallback = std::move(resultCallback),
            refusalResultFactory = std::move(refusalResultFactory)](Args... args) -> std::shared_ptr<IAuthenticationMethodNew> {
      std::shared_ptr<IAuthenticationMethodNew> inner = innerFactory ? innerFactory(args...) : nullptr;
      if (!inner) return nullptr;
      return std::make_shared<AuthenticationConnectionWarning>(std::move(inner), confirmationHandler, resultCallback,
                                                               refusalResultFactory);
    };
  }

  AuthenticationConnectionWarning(std::shared_ptr<IAuthenticationMethodNew> inner,
                                  std::shared_ptr<IUserConfirmationHandler> confirmationHandler,
                                  ResultCallback resultCallback, RefusalResultFactory refusalResultFactory);

  void NextStep(Command command, Callback callback) override;

 private:
  void AuthenticationStepCallback(AuthenticateRetStructPtr result, Callback callback);
  void UserConfirmationCallback(IUserConfirmationHandler::Result answer, const Callback& callback);

  std::shared_ptr<IAuthenticationMethodNew> m_inner;
  std::shared_ptr<IUserConfirmationHandler> m_confirmationHandler;
  ResultCallback m_resultCallback;
  RefusalResultFactory m_refusalResultFactory;
  AuthenticateRetStructPtr m_held;  // an acceptance waiting for the user
};

}  // namespace oxauthentication

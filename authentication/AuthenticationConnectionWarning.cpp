/*
 * Chains two asynchronous steps: the wrapped method's NextStep and, after an acceptance, the
 * confirmation handler's Run. Between them the acceptance waits in m_held, which has room for one,
 * so steps must not overlap. Both continuations hold the wrapper weakly: once it is destroyed, a
 * late answer is dropped and the caller's callback is not called.
 */
#include "authentication/AuthenticationConnectionWarning.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

AuthenticationConnectionWarning::AuthenticationConnectionWarning(std::shared_ptr<IAuthenticationMethodNew> inner,
                                                                 std::shared_ptr<IUserConfirmationHandler> confirmationHandler,
                                                                 ResultCallback resultCallback,
                                                                 RefusalResultFactory refusalResultFactory)
    : m_inner(std::move(inner)),
      m_confirmationHandler(std::move(confirmationHandler)),
      m_resultCallback(std::move(resultCallback)),
      m_refusalResultFactory(std::move(refusalResultFactory)) {}

void AuthenticationConnectionWarning::NextStep(Command command, Callback callback) {
  // The local pointer keeps the wrapped method alive during the call, even if a callback releases
  // this wrapper.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  // weak_from_this works only while a shared_ptr owns the wrapper, as CreateFactory arranges;
  // otherwise the lock fails and the result is lost.
  inner->NextStep(std::move(command), [weak = weak_from_this(), callback = std::move(callback)](AuthenticateRetStructPtr result) {
    if (const std::shared_ptr<AuthenticationConnectionWarning> self = weak.lock()) {
      self->AuthenticationStepCallback(std::move(result), callback);
    }
  });
}

void AuthenticationConnectionWarning::AuthenticationStepCallback(AuthenticateRetStructPtr result, Callback callback) {
  if (result->value != AuthenticateRetVal::Accepted) {
    callback(std::move(result));
    return;
  }
  // Must be stored before the question is asked, because the answer may arrive before Run returns.
  m_held = std::move(result);
  const auto answered = [weak = weak_from_this(), callback = std::move(callback)](IUserConfirmationHandler::Result answer) {
    if (const std::shared_ptr<AuthenticationConnectionWarning> self = weak.lock()) {
      self->UserConfirmationCallback(answer, callback);
    }
  };
  // Without a handler nobody can confirm, so the step ends as an error and the acceptance is not
  // passed on.
  if (!m_confirmationHandler) {
    answered(IUserConfirmationHandler::Result::Error);
    return;
  }
  const std::shared_ptr<IUserConfirmationHandler> handler = m_confirmationHandler;
  handler->Run(answered);
}

void AuthenticationConnectionWarning::UserConfirmationCallback(IUserConfirmationHandler::Result answer,
                                                               const Callback& callback) {
  // Taking the result out empties the member before any callback runs; on the error and refusal
  // paths it is discarded with this local.
  AuthenticateRetStructPtr held = std::move(m_held);
  const auto value = static_cast<std::uint32_t>(answer);
  if (value == 0) {
    oxhelper::LogText(L"AuthenticationConnectionWarning::UserConfirmationCallback: user confirmation error", 200);
    callback(MakeResult(AuthenticateRetVal::Error));
    return;
  }
  if (value == 3) {
    if (m_resultCallback) m_resultCallback(Result::Confirmed);
    oxhelper::LogText(L"AuthenticationConnectionWarning::UserConfirmationCallback: user confirmed connection", 100);
    callback(held ? std::move(held) : MakeResult(AuthenticateRetVal::Accepted));
    return;
  }
  // The cast fits because 1 and 2 mean the same in both enums, whereas a confirmation is 3 in one
  // and 0 in the other. An answer of 4 skips the report but is still refused.
  if ((value == 1 || value == 2) && m_resultCallback) m_resultCallback(static_cast<Result>(value));
  oxhelper::LogText(L"AuthenticationConnectionWarning::UserConfirmationCallback: user rejected connection", 100);
  // A missing factory, or one that returns null, leads to a plain denial with reason 0, so the
  // callback still gets a result.
  AuthenticateRetStructPtr refusal = m_refusalResultFactory ? m_refusalResultFactory() : nullptr;
  callback(refusal ? std::move(refusal) : MakeResult(AuthenticateRetVal::Denied));
}

}  // namespace oxauthentication

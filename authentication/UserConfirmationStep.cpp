/*
 * Asks the user through a handler and maps the answer to a result for the callback: Confirmed to
 * Accepted, Error to Error, the rest to Denied with the caller's reason.
 */
#include "authentication/UserConfirmationStep.h"

#include <string>

#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

void Answered(IUserConfirmationHandler::Result answer, const std::wstring& method, std::int32_t reason,
              const IAuthenticationMethodNew::Callback& callback) {
  switch (answer) {
    case IUserConfirmationHandler::Result::Confirmed:
      oxhelper::LogText(method + L": user confirmation OK", 100);
      callback(MakeResult(AuthenticateRetVal::Accepted));
      return;
    case IUserConfirmationHandler::Result::Error:
      oxhelper::LogText(method + L": user confirmation error", 200);
      callback(MakeResult(AuthenticateRetVal::Error));
      return;
    // Being the default case, this also denies a Result value that is added later without a case
    // of its own.
    default:
      oxhelper::LogText(method + L": user confirmation denied", 200);
      callback(DeniedWithReason(reason));
      return;
  }
}

}  // namespace

AuthenticateRetStructPtr DeniedWithReason(std::int32_t reason) {
  AuthenticateRetStructPtr result = MakeResult(AuthenticateRetVal::Denied);
  result->rejectReason = reason;
  return result;
}

void AskUser(const std::shared_ptr<IUserConfirmationHandler>& handler, const wchar_t* method, std::int32_t reason,
             IAuthenticationMethodNew::Callback callback) {
  // With no handler nobody can be asked, so the login ends in Error and the callback runs before
  // AskUser returns.
  if (!handler) {
    Answered(IUserConfirmationHandler::Result::Error, method, reason, callback);
    return;
  }
  // The lambda owns a copy of the method text and the callback, so it stays valid if the handler
  // answers after AskUser has returned.
  handler->Run([method = std::wstring(method), reason, callback = std::move(callback)](IUserConfirmationHandler::Result answer) {
    Answered(answer, method, reason, callback);
  });
}

}  // namespace oxauthentication

/*
 * Turns the configured kind into either a question to the user, through AskUser, or an immediate
 * denial. No state is kept, so each call of NextStep, even one without a command, goes the whole
 * way again.
 */
#include "authentication/AuthenticationSmartAccess_Passive.h"

#include "authentication/UserConfirmationStep.h"
#include "core/runtime/Logging.h"

namespace oxauthentication {

MethodFactory AuthenticationSmartAccess_Passive::CreateFactory(oxhelper::IBuddy::SmartAccess kind,
                                                               std::shared_ptr<IUserConfirmationHandler> confirmationHandler) {
  return [kind, confirmationHandler = std::move(confirmationHandler)]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationSmartAccess_Passive>(kind, confirmationHandler);
  };
}

AuthenticationSmartAccess_Passive::AuthenticationSmartAccess_Passive(
    oxhelper::IBuddy::SmartAccess kind, std::shared_ptr<IUserConfirmationHandler> confirmationHandler)
    : m_kind(kind), m_confirmationHandler(std::move(confirmationHandler)) {}

void AuthenticationSmartAccess_Passive::NextStep(Command /*command*/, Callback callback) {
  const auto kind = static_cast<std::uint32_t>(m_kind);
  // Chosen before the branch because both paths need it: kind 2 asks with reason 5 and kind 4 with
  // reason 4, while kind 1 is denied with 5 and kind 3 with 4.
  const std::int32_t reason = kind == 1 || kind == 2 ? 5 : 4;
  if (kind == 2 || kind == 4) {
    AskUser(m_confirmationHandler, L"AuthenticationSmartAccess_Passive::NextStep", reason, std::move(callback));
    return;
  }
  oxhelper::LogText(L"AuthenticationSmartAccess_Passive::NextStep: invalid smart access type", 200);
  callback(DeniedWithReason(reason));
}

}  // namespace oxauthentication

#pragma once
// The user's answer as the nearby and smart-access methods take it: 3 accepts
// ("<method>: user confirmation OK", level 100), 0 is an error ("... user
// confirmation error", level 200), anything else a refusal with the method's
// reason ("... user confirmation denied", level 200). The continuation holds
// only the callback and the reason, so the answer always reaches the caller;
// without a handler the question counts as failed.

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IUserConfirmationHandler.h"

namespace oxauthentication {

AuthenticateRetStructPtr DeniedWithReason(std::int32_t reason);

void AskUser(const std::shared_ptr<IUserConfirmationHandler>& handler, const wchar_t* method, std::int32_t reason,
             IAuthenticationMethodNew::Callback callback);

}  // namespace oxauthentication

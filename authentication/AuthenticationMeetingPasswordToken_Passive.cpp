/*
 * Builds single-token methods for the meeting password: the factory keeps the token information
 * and hands it to a new method with each nonce, while the steps themselves come from
 * SingleTokenMethod.
 */
#include "authentication/AuthenticationMeetingPasswordToken_Passive.h"

namespace oxauthentication {

NonceMethodFactory AuthenticationMeetingPasswordToken_Passive::CreateFactory(
    std::shared_ptr<IHashedTokenInformation> tokenInformation) {
  return [tokenInformation = std::move(tokenInformation)](
             const oxhelper::CByteArrayWrapper& nonce) -> std::shared_ptr<IAuthenticationMethodNew> {
    // Copied, not moved, so that the factory can serve further nonces.
    return std::make_shared<AuthenticationMeetingPasswordToken_Passive>(tokenInformation, nonce);
  };
}

AuthenticationMeetingPasswordToken_Passive::AuthenticationMeetingPasswordToken_Passive(
    std::shared_ptr<IHashedTokenInformation> tokenInformation, const oxhelper::CByteArrayWrapper& nonce)
    : SingleTokenMethod(L"AuthenticationMeeting_Passive", 1, std::move(tokenInformation), nonce) {}

}  // namespace oxauthentication

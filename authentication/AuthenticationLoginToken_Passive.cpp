/*
 * Sets up the token check of SingleTokenMethod with its log name and parameter number; the factory
 * shares one token information among its methods and takes the nonce on each call.
 */
#include "authentication/AuthenticationLoginToken_Passive.h"

namespace oxauthentication {

NonceMethodFactory AuthenticationLoginToken_Passive::CreateFactory(std::shared_ptr<IHashedTokenInformation> tokenInformation) {
  return [tokenInformation = std::move(tokenInformation)](
             const oxhelper::CByteArrayWrapper& nonce) -> std::shared_ptr<IAuthenticationMethodNew> {
    // The digest depends on the nonce, so a new challenge needs a new method.
    return std::make_shared<AuthenticationLoginToken_Passive>(tokenInformation, nonce);
  };
}

AuthenticationLoginToken_Passive::AuthenticationLoginToken_Passive(std::shared_ptr<IHashedTokenInformation> tokenInformation,
                                                                   const oxhelper::CByteArrayWrapper& nonce)
    : SingleTokenMethod(L"AuthenticationLoginToken_Passive", 18, std::move(tokenInformation), nonce) {}

}  // namespace oxauthentication

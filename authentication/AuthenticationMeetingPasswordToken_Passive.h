#pragma once
// The meeting-password token: parameter 1 carries MD5 over the nonce and the token.

#include <memory>

#include "authentication/SingleTokenMethod.h"

namespace oxauthentication {

class AuthenticationMeetingPasswordToken_Passive : public SingleTokenMethod {
 public:
  static NonceMethodFactory CreateFactory(std::shared_ptr<IHashedTokenInformation> tokenInformation);

  AuthenticationMeetingPasswordToken_Passive(std::shared_ptr<IHashedTokenInformation> tokenInformation,
                                             const oxhelper::CByteArrayWrapper& nonce);
};

}  // namespace oxauthentication

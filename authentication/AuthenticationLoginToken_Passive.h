#pragma once
// The login token: parameter 18 carries MD5 over the nonce and the token.

#include <memory>

#include "authentication/SingleTokenMethod.h"

namespace oxauthentication {

class AuthenticationLoginToken_Passive : public SingleTokenMethod {
 public:
  static NonceMethodFactory CreateFactory(std::shared_ptr<IHashedTokenInformation> tokenInformation);

  AuthenticationLoginToken_Passive(std::shared_ptr<IHashedTokenInformation> tokenInformation,
                                   const oxhelper::CByteArrayWrapper& nonce);
};

}  // namespace oxauthentication

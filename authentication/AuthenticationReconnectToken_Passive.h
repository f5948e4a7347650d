#pragma once
// The reconnect token: parameter 16 carries MD5 over the nonce and the
// token's decimal text. It is accepted only from the partner it was made for,
// and only from its creation time to the end of its validity (both inclusive).

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IHashedTokenInformation.h"

namespace oxauthentication {

class AuthenticationReconnectToken_Passive : public IAuthenticationMethodNew {
 public:
  static NonceMethodFactory CreateFactory(std::shared_ptr<ITimedHashedTokenInformation> tokenInformation,
                                          std::uint32_t senderID);

  AuthenticationReconnectToken_Passive(std::shared_ptr<ITimedHashedTokenInformation> tokenInformation,
                                       std::uint32_t senderID, const oxhelper::CByteArrayWrapper& nonce);

  void NextStep(Command command, Callback callback) override;

 private:
  AuthenticateRetVal Check(const oxhelper::BCommand& command);

  std::shared_ptr<ITimedHashedTokenInformation> m_information;
  std::uint32_t m_senderID;
  oxhelper::CByteArrayWrapper m_nonce;
};

}  // namespace oxauthentication

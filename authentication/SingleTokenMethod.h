#pragma once
// The common step of the login-token and meeting-password-token methods: the
// partner's digest of the nonce and the token, compared with the digest of
// the device's copy, which the check uses up.

#include <cstdint>
#include <memory>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IHashedTokenInformation.h"

namespace oxauthentication {

class SingleTokenMethod : public IAuthenticationMethodNew {
 public:
  void NextStep(Command command, Callback callback) override;

 protected:
  // The method's log texts, up to the colon ("AuthenticationLoginToken_Passive").
  SingleTokenMethod(const wchar_t* logName, std::uint8_t digestParam, std::shared_ptr<IHashedTokenInformation> information,
                    const oxhelper::CByteArrayWrapper& nonce);

 private:
  AuthenticateRetVal Check(const oxhelper::BCommand& command);

  const wchar_t* m_logName;
  std::uint8_t m_digestParam;
  std::shared_ptr<IHashedTokenInformation> m_information;
  oxhelper::CByteArrayWrapper m_nonce;
};

}  // namespace oxauthentication

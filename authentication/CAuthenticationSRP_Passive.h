#pragma once
// Checks that the partner knows the password of one SRP verifier, without the
// password crossing the wire:
//   partner: 19 = A  ->  device: 20 = B, 21 = the salt  ->  partner: 22 = K
// and the device compares K with the secret it derived itself. Every failure,
// a wrong password too, answers Error with its line (level 300); nothing is
// sent then. One instance serves one exchange.

#include <cstdint>
#include <functional>
#include <memory>

#include "authentication/IAuthenticationMethod.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

namespace oxauthentication {

class CAuthenticationSRP_Passive : public IAuthenticationMethod, public IAuthenticationMethodNew {
 public:
  using Command = IAuthenticationMethodNew::Command;

  static std::function<std::shared_ptr<CAuthenticationSRP_Passive>()> CreateFactory(const SRPPasswordVerifier& verifier);
  static std::function<std::shared_ptr<CAuthenticationSRP_Passive>(const SRPPasswordVerifier& verifier)> CreateFactory();

  explicit CAuthenticationSRP_Passive(const SRPPasswordVerifier& verifier);

  // The older contract: the result and the first command to send, if any.
  void NextStep(Command command, IAuthenticationMethod::Callback callback) override;
  void NextStep(Command command, IAuthenticationMethodNew::Callback callback) override;

 private:
  enum Step : std::int32_t {
    Step_Start = 0,
    Step_Receive_ClientData = 1,
    Step_Receive_VerifyClientSecret = 2,
    Step_Done = 3,
    Step_Failed = 4,
  };

  AuthenticateRetStructPtr Start();
  AuthenticateRetStructPtr ReceiveClientData(const Command& command);
  AuthenticateRetStructPtr VerifyClientSecret(const Command& command);

  std::int32_t m_step = Step_Start;
  oxhelper::CByteArrayWrapper m_verifier;
  oxhelper::CByteArrayWrapper m_salt;
  oxhelper::CByteArrayWrapper m_serverSecret;
};

}  // namespace oxauthentication

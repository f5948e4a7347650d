#pragma once
// Accepts a partner that sends one of the device's fixed passwords encrypted
// (the control password, parameter 13: Base64 of the RSA ciphertext as a
// wide text) instead of running the SRP exchange: the decrypted password is
// turned into a verifier under each stored salt and compared with the stored
// verifier. Decides on the first command that reaches it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authentication/IAuthenticationMethodNew.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

namespace oxauthentication {

class AuthenticationControlPassword_Passive : public IAuthenticationMethodNew {
 public:
  using Decryptor = std::function<std::optional<std::wstring>(const std::wstring& encryptedText)>;
  using Factory = std::function<std::shared_ptr<IAuthenticationMethodNew>(const std::vector<SRPPasswordVerifier>& verifiers)>;

  static Factory CreateFactory(const std::wstring& identifier, Decryptor decryptor);

  AuthenticationControlPassword_Passive(std::wstring identifier, Decryptor decryptor,
                                        std::vector<SRPPasswordVerifier> verifiers);

  void NextStep(Command command, Callback callback) override;

 private:
  AuthenticateRetVal Check(const Command& command) const;

  std::wstring m_identifier;
  Decryptor m_decryptor;
  std::vector<SRPPasswordVerifier> m_verifiers;
};

}  // namespace oxauthentication

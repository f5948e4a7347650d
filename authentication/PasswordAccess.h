#pragma once
// The stored password verifiers: the session password of the user settings,
// the fixed passwords of the client settings ("PermanentPassword", then each
// of "MultiPwdMgmtPwdData", every one a stored verifier record) and the
// predefined password of a customised build.

#include <memory>

#include "authentication/IPasswordAccess.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {

class PasswordAccess : public oxauthentication::IPasswordAccess {
 public:
  explicit PasswordAccess(std::shared_ptr<const oxhelper::ISettings> clientSettings);

  std::optional<oxauthentication::SRPPasswordVerifier> GetDynamicPassword() const override;
  // Empty records are skipped; a record that cannot be read is logged (level
  // 300) and skipped, the others stay.
  std::vector<oxauthentication::SRPPasswordVerifier> GetFixedPasswords() const override;
  std::optional<oxauthentication::SRPPasswordVerifier> GetPredefinedPassword() const override;

 private:
  std::shared_ptr<const oxhelper::ISettings> m_clientSettings;
};

}  // namespace oxshared

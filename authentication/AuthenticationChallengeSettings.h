#pragma once
// What the challenge offers, from the client settings: the authentication
// level "Security\Security_Limit_Authentication_Level" (bit value 1: the
// types 1 to 5; bit value 4: 8) and "OwningManagerAccountRights" (bit value 2:
// 7). Type 6 is never offered; the second value and the flag are 0.
// Without settings the level and rights read as 0: nothing is offered.

#include <memory>

#include "authentication/IAuthenticationChallengeSettings.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {

class AuthenticationChallengeSettings : public oxauthentication::IAuthenticationChallengeSettings {
 public:
  explicit AuthenticationChallengeSettings(std::shared_ptr<const oxhelper::ISettings> clientSettings);

  std::vector<oxauthentication::AuthenticationType> GetOfferedAuthenticationTypes() const override;
  std::int32_t GetAuthenticationLevel() const override;
  std::int32_t GetSecondValue() const override { return 0; }
  std::int32_t GetFlag() const override { return 0; }

 private:
  std::uint32_t ReadUInt(const wchar_t* key) const;

  std::shared_ptr<const oxhelper::ISettings> m_clientSettings;
};

}  // namespace oxshared

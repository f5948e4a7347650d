#pragma once
// What the challenge of an authentication attempt offers the partner.

#include <cstdint>
#include <vector>

#include "authentication/AuthenticateRetStruct.h"

namespace oxauthentication {

class IAuthenticationChallengeSettings {
 public:
  virtual ~IAuthenticationChallengeSettings() = default;

  // In order; may be empty.
  virtual std::vector<AuthenticationType> GetOfferedAuthenticationTypes() const = 0;
  virtual std::int32_t GetAuthenticationLevel() const = 0;
  virtual std::int32_t GetSecondValue() const = 0;
  // 1 adds the challenge flag.
  virtual std::int32_t GetFlag() const = 0;
};

}  // namespace oxauthentication

#pragma once
// The stored password verifiers that the password methods check against.

#include <optional>
#include <vector>

#include "encryption/crypto/SRPPasswordVerifier.h"

namespace oxauthentication {

class IPasswordAccess {
 public:
  virtual ~IPasswordAccess() = default;

  // The session password, when one is set completely.
  virtual std::optional<SRPPasswordVerifier> GetDynamicPassword() const = 0;
  // The permanent password, then the managed ones, in order.
  virtual std::vector<SRPPasswordVerifier> GetFixedPasswords() const = 0;
  // The predefined password of a customised build, when complete.
  virtual std::optional<SRPPasswordVerifier> GetPredefinedPassword() const = 0;
};

}  // namespace oxauthentication

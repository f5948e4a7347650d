#pragma once
// The second form of a meeting's session key: 188 bytes, the version word 2
// and the legacy-signed block of the first form, encrypted in place by a
// session encryption the caller hands in (loaded from 48 bytes the caller
// received). It is only made here; a receiver refuses it.

#include <cstdint>
#include <memory>

#include "network/meeting/CSignedAndCryptedSessionKey.h"

namespace oxhelper {
class CAESEncryption;
}

namespace oxnetwork {

class CSignedAndCryptedSessionKeyV2 : public CSignedAndCryptedSessionKey {
 public:
  static constexpr std::uint32_t kLength = 188;

  CSignedAndCryptedSessionKeyV2() : CSignedAndCryptedSessionKey(2) {}

  static Ptr Create(const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer,
                    std::uint32_t recipient, const std::shared_ptr<oxhelper::CAESEncryption>& wrapping);
};

}  // namespace oxnetwork

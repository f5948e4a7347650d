#pragma once
// The third form of a meeting's session key: 516 bytes, the version word 3
// and the RSA-OAEP (SHA-1) encryption, with the recipient's machine key, of
// the signed block followed by the issuer's RSA-PSS (SHA-512) signature over
// it (2048-bit keys: a 256-byte signature, two 256-byte blocks).

#include <cstdint>
#include <memory>

#include "network/meeting/CSignedAndCryptedSessionKey.h"

namespace oxencrypt {
class CryptoKey;
}
namespace oxhelper {
class CAESEncryption;
}

namespace oxnetwork {

class CSignedAndCryptedSessionKeyV3 : public CSignedAndCryptedSessionKey {
 public:
  static constexpr std::uint32_t kLength = 516;
  static constexpr std::uint32_t kPlaintextLength = 312;
  static constexpr std::uint32_t kSignatureLength = 256;
  static constexpr std::uint32_t kCiphertextLength = 512;

  CSignedAndCryptedSessionKeyV3() : CSignedAndCryptedSessionKey(3) {}

  static Ptr Create(const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer,
                    std::uint32_t recipient, const std::shared_ptr<const oxencrypt::CryptoKey>& recipientPublicKey,
                    const std::shared_ptr<const oxencrypt::CryptoKey>& issuerSigningKey);
  // The own key decrypts, the issuer's public key verifies; the received
  // data stays as it came.
  static void DecryptAndCheck(CSignedAndCryptedSessionKey& key,
                              const std::shared_ptr<const oxencrypt::CryptoKey>& issuerPublicKey,
                              const std::shared_ptr<const oxencrypt::CryptoKey>& ownKey, std::uint32_t issuer,
                              std::uint32_t recipient);
};

}  // namespace oxnetwork

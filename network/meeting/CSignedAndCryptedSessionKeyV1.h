#pragma once
// The first form of a meeting's session key: 260 bytes, the version word 1
// and the legacy RSA encryption (the recipient's key from the master) of the
// signed block followed by the issuer's 128-byte legacy signature over it.

#include <cstdint>
#include <memory>
#include <vector>

#include "network/meeting/CSignedAndCryptedSessionKey.h"

namespace oxhelper {
class CAESEncryption;
}

namespace oxnetwork {

class CSignedAndCryptedSessionKeyV1 : public CSignedAndCryptedSessionKey {
 public:
  static constexpr std::uint32_t kLength = 260;
  // The signed block and its legacy signature, before encryption.
  static constexpr std::uint32_t kPlaintextLength = 184;
  static constexpr std::uint32_t kSignatureLength = 128;
  static constexpr std::uint32_t kCiphertextLength = 256;

  CSignedAndCryptedSessionKeyV1() : CSignedAndCryptedSessionKey(1) {}

  // The encryption is a copy of the session encryption with the recipient's
  // legacy public key loaded: its encrypting direction is what travels.
  static Ptr Create(const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer,
                    std::uint32_t recipient);
  // The 184-byte plaintext: 1, 3 (no session key to write) or 4 (no signature).
  static std::int32_t CreateSignedData(std::uint32_t issuer, std::uint32_t recipient,
                                       oxhelper::CAESEncryption& encryption, std::vector<std::uint8_t>& block);
  // The checker holds the issuer's legacy signature key; the own legacy key
  // decrypts. The plaintext is made in a buffer of the check's own, wiped
  // afterwards: the received data stays as it came.
  static void DecryptAndCheck(CSignedAndCryptedSessionKey& key, oxhelper::CAESEncryption& checker,
                              std::uint32_t issuer, std::uint32_t recipient);
};

}  // namespace oxnetwork

#pragma once
// RSAES-OAEP with SHA-1 (MGF1-SHA-1, empty label). A plaintext is cut into
// pieces of k - 42 bytes, each encrypted into one k-byte block.

#include "encryption/crypto/Cipher.h"

#include <memory>

namespace oxencrypt {

class CryptoKey;
class CryptoKeyRSA;

class CipherRSA : public Cipher {
 public:
  // Throws CryptoException (code 6) unless the key is an RSA key (kind 1 or 5).
  explicit CipherRSA(const std::shared_ptr<const CryptoKey>& key);

  oxhelper::CByteArrayWrapper Encrypt(const oxhelper::CByteArrayWrapper& plaintext, IRandomSource& random) override;
  // Throws code 3 for a key without its private part (also for empty input),
  // code 2 for a block that does not decrypt.
  oxhelper::CByteArrayWrapper Decrypt(const oxhelper::CByteArrayWrapper& ciphertext, IRandomSource& random) override;

 private:
  std::shared_ptr<const CryptoKeyRSA> m_key;
};

}  // namespace oxencrypt

#pragma once
// What the command cutting needs of the legacy RSA encryption: encrypting a
// serialised command in place with the partner's public key. The legacy
// encryption object (encryption/crypto/CEncryption.h) implements it; the
// command code never links to the crypto library.

#include <cstdint>

namespace oxhelper {

class IRSAEncryptor {
 public:
  virtual ~IRSAEncryptor() = default;

  // Encrypts the first `length` bytes of `buffer` in place with the partner's
  // RSA public key. On success writes the encrypted size into `length` and
  // returns true; the result never exceeds `capacity`. Returns false (buffer
  // and length unchanged) when no partner key is loaded, when the result would
  // not fit ("EncryptRSA: output buffer too small") or when the library fails.
  virtual bool RSAEncrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) = 0;
};

}  // namespace oxhelper

#pragma once
// The interface of every cipher of the secure channel.

#include "core/runtime/CByteArrayWrapper.h"

namespace oxencrypt {

class IRandomSource;

class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual oxhelper::CByteArrayWrapper Encrypt(const oxhelper::CByteArrayWrapper& plaintext, IRandomSource& random) = 0;
  virtual oxhelper::CByteArrayWrapper Decrypt(const oxhelper::CByteArrayWrapper& ciphertext, IRandomSource& random) = 0;
};

}  // namespace oxencrypt

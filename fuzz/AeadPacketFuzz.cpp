// The authenticated-AES packet layout (nonce length, nonce, ciphertext, tag)
// under each mode: malformed packets end in a CryptoException.
#include "core/runtime/CException.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const auto key = std::make_shared<oxencrypt::CryptoKeyAES>(false, oxhelper::CByteArrayWrapper(kKey, sizeof kKey));
  static oxencrypt::CipherAESEAX eax(key);
  static oxencrypt::CipherAESCCM ccm(key);
  static oxencrypt::CipherAESGCM gcm(key);
  oxencrypt::RandomSource random;
  const oxhelper::CByteArrayWrapper packet(data, size);
  for (oxencrypt::CipherSymetricAuthenticatedBase* cipher :
       {static_cast<oxencrypt::CipherSymetricAuthenticatedBase*>(&eax), static_cast<oxencrypt::CipherSymetricAuthenticatedBase*>(&ccm),
        static_cast<oxencrypt::CipherSymetricAuthenticatedBase*>(&gcm)}) {
    try {
      cipher->Decrypt(packet, random);
    } catch (const oxencrypt::CryptoException&) {
    }
  }
  return 0;
}

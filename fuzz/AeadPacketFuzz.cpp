// The authenticated-AES packet layout (nonce length, nonce, ciphertext, tag)
// under each mode. Properties:
// - the input as a packet: a malformed or forged packet ends in a
//   CryptoException (any other exception or a crash is a finding);
// - the input as a message: sealing then opening returns it exactly, and the
//   sealed packet with one bit flipped (chosen by the input) is refused.
#include "core/runtime/CException.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace oxfuzz::aead_packet_fuzz {

namespace {

constexpr std::size_t kCcmMessageLimit = 0xFFFF;  // a 13-byte CCM nonce leaves 2 bytes for the length

bool Same(const oxhelper::CByteArrayWrapper& bytes, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::size_t>(bytes.GetSize()) == size &&
         (size == 0 || std::memcmp(bytes.GetBuffer().get(), data, size) == 0);
}

bool Refused(oxencrypt::CipherSymetricAuthenticatedBase& cipher, const oxhelper::CByteArrayWrapper& packet,
             oxencrypt::IRandomSource& random) {
  try {
    cipher.Decrypt(packet, random);
  } catch (const oxencrypt::CryptoException&) {
    return true;
  }
  return false;
}

void RoundTrip(oxencrypt::CipherSymetricAuthenticatedBase& cipher, const std::uint8_t* data, std::size_t size,
               oxencrypt::IRandomSource& random) {
  const oxhelper::CByteArrayWrapper message(data, size);
  oxhelper::CByteArrayWrapper sealed;
  try {
    sealed = cipher.Encrypt(message, random);
  } catch (const oxencrypt::CryptoException&) {
    if (cipher.GetLengthTagSize() != 0 && size > kCcmMessageLimit) return;
    std::abort();  // sealing a message the mode can carry must not fail
  }
  if (size == 0) {
    // An empty message seals to nothing, and nothing is not a packet.
    if (!sealed.IsEmpty() || !Refused(cipher, sealed, random)) std::abort();
    return;
  }
  if (!Same(cipher.Decrypt(sealed, random), data, size)) std::abort();
  // One flipped bit anywhere in the packet: the packet is refused.
  oxhelper::CByteArrayWrapper forged(sealed.GetBuffer().get(), static_cast<std::size_t>(sealed.GetSize()));
  const std::size_t at = (static_cast<std::size_t>(data[0]) * 131 + size) % static_cast<std::size_t>(forged.GetSize());
  forged.GetBuffer().get()[at] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
  if (!Refused(cipher, forged, random)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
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
    Refused(*cipher, packet, random);
    RoundTrip(*cipher, data, size, random);
  }
  return 0;
}

}  // namespace oxfuzz::aead_packet_fuzz

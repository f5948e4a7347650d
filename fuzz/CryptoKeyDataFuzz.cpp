// Stored key data of all three kinds: a malformed key must end in a
// CryptoException, never in a crash, a hang or an unbounded allocation.
#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const oxhelper::CByteArrayWrapper stored(data, size);
  try {
    oxencrypt::CryptoKeyAES key(stored);
    key.ExportKey();
  } catch (const oxencrypt::CryptoException&) {
  }
  try {
    oxencrypt::CryptoKeyMAC key(oxencrypt::CryptoKeyMAC::StoredData{}, stored);
    key.ExportKey();
  } catch (const oxencrypt::CryptoException&) {
  }
  try {
    oxencrypt::RandomSource random;
    oxencrypt::CryptoKeyRSA key(stored, random);
    key.ExportPublicKey();
  } catch (const oxencrypt::CryptoException&) {
  }
  return 0;
}

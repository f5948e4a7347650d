/*
 * Hashes two byte arrays into one MD5 digest to check it against an expected value, and compares
 * buffers without stopping at the first difference.
 */
#include "authentication/VerifyTokenDigest.h"

#include <cryptopp/misc.h>

#include "encryption/crypto/CryptoHash.h"

namespace oxauthentication {

bool VerifyTokenDigest(const oxhelper::CByteArrayWrapper& first, const oxhelper::CByteArrayWrapper& second,
                       const oxhelper::CByteArrayWrapper& expected) {
  oxencrypt::broken::CryptoHashMD5 hash;
  hash.Update(first);
  hash.Update(second);
  return hash.Verify(expected);
}

bool ConstantTimeEqual(const oxhelper::CByteArrayWrapper& a, const oxhelper::CByteArrayWrapper& b) {
  // VerifyBufsEqual takes one count for both buffers, so unequal lengths must be refused before it
  // runs.
  if (a.GetSize() != b.GetSize()) return false;
  // Two empty arrays count as equal, decided here without touching their buffers.
  if (a.IsEmpty()) return true;
  return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(a.GetBuffer().get()),
                                   reinterpret_cast<const CryptoPP::byte*>(b.GetBuffer().get()),
                                   static_cast<std::size_t>(a.GetSize()));
}

}  // namespace oxauthentication

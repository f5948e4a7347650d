#pragma once
// The SRP arithmetic of the password login, over the 2048-bit group of
// RFC 5054 (g = 2) with SHA-512. Integers travel as unsigned big-endian bytes
// of minimal length. The server value is B = g^b + v (no multiplier).

#include "core/runtime/CByteArrayWrapper.h"

#include <cryptopp/integer.h>

#include <string>

namespace oxencrypt {

class IRandomSource;

class SRP {
 public:
  static const CryptoPP::Integer& GetN();
  static const CryptoPP::Integer& GetG();

  // v = g^x mod N with x from SHA-512(salt | SHA-512(identifier ":" password)).
  // Throws CryptoException (code 12) for an empty password.
  static oxhelper::CByteArrayWrapper CreatePasswordVerifier(const oxhelper::CByteArrayWrapper& salt,
                                                            const std::wstring& identifier, const std::wstring& password);

  // The server step: false when A is 0 modulo N; otherwise B and the 32-byte key K.
  static bool CreateChallengeAndSecret(const oxhelper::CByteArrayWrapper& clientPublic,
                                       const oxhelper::CByteArrayWrapper& verifier,
                                       oxhelper::CByteArrayWrapper& serverPublic, oxhelper::CByteArrayWrapper& key);
  // The same with the random source for b given (tests make it deterministic).
  static bool CreateChallengeAndSecret(const oxhelper::CByteArrayWrapper& clientPublic,
                                       const oxhelper::CByteArrayWrapper& verifier,
                                       oxhelper::CByteArrayWrapper& serverPublic, oxhelper::CByteArrayWrapper& key,
                                       IRandomSource& random);

  // Minimal unsigned big-endian bytes of a value, and back.
  static oxhelper::CByteArrayWrapper ToBytes(const CryptoPP::Integer& value);
  static CryptoPP::Integer FromBytes(const oxhelper::CByteArrayWrapper& bytes);
};

}  // namespace oxencrypt

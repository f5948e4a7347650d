#pragma once
// An RSA key of the secure channel (2048-bit when generated here).
// Key data of the stored form: inner header (four 16-bit little-endian fields:
// inner header size 8, length of n, of e, of d), then n, e and (private form
// only) d as unsigned big-endian integers of minimal length.
//
// The numbers of a key are kept in Crypto++ objects (generation, validation,
// the stored form, the public-key operation); the private-key operation runs
// in OpenSSL's libcrypto, which the key binds once its numbers are final
// (about three times as fast for 2048 bits; the public operation, with its
// small exponent, costs the same in both). The
// padding schemes around them (PSS, OAEP) stay Crypto++'s and draw from the
// caller's random source.

#include "encryption/crypto/CryptoKey.h"

#include <cryptopp/rsa.h>

#include <memory>

struct evp_pkey_st;

namespace oxencrypt {

// A private key whose operation x^d mod n runs in libcrypto (CRT, blinded,
// the result checked against the public exponent). Throws
// CryptoPP::Exception for x outside [0, n), before Bind, or when libcrypto
// fails.
class RSAPrivateFunction : public CryptoPP::InvertibleRSAFunction {
 public:
  // Hands the numbers to libcrypto; throws CryptoPP::Exception when it refuses them.
  void Bind();
  // The generator is not drawn from: libcrypto blinds with its own.
  CryptoPP::Integer CalculateInverse(CryptoPP::RandomNumberGenerator& rng, const CryptoPP::Integer& x) const override;

 private:
  std::shared_ptr<evp_pkey_st> m_bound;
};

class CryptoKeyRSA : public CryptoKey {
 public:
  static constexpr unsigned int kModulusBits = 2048;

  // Generates a new key pair, validated at the library's strictest level.
  CryptoKeyRSA(bool wrap, IRandomSource& random);
  // Loads the stored form (private or public) and validates it.
  CryptoKeyRSA(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random);
  // Loads the stored form of a key whose primes a test has proved already
  // (the test deployment's committed keys): the numbers are checked against
  // each other (n = pq, e and d inverse, the CRT values), but p and q are not
  // tested for primality again, which takes a tenth of a second a key under
  // the sanitizers, most of the start of every program of the test
  // deployment. Throws as the constructor does. Tests and their peers only.
  static void LoadProvedForTesting(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random,
                                   std::shared_ptr<const CryptoKeyRSA>& key);

  // Private form; only for a key whose private flag is set (throws code 3 otherwise).
  oxhelper::CByteArrayWrapper ExportKey() const override;
  oxhelper::CByteArrayWrapper ExportPublicKey() const override;

  // Empty for a public-only key. Schemes use it by reference: a copy into a
  // plain Crypto++ object would compute with Crypto++ again.
  std::shared_ptr<const RSAPrivateFunction> GetPrivateKey() const { return m_privateKey; }
  std::shared_ptr<const CryptoPP::RSAFunction> GetPublicKey() const { return m_publicKey; }

 private:
  // The stored form, validated at the level given (Crypto++'s levels).
  CryptoKeyRSA(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random, unsigned int level);
  oxhelper::CByteArrayWrapper Pack(bool privateForm) const;
  void UnpackKey(const std::uint8_t* data, std::size_t length);

  std::shared_ptr<RSAPrivateFunction> m_privateKey;
  std::shared_ptr<CryptoPP::RSAFunction> m_publicKey;
};

}  // namespace oxencrypt

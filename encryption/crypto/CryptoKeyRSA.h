#pragma once
// An RSA key of the secure channel (2048-bit when generated here).
// Key data of the stored form: inner header (four 16-bit little-endian fields:
// inner header size 8, length of n, of e, of d), then n, e and (private form
// only) d as unsigned big-endian integers of minimal length.

#include "encryption/crypto/CryptoKey.h"

#include <cryptopp/rsa.h>

#include <memory>

namespace oxencrypt {

class CryptoKeyRSA : public CryptoKey {
 public:
  static constexpr unsigned int kModulusBits = 2048;

  // Generates a new key pair, validated at the library's strictest level.
  CryptoKeyRSA(bool wrap, IRandomSource& random);
  // Loads the stored form (private or public) and validates it.
  CryptoKeyRSA(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random);

  // Private form; only for a key whose private flag is set (throws code 3 otherwise).
  oxhelper::CByteArrayWrapper ExportKey() const override;
  oxhelper::CByteArrayWrapper ExportPublicKey() const override;

  // Empty for a public-only key.
  std::shared_ptr<const CryptoPP::InvertibleRSAFunction> GetPrivateKey() const { return m_privateKey; }
  std::shared_ptr<const CryptoPP::RSAFunction> GetPublicKey() const { return m_publicKey; }

 private:
  oxhelper::CByteArrayWrapper Pack(bool privateForm) const;
  void UnpackKey(const std::uint8_t* data, std::size_t length);

  std::shared_ptr<CryptoPP::InvertibleRSAFunction> m_privateKey;
  std::shared_ptr<CryptoPP::RSAFunction> m_publicKey;
};

}  // namespace oxencrypt

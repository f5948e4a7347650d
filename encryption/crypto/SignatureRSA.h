#pragma once
// RSA signatures of the secure channel: RSASSA-PSS with SHA-512 (MGF1-SHA-512,
// 64-byte salt). A signature is as long as the modulus.

#include "core/runtime/CByteArrayWrapper.h"

#include <memory>

namespace oxencrypt {

class CryptoKey;
class CryptoKeyRSA;
class IRandomSource;

class SignatureRSA {
 public:
  // Throws CryptoException (code 3) unless the key is an RSA key (kind 1).
  explicit SignatureRSA(const std::shared_ptr<const CryptoKey>& key);
  virtual ~SignatureRSA();

  // Signs with the key's private part; throws CryptoException (code 13) on failure.
  virtual oxhelper::CByteArrayWrapper Sign(const oxhelper::CByteArrayWrapper& message, IRandomSource& random) = 0;
  // True when the signature is valid; a mismatch is no exception.
  virtual bool Verify(const oxhelper::CByteArrayWrapper& message, const oxhelper::CByteArrayWrapper& signature) = 0;

 protected:
  const CryptoKeyRSA& Key() const { return *m_key; }

 private:
  std::shared_ptr<const CryptoKeyRSA> m_key;
};

class SignatureRSA_SHA2_512 : public SignatureRSA {
 public:
  using SignatureRSA::SignatureRSA;
  oxhelper::CByteArrayWrapper Sign(const oxhelper::CByteArrayWrapper& message, IRandomSource& random) override;
  bool Verify(const oxhelper::CByteArrayWrapper& message, const oxhelper::CByteArrayWrapper& signature) override;
};

}  // namespace oxencrypt

#pragma once
// Authenticated AES (EAX, CCM, GCM). Every message gets a fresh random nonce:
//
//   nonce length N (uint32 LE) | nonce (N) | ciphertext (as long as the plaintext) | tag (16)
//
// No additional authenticated data. An empty plaintext gives an empty result.

#include "encryption/crypto/Cipher.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace oxencrypt {

class CryptoKey;
class CryptoKeyAES;

class CipherSymetricAuthenticatedBase : public Cipher {
 public:
  static constexpr unsigned int kTagSize = 16;

  // Throws CryptoException (code 6) when the key is not an AES key.
  explicit CipherSymetricAuthenticatedBase(const std::shared_ptr<const CryptoKey>& key);

  oxhelper::CByteArrayWrapper Encrypt(const oxhelper::CByteArrayWrapper& plaintext, IRandomSource& random) override;
  oxhelper::CByteArrayWrapper Decrypt(const oxhelper::CByteArrayWrapper& ciphertext, IRandomSource& random) override;

  virtual std::string GetName() const = 0;
  virtual unsigned int GetNonceSize() const = 0;
  // Non-zero for a mode that needs the message length in advance: the tag
  // length that decryption subtracts to find it.
  virtual unsigned int GetLengthTagSize() const { return 0; }
  virtual std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const = 0;
  virtual std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const = 0;

  // For callers that hold raw AES key bytes (16, 24 or 32).
  virtual oxhelper::CByteArrayWrapper EncryptWithKey(const oxhelper::CByteArrayWrapper& plaintext,
                                                     const oxhelper::CByteArrayWrapper& key, IRandomSource& random);
  virtual oxhelper::CByteArrayWrapper DecryptWithKey(const oxhelper::CByteArrayWrapper& ciphertext,
                                                     const oxhelper::CByteArrayWrapper& key, IRandomSource& random);

 private:
  std::shared_ptr<const CryptoKeyAES> m_key;
};

class CipherAESEAX : public CipherSymetricAuthenticatedBase {
 public:
  using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
  std::string GetName() const override { return "CipherAESEAX"; }
  unsigned int GetNonceSize() const override { return 16; }
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

class CipherAESCCM : public CipherSymetricAuthenticatedBase {
 public:
  using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
  std::string GetName() const override { return "CipherAESCCM"; }
  unsigned int GetNonceSize() const override { return 13; }
  unsigned int GetLengthTagSize() const override { return kTagSize; }
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

class CipherAESGCM : public CipherSymetricAuthenticatedBase {
 public:
  using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
  std::string GetName() const override { return "CipherAESGCM"; }
  unsigned int GetNonceSize() const override { return 12; }
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryptor() const override;
  std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryptor() const override;
};

}  // namespace oxencrypt

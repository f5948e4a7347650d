#pragma once
// Authenticated AES (EAX, CCM, GCM). Every message gets a fresh random nonce:
//
//   nonce length N (uint32 LE) | nonce (N) | ciphertext (as long as the plaintext) | tag (16)
//
// No additional authenticated data. An empty plaintext gives an empty result;
// an empty ciphertext is refused as too short (it carries no tag to check).
//
// A cipher keeps one keyed mode object per direction and only sets a new nonce
// per message: the key schedule runs when the key changes. Each direction has
// its own mutex, so one cipher object may be used by several threads at once.

#include "encryption/crypto/Cipher.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace oxencrypt {

class CryptoKey;
class CryptoKeyAES;

class CipherSymetricAuthenticatedBase : public Cipher {
 public:
  static constexpr unsigned int kTagSize = 16;

  // Throws CryptoException (code 6) when the key is not an AES key.
  explicit CipherSymetricAuthenticatedBase(const std::shared_ptr<const CryptoKey>& key);
  ~CipherSymetricAuthenticatedBase() override;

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
  // The mode object of one direction and the key it is keyed with (empty: not keyed).
  struct Direction {
    std::mutex mutex;
    std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> mode;
    CryptoPP::SecByteBlock key;
  };

  // Starts one message of `length` bytes on the direction's mode object under
  // its mutex (the object made on first use, keyed when `key` differs from its
  // key, else only given the nonce) and lets `finish` process and end it.
  template <class Finish>
  bool RunMessage(Direction& direction, bool encrypting, const oxhelper::CByteArrayWrapper& key, const std::uint8_t* nonce,
                  std::size_t nonceSize, std::size_t length, Finish finish) const;

  std::shared_ptr<const CryptoKeyAES> m_key;
  Direction m_seal;
  Direction m_open;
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

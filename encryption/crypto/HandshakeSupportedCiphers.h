#pragma once
// The ciphers the handshake can agree on (ids 1 AES-EAX, 2 AES-CCM, 3 AES-GCM;
// 0 means no choice) and the factories that turn a chosen id into keys and
// ciphers. Own preference order: 3, 1, 2.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class IRandomSource;

class CipherFactory {
 public:
  virtual ~CipherFactory() = default;
  virtual std::shared_ptr<Cipher> CreateCipher(const std::shared_ptr<const CryptoKey>& key) = 0;
  virtual std::shared_ptr<CryptoKey> CreateKeyFromStoredData(const oxhelper::CByteArrayWrapper& storedData) = 0;
  // A key from the first 32 bytes (wrap flag clear).
  virtual std::shared_ptr<CryptoKey> CreateKeyFromRandomData(const oxhelper::CByteArrayWrapper& bytes) = 0;
  virtual std::shared_ptr<CryptoKey> GenerateKey(IRandomSource& random) = 0;
};

template <class TCipher, class TKey>
class CipherFactoryTemplate : public CipherFactory {
 public:
  std::shared_ptr<Cipher> CreateCipher(const std::shared_ptr<const CryptoKey>& key) override {
    return std::make_shared<TCipher>(key);
  }
  std::shared_ptr<CryptoKey> CreateKeyFromStoredData(const oxhelper::CByteArrayWrapper& storedData) override {
    return std::make_shared<TKey>(storedData);
  }
  std::shared_ptr<CryptoKey> CreateKeyFromRandomData(const oxhelper::CByteArrayWrapper& bytes) override {
    return std::make_shared<TKey>(false, bytes);
  }
  std::shared_ptr<CryptoKey> GenerateKey(IRandomSource& random) override { return std::make_shared<TKey>(false, random); }
};

class ISupportedCiphers {
 public:
  virtual ~ISupportedCiphers() = default;
  virtual bool IsSupported(std::uint32_t id) const = 0;
  virtual const std::vector<std::uint32_t>& GetSupported() const = 0;
  // Empty for an id it does not know.
  virtual std::shared_ptr<CipherFactory> CreateFactory(std::uint32_t id) const = 0;
  // The first own id (in own preference order) that the peer lists; 0 if none.
  virtual std::uint32_t Select(const std::vector<std::uint32_t>& peerIds) const = 0;
};

class HandshakeSupportedCiphers : public ISupportedCiphers {
 public:
  static constexpr std::uint32_t kAESEAX = 1;
  static constexpr std::uint32_t kAESCCM = 2;
  static constexpr std::uint32_t kAESGCM = 3;

  bool IsSupported(std::uint32_t id) const override;
  const std::vector<std::uint32_t>& GetSupported() const override;
  std::shared_ptr<CipherFactory> CreateFactory(std::uint32_t id) const override;
  std::uint32_t Select(const std::vector<std::uint32_t>& peerIds) const override;
};

// The choice rule of both registries.
std::uint32_t SelectFirstSupported(const std::vector<std::uint32_t>& ownIds, const std::vector<std::uint32_t>& peerIds);

// A new cipher registry; GetSupportedCiphers() is the process-wide one, made on first use.
std::shared_ptr<ISupportedCiphers> CreateSupportedCiphers();
std::shared_ptr<ISupportedCiphers> GetSupportedCiphers();

}  // namespace oxencrypt

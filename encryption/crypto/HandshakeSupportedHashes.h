#pragma once
// The hashes the handshake can agree on (ids 1 SHA-256, 2 SHA-512; 0 means no
// choice). Own preference order: 2, 1.

#include "encryption/crypto/CryptoHash.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class HashFactory {
 public:
  virtual std::shared_ptr<CryptoHash> CreateHash() = 0;
  virtual ~HashFactory() = default;
};

template <class THash>
class HashFactoryTemplate : public HashFactory {
 public:
  std::shared_ptr<CryptoHash> CreateHash() override { return std::make_shared<THash>(); }
};

class ISupportedHashes {
 public:
  virtual ~ISupportedHashes() = default;
  virtual bool IsSupported(std::uint32_t id) const = 0;
  virtual const std::vector<std::uint32_t>& GetSupported() const = 0;
  virtual std::shared_ptr<HashFactory> CreateFactory(std::uint32_t id) const = 0;
  virtual std::uint32_t Select(const std::vector<std::uint32_t>& peerIds) const = 0;
};

class HandshakeSupportedHashes : public ISupportedHashes {
 public:
  static constexpr std::uint32_t kSHA256 = 1;
  static constexpr std::uint32_t kSHA512 = 2;

  bool IsSupported(std::uint32_t id) const override;
  const std::vector<std::uint32_t>& GetSupported() const override;
  std::shared_ptr<HashFactory> CreateFactory(std::uint32_t id) const override;
  std::uint32_t Select(const std::vector<std::uint32_t>& peerIds) const override;
};

// A new hash registry; GetSupportedHashes() is the process-wide one, made on first use.
std::shared_ptr<ISupportedHashes> CreateSupportedHashes();
std::shared_ptr<ISupportedHashes> GetSupportedHashes();

}  // namespace oxencrypt

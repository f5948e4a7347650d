#pragma once
// Keys of the secure channel and their common stored form.
//
// Stored key data (little-endian): header size (2, written 8), data length (2),
// flags (2: bit 1 private part included, bit 0 wrap flag), key kind (2), then
// the key data. The stored form travels in certificates, handshake messages
// and settings, so its layout must never change.

#include "core/runtime/CByteArrayWrapper.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxencrypt {

class IRandomSource;

class CryptoKey {
 public:
  static constexpr std::int32_t kKindRSA = 1;
  static constexpr std::int32_t kKindAES = 2;
  static constexpr std::int32_t kKindMAC = 7;

  virtual ~CryptoKey();
  CryptoKey(const CryptoKey&) = delete;
  CryptoKey& operator=(const CryptoKey&) = delete;

  // The whole key in stored form, secret part included.
  virtual oxhelper::CByteArrayWrapper ExportKey() const = 0;
  // The public part in stored form (empty for symmetric keys).
  virtual oxhelper::CByteArrayWrapper ExportPublicKey() const = 0;

  bool IsPrivate() const { return m_private; }
  std::int32_t GetKind() const { return m_kind; }
  bool GetWrapFlag() const { return m_wrap; }

 protected:
  CryptoKey(std::int32_t kind, bool wrap) : m_kind(kind), m_wrap(wrap) {}

  bool m_private = true;
  std::int32_t m_kind;
  bool m_wrap;

  friend class StoredDataKey;
};

// Reading and writing the 8-byte header of the stored form.
class StoredDataKey {
 public:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::uint16_t kFlagWrap = 1;
  static constexpr std::uint16_t kFlagPrivate = 2;

  // Checks the header against the key being loaded, sets its private and wrap
  // flags from it and returns the offset of the key data. Throws CryptoException
  // (code 3) on a short or inconsistent header or another key kind.
  static std::size_t GetKeyType(CryptoKey& key, const std::uint8_t* data, std::size_t length);

  // Writes the header for `dataLength` bytes of key data in front of them.
  // Throws CryptoException "Key too large" (code 8) above 65535 bytes.
  static void WriteHeader(std::uint8_t* out, std::size_t dataLength, bool includePrivate, const CryptoKey& key);
};

class CryptoKeyAES : public CryptoKey {
 public:
  static constexpr std::size_t kGeneratedKeyLength = 32;

  // A new random AES-256 key.
  CryptoKeyAES(bool wrap, IRandomSource& random);
  // The first 32 bytes of randomData (at least 32 bytes needed).
  CryptoKeyAES(bool wrap, const oxhelper::CByteArrayWrapper& randomData);
  // Loads the stored form (16, 24 or 32 key bytes; any multiple of 8 up to 32).
  explicit CryptoKeyAES(const oxhelper::CByteArrayWrapper& storedData);

  oxhelper::CByteArrayWrapper ExportKey() const override;
  oxhelper::CByteArrayWrapper ExportPublicKey() const override;

  const oxhelper::CByteArrayWrapper& GetKey() const { return m_key; }

 private:
  oxhelper::CByteArrayWrapper m_key;
};

class CryptoKeyMAC : public CryptoKey {
 public:
  // The raw key bytes, any length.
  explicit CryptoKeyMAC(const oxhelper::CByteArrayWrapper& keyBytes);
  // Loads the stored form (the tag tells it apart from raw key bytes).
  struct StoredData {};
  CryptoKeyMAC(StoredData, const oxhelper::CByteArrayWrapper& storedData);

  oxhelper::CByteArrayWrapper ExportKey() const override;
  oxhelper::CByteArrayWrapper ExportPublicKey() const override;

  const oxhelper::CByteArrayWrapper& GetKey() const { return m_key; }

 private:
  oxhelper::CByteArrayWrapper m_key;
};

}  // namespace oxencrypt

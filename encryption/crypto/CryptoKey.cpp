/*
 * Builds AES and MAC keys from random, raw or stored bytes and turns them back into the stored
 * form. Loading goes through StoredDataKey::GetKeyType, which checks the header, sets the key's
 * flags and tells the constructor where its data begins. Exporting goes through ExportSymmetric,
 * which lets WriteHeader fill the first bytes and appends the key after them. Both directions
 * share one layout, so a change to either side must be matched in the other.
 */
#include "encryption/crypto/CryptoKey.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>

#include <vector>

namespace oxencrypt {

CryptoKey::~CryptoKey() = default;

// The two lengths must add up to exactly `length`, so the returned offset never passes the end and
// callers can subtract it from their total. A stored 32-byte AES key has header size 8, data
// length 32 and kind 2: 8 + 32 = 40 matches its 40 bytes, and 8 is returned. The flags are
// assigned last, so a refused header leaves the key unchanged.
std::size_t StoredDataKey::GetKeyType(CryptoKey& key, const std::uint8_t* data, std::size_t length) {
  if (length < kHeaderSize) throw CryptoException("StoredDataKey::GetKeyType: invalid key (no header)", 3);
  const std::size_t headerSize = detail::GetUInt16LE(data);
  const std::size_t dataLength = detail::GetUInt16LE(data + 2);
  const std::uint16_t flags = detail::GetUInt16LE(data + 4);
  const std::int32_t kind = detail::GetUInt16LE(data + 6);
  if (headerSize + dataLength != length)
    throw CryptoException("StoredDataKey::GetKeyType: invalid key (header missmatch)", 3);
  if (kind != key.m_kind) throw CryptoException("StoredDataKey::GetKeyType: invalid keytype", 3);
  key.m_private = (flags & kFlagPrivate) != 0;
  key.m_wrap = (flags & kFlagWrap) != 0;
  return headerSize;
}

void StoredDataKey::WriteHeader(std::uint8_t* out, std::size_t dataLength, bool includePrivate, const CryptoKey& key) {
  if (dataLength > 0xFFFF) throw CryptoException("Key too large", 8);
  std::uint16_t flags = 0;
  // The private bit needs both the caller's request and a key with a private part. ExportSymmetric
  // passes true, so an AES key generated with the wrap flag gets 2 | 1 = 3.
  if (includePrivate && key.m_private) flags |= kFlagPrivate;
  if (key.m_wrap) flags |= kFlagWrap;
  detail::PutUInt16LE(out, static_cast<std::uint16_t>(kHeaderSize));
  detail::PutUInt16LE(out + 2, static_cast<std::uint16_t>(dataLength));
  detail::PutUInt16LE(out + 4, flags);
  detail::PutUInt16LE(out + 6, static_cast<std::uint16_t>(key.m_kind));
}

namespace {

oxhelper::CByteArrayWrapper ExportSymmetric(const CryptoKey& key, const oxhelper::CByteArrayWrapper& bytes) {
  const std::size_t n = detail::SizeOf(bytes);
  if (n > 0xFFFF) throw CryptoException("Key too large", 8);
  std::vector<std::uint8_t> out(StoredDataKey::kHeaderSize + n);
  StoredDataKey::WriteHeader(out.data(), n, true, key);
  if (n > 0) std::copy(detail::BytesOf(bytes), detail::BytesOf(bytes) + n, out.begin() + StoredDataKey::kHeaderSize);
  return detail::MakeByteArray(out.data(), out.size());
}

}  // namespace

CryptoKeyAES::CryptoKeyAES(bool wrap, IRandomSource& random) : CryptoKey(kKindAES, wrap) {
  std::uint8_t bytes[kGeneratedKeyLength];
  random.CreateGenerator()->GenerateBlock(bytes, sizeof bytes);
  m_key = detail::MakeByteArray(bytes, sizeof bytes);
}

CryptoKeyAES::CryptoKeyAES(bool wrap, const oxhelper::CByteArrayWrapper& randomData) : CryptoKey(kKindAES, wrap) {
  if (detail::SizeOf(randomData) < kGeneratedKeyLength)
    throw CryptoException(
        (boost::format("CryptoKeyAES: randomData too short for AES Key: %1% (needs at least 32)") % randomData.GetSize()).str(), 3);
  m_key = detail::MakeByteArray(detail::BytesOf(randomData), kGeneratedKeyLength);
}

// The false given to the base is replaced by the stored wrap flag once GetKeyType succeeds.
CryptoKeyAES::CryptoKeyAES(const oxhelper::CByteArrayWrapper& storedData) : CryptoKey(kKindAES, false) {
  const std::uint8_t* data = detail::BytesOf(storedData);
  const std::size_t total = detail::SizeOf(storedData);
  const std::size_t offset = StoredDataKey::GetKeyType(*this, data, total);
  const std::size_t n = total - offset;
  // A 20-byte key fails the multiple-of-8 test and a 40-byte one the upper limit; 32 passes both.
  if (n % 8 != 0 || n > 32)
    throw CryptoException((boost::format("CryptoKeyAES: Invalid Keylength for AES Key: %1%") % n).str(), 3);
  m_key = detail::MakeByteArray(data + offset, n);
}

oxhelper::CByteArrayWrapper CryptoKeyAES::ExportKey() const { return ExportSymmetric(*this, m_key); }
oxhelper::CByteArrayWrapper CryptoKeyAES::ExportPublicKey() const { return oxhelper::CByteArrayWrapper(); }

CryptoKeyMAC::CryptoKeyMAC(const oxhelper::CByteArrayWrapper& keyBytes) : CryptoKey(kKindMAC, false), m_key(keyBytes) {}

CryptoKeyMAC::CryptoKeyMAC(StoredData, const oxhelper::CByteArrayWrapper& storedData) : CryptoKey(kKindMAC, false) {
  const std::uint8_t* data = detail::BytesOf(storedData);
  const std::size_t total = detail::SizeOf(storedData);
  const std::size_t offset = StoredDataKey::GetKeyType(*this, data, total);
  m_key = detail::MakeByteArray(data + offset, total - offset);
}

oxhelper::CByteArrayWrapper CryptoKeyMAC::ExportKey() const { return ExportSymmetric(*this, m_key); }
oxhelper::CByteArrayWrapper CryptoKeyMAC::ExportPublicKey() const { return oxhelper::CByteArrayWrapper(); }

}  // namespace oxencrypt

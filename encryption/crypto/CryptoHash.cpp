/*
 * Runs bytes through a Crypto++ hash that the derived class's constructor picks and the base class
 * owns. The Update overloads end in the pointer version, and GetHash or Verify closes the object
 * and stores the digest in m_result. From then on Update drops its input without an error, so
 * hashing another message needs a new object.
 */
#include "encryption/crypto/CryptoHash.h"

#include "encryption/crypto/CryptoBytes.h"

// Must stand before md5.h, which declares the CryptoPP::Weak namespace used below only when this
// is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <cryptopp/misc.h>

namespace oxencrypt {

CryptoHash::CryptoHash(std::unique_ptr<CryptoPP::HashTransformation> hash) : m_hash(std::move(hash)) {}
CryptoHash::~CryptoHash() = default;

void CryptoHash::Update(const oxhelper::CByteArrayWrapper& bytes) { Update(detail::BytesOf(bytes), detail::SizeOf(bytes)); }

void CryptoHash::Update(const std::uint8_t* bytes, std::size_t length) {
  if (m_finished || length == 0) return;
  m_hash->Update(bytes, length);
}

void CryptoHash::Update(const std::string& bytes) {
  Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

oxhelper::CByteArrayWrapper CryptoHash::GetHash() {
  if (!m_finished) {
    m_result.resize(m_hash->DigestSize());
    // Final restarts the library's hash, so calling it twice would give the digest of an empty
    // message; m_finished prevents that.
    m_hash->Final(reinterpret_cast<std::uint8_t*>(m_result.data()));
    m_finished = true;
  }
  return detail::MakeByteArray(m_result);
}

bool CryptoHash::Verify(const oxhelper::CByteArrayWrapper& expected) {
  GetHash();
  return detail::SizeOf(expected) == m_result.size() &&
         CryptoPP::VerifyBufsEqual(detail::BytesOf(expected), reinterpret_cast<const std::uint8_t*>(m_result.data()),
                                   m_result.size());
}

CryptoHashSHA2_256::CryptoHashSHA2_256() : CryptoHash(std::make_unique<CryptoPP::SHA256>()) {}
CryptoHashSHA2_512::CryptoHashSHA2_512() : CryptoHash(std::make_unique<CryptoPP::SHA512>()) {}
broken::CryptoHashMD5::CryptoHashMD5() : CryptoHash(std::make_unique<CryptoPP::Weak::MD5>()) {}

}  // namespace oxencrypt

/*
 * Computes an HMAC over bytes handed in piece by piece and compares it with an expected one. The
 * constructor accepts only a MAC key, checks its length and keys the library object, so a
 * constructed CryptoMAC is ready for Update. The first GetMAC or Verify closes it and keeps the
 * result in m_result; later updates are ignored, so each message needs its own object.
 */
#include "encryption/crypto/CryptoMAC.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/CryptoKey.h"

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

namespace oxencrypt {

CryptoMAC::CryptoMAC(std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac,
                     const std::shared_ptr<const CryptoKey>& key)
    : m_mac(std::move(mac)) {
  const auto* macKey = dynamic_cast<const CryptoKeyMAC*>(key.get());
  if (!key || key->GetKind() != CryptoKey::kKindMAC || !macKey)
    throw CryptoException("CryptoMAC::CryptoMAC: Key is of the wrong type", 3);
  const std::size_t length = detail::SizeOf(macKey->GetKey());
  if (!m_mac->IsValidKeyLength(length)) throw CryptoException("CryptoMAC::CryptoMAC: invalid key length", 3);
  // BytesOf gives null for an empty key, a length HMAC accepts; SetKey then gets a real pointer
  // with length 0, and this byte does not become part of the key.
  static const std::uint8_t kNoBytes[1] = {0};
  const std::uint8_t* bytes = detail::BytesOf(macKey->GetKey());
  m_mac->SetKey(bytes ? bytes : kNoBytes, length);
}

CryptoMAC::~CryptoMAC() = default;

void CryptoMAC::Update(const oxhelper::CByteArrayWrapper& bytes) { Update(detail::BytesOf(bytes), detail::SizeOf(bytes)); }

void CryptoMAC::Update(const std::uint8_t* bytes, std::size_t length) {
  if (m_finished || length == 0) return;
  m_mac->Update(bytes, length);
}

void CryptoMAC::Update(const std::string& bytes) {
  Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

oxhelper::CByteArrayWrapper CryptoMAC::GetMAC() {
  if (!m_finished) {
    m_result.resize(m_mac->DigestSize());
    m_mac->Final(reinterpret_cast<std::uint8_t*>(m_result.data()));
    m_finished = true;
  }
  return detail::MakeByteArray(m_result);
}

bool CryptoMAC::Verify(const oxhelper::CByteArrayWrapper& expected) {
  GetMAC();
  // The length test comes first because the comparison reads m_result.size() bytes of `expected`.
  // VerifyBufsEqual goes through all of them, so its time does not show where they differ.
  return detail::SizeOf(expected) == m_result.size() &&
         CryptoPP::VerifyBufsEqual(detail::BytesOf(expected), reinterpret_cast<const std::uint8_t*>(m_result.data()),
                                   m_result.size());
}

CryptoMAC_HMAC_SHA2_256::CryptoMAC_HMAC_SHA2_256(const std::shared_ptr<const CryptoKey>& key)
    : CryptoMAC(std::make_unique<CryptoPP::HMAC<CryptoPP::SHA256>>(), key) {}

CryptoMAC_HMAC_SHA2_512::CryptoMAC_HMAC_SHA2_512(const std::shared_ptr<const CryptoKey>& key)
    : CryptoMAC(std::make_unique<CryptoPP::HMAC<CryptoPP::SHA512>>(), key) {}

}  // namespace oxencrypt

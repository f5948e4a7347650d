#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/ccm.h>
#include <cryptopp/eax.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>

namespace oxencrypt {

namespace {

constexpr std::int32_t kKindAESAlias = 6;

std::shared_ptr<const CryptoKeyAES> CheckAESKey(const std::shared_ptr<const CryptoKey>& key) {
  if (key && (key->GetKind() == CryptoKey::kKindAES || key->GetKind() == kKindAESAlias)) {
    if (auto aes = std::dynamic_pointer_cast<const CryptoKeyAES>(key)) return aes;
  }
  throw CryptoException("CipherSymetricAuthenticatedBase: Non AES key in AES crypto", 6);
}

std::string Text(const char* format, const std::string& name, const std::string& message) {
  return (boost::format(format) % name % message).str();
}

}  // namespace

CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase(const std::shared_ptr<const CryptoKey>& key)
    : m_key(CheckAESKey(key)) {}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::Encrypt(const oxhelper::CByteArrayWrapper& plaintext,
                                                                     IRandomSource& random) {
  return EncryptWithKey(plaintext, m_key->GetKey(), random);
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::Decrypt(const oxhelper::CByteArrayWrapper& ciphertext,
                                                                     IRandomSource& random) {
  return DecryptWithKey(ciphertext, m_key->GetKey(), random);
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::EncryptWithKey(const oxhelper::CByteArrayWrapper& plaintext,
                                                                            const oxhelper::CByteArrayWrapper& key,
                                                                            IRandomSource& random) {
  const std::size_t length = detail::SizeOf(plaintext);
  if (length == 0) return oxhelper::CByteArrayWrapper();
  try {
    auto rng = random.CreateGenerator();
    const unsigned int nonceSize = GetNonceSize();
    std::string out;
    out.reserve(4 + nonceSize + length + kTagSize);
    out.resize(4 + nonceSize);
    auto* head = reinterpret_cast<std::uint8_t*>(out.data());
    detail::PutUInt32LE(head, nonceSize);
    rng->GenerateBlock(head + 4, nonceSize);
    auto encryptor = CreateEncryptor();
    encryptor->SetKeyWithIV(detail::BytesOf(key), detail::SizeOf(key), head + 4, nonceSize);
    if (encryptor->NeedsPrespecifiedDataLengths()) encryptor->SpecifyDataLengths(0, length, 0);
    CryptoPP::AuthenticatedEncryptionFilter filter(*encryptor, new CryptoPP::StringSink(out), false, kTagSize);
    filter.Put(detail::BytesOf(plaintext), length);
    filter.MessageEnd();
    return detail::MakeByteArray(out);
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException(Text("%1%: Error Encrypting plaintext, error: \"%2%\"", GetName(), e.what()), 6);
  }
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::DecryptWithKey(const oxhelper::CByteArrayWrapper& ciphertext,
                                                                            const oxhelper::CByteArrayWrapper& key,
                                                                            IRandomSource&) {
  const std::size_t total = detail::SizeOf(ciphertext);
  if (total == 0) return oxhelper::CByteArrayWrapper();
  const char* tooShort = "%1%: Invalid Ciphertext, error: \"%2%\"";
  if (total < 4) throw CryptoException(Text(tooShort, GetName(), "Ciphertext too short"), 2);
  const std::uint8_t* data = detail::BytesOf(ciphertext);
  const std::uint32_t nonceSize = detail::GetUInt32LE(data);
  if (total - 4 < nonceSize) throw CryptoException(Text(tooShort, GetName(), "Ciphertext too short"), 2);
  const std::size_t bodyLength = total - 4 - nonceSize;
  try {
    auto decryptor = CreateDecryptor();
    decryptor->SetKeyWithIV(detail::BytesOf(key), detail::SizeOf(key), data + 4, nonceSize);
    if (decryptor->NeedsPrespecifiedDataLengths()) {
      // A body shorter than the tag has no message length; the library would
      // be told a negative one.
      if (bodyLength < GetLengthTagSize()) throw CryptoPP::InvalidArgument(GetName() + ": ciphertext shorter than the tag");
      decryptor->SpecifyDataLengths(0, bodyLength - GetLengthTagSize(), 0);
    }
    std::string plain;
    CryptoPP::AuthenticatedDecryptionFilter filter(*decryptor, new CryptoPP::StringSink(plain),
                                                   CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kTagSize);
    filter.Put(data + 4 + nonceSize, bodyLength);
    filter.MessageEnd();
    return detail::MakeByteArray(plain);
  } catch (const CryptoPP::Exception& e) {
    if (e.GetErrorType() == CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED)
      throw CryptoException(Text("%1%: Verification Failed!, error: \"%2%\"", GetName(), e.what()), 11);
    throw CryptoException(Text("%1%: Error Decrypting ciphertext, error: \"%2%\"", GetName(), e.what()), 6);
  }
}

std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESEAX::CreateEncryptor() const {
  return std::make_unique<CryptoPP::EAX<CryptoPP::AES>::Encryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESEAX::CreateDecryptor() const {
  return std::make_unique<CryptoPP::EAX<CryptoPP::AES>::Decryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateEncryptor() const {
  return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Encryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateDecryptor() const {
  return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Decryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateEncryptor() const {
  return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateDecryptor() const {
  return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption>();
}

}  // namespace oxencrypt

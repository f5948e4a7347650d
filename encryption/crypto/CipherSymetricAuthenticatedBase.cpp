/*
 * Seals and opens messages with authenticated AES, leaving the choice of mode to three small
 * subclasses that supply the name, nonce size and Crypto++ objects. Encrypt and Decrypt pass the
 * held key to the WithKey variants, which handle the message layout and the mapping of errors to
 * codes. Both hand the actual cipher work to RunMessage, which locks the direction, prepares its
 * cached mode object and runs a callback on it. Sealing and opening have separate state, so they
 * do not block each other.
 */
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
#include <cryptopp/misc.h>

namespace oxencrypt {

namespace {

constexpr std::int32_t kKindAESAlias = 6;
constexpr std::size_t kLengthFieldSize = 4;

std::shared_ptr<const CryptoKeyAES> CheckAESKey(const std::shared_ptr<const CryptoKey>& key) {
  if (key && (key->GetKind() == CryptoKey::kKindAES || key->GetKind() == kKindAESAlias)) {
    if (auto aes = std::dynamic_pointer_cast<const CryptoKeyAES>(key)) return aes;
  }
  throw CryptoException("CipherSymetricAuthenticatedBase: Non AES key in AES crypto", 6);
}

// The format must contain both %1% and %2%; boost::format throws when it is fed more arguments
// than it has places.
std::string Text(const char* format, const std::string& name, const std::string& message) {
  return (boost::format(format) % name % message).str();
}

// An empty held key means "not keyed". The test for length > 0 keeps an empty argument from
// matching that state, which would resynchronize a mode object without a key; it goes to
// SetKeyWithIV instead, which rejects the length. VerifyBufsEqual takes the same time wherever the
// bytes differ.
bool SameKey(const CryptoPP::SecByteBlock& held, const oxhelper::CByteArrayWrapper& key) {
  const std::size_t length = detail::SizeOf(key);
  return held.size() == length && length > 0 && CryptoPP::VerifyBufsEqual(held.data(), detail::BytesOf(key), length);
}

}  // namespace

CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase(const std::shared_ptr<const CryptoKey>& key)
    : m_key(CheckAESKey(key)) {}

CipherSymetricAuthenticatedBase::~CipherSymetricAuthenticatedBase() = default;

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::Encrypt(const oxhelper::CByteArrayWrapper& plaintext,
                                                                     IRandomSource& random) {
  return EncryptWithKey(plaintext, m_key->GetKey(), random);
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::Decrypt(const oxhelper::CByteArrayWrapper& ciphertext,
                                                                     IRandomSource& random) {
  return DecryptWithKey(ciphertext, m_key->GetKey(), random);
}

template <class Finish>
bool CipherSymetricAuthenticatedBase::RunMessage(Direction& direction, bool encrypting, const oxhelper::CByteArrayWrapper& key,
                                                 const std::uint8_t* nonce, std::size_t nonceSize, std::size_t length,
                                                 Finish finish) const {
  // Held until finish returns, since nonce, running tag and position all live in the shared mode
  // object. Messages in one direction therefore run one after another.
  std::lock_guard<std::mutex> lock(direction.mutex);
  try {
    // Made here and not in the constructor, because the factories are pure virtual and the derived
    // class does not exist yet while the base is being built.
    if (!direction.mode) direction.mode = encrypting ? CreateEncryptor() : CreateDecryptor();
    CryptoPP::AuthenticatedSymmetricCipher& mode = *direction.mode;
    if (SameKey(direction.key, key)) {
      mode.Resynchronize(nonce, static_cast<int>(nonceSize));
    } else {
      // Forget the old key first: a key schedule that fails half-way leaves
      // the mode object keyed with neither.
      direction.key.New(0);
      mode.SetKeyWithIV(detail::BytesOf(key), detail::SizeOf(key), nonce, nonceSize);
      // Recorded only after the key schedule succeeded, so a stored key means the mode object
      // really is keyed with it.
      direction.key.Assign(detail::BytesOf(key), detail::SizeOf(key));
    }
    // The zeros stand for no header and no footer data. CCM mixes the message length into its
    // first block and must know it before any data; the other modes accept the call too, so no
    // case distinction is needed.
    mode.SpecifyDataLengths(0, length, 0);
    return finish(mode);
  } catch (...) {
    // The mode object may have stopped in the middle of the message, where a
    // new nonce would not restart it: key it afresh for the next one.
    direction.key.New(0);
    throw;
  }
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::EncryptWithKey(const oxhelper::CByteArrayWrapper& plaintext,
                                                                            const oxhelper::CByteArrayWrapper& key,
                                                                            IRandomSource& random) {
  const std::size_t length = detail::SizeOf(plaintext);
  if (length == 0) return oxhelper::CByteArrayWrapper();
  try {
    const unsigned int nonceSize = GetNonceSize();
    const std::size_t total = kLengthFieldSize + nonceSize + length + kTagSize;
    // The first test catches a wrapped sum, the second caps the whole message, not just the
    // plaintext, at 2^31 - 1 bytes. For GCM, 100 bytes of plaintext make 4 + 12 + 100 + 16 = 132.
    if (total < length || total > 0x7FFFFFFFu) throw CryptoPP::InvalidArgument(GetName() + ": plaintext too long");
    oxhelper::CByteArrayWrapper out(total);
    std::uint8_t* head = detail::MutableBytesOf(out);
    detail::PutUInt32LE(head, nonceSize);
    std::uint8_t* nonce = head + kLengthFieldSize;
    // Has to precede RunMessage, which reads the nonce directly from the output buffer. A repeated
    // nonce under the same key would break the protection of these modes.
    random.GenerateBlock(nonce, nonceSize);
    std::uint8_t* body = nonce + nonceSize;
    RunMessage(m_seal, true, key, nonce, nonceSize, length, [&](CryptoPP::AuthenticatedSymmetricCipher& mode) {
      mode.ProcessString(body, detail::BytesOf(plaintext), length);
      mode.TruncatedFinal(body + length, kTagSize);
      return true;
    });
    return out;
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException(Text("%1%: Error Encrypting plaintext, error: \"%2%\"", GetName(), e.what()), 6);
  }
}

oxhelper::CByteArrayWrapper CipherSymetricAuthenticatedBase::DecryptWithKey(const oxhelper::CByteArrayWrapper& ciphertext,
                                                                            const oxhelper::CByteArrayWrapper& key,
                                                                            IRandomSource&) {
  const std::size_t total = detail::SizeOf(ciphertext);
  const char* tooShort = "%1%: Invalid Ciphertext, error: \"%2%\"";
  // An empty input is refused like any other short one: it has no tag to check.
  if (total < kLengthFieldSize) throw CryptoException(Text(tooShort, GetName(), "Ciphertext too short"), 2);
  const std::uint8_t* data = detail::BytesOf(ciphertext);
  const std::uint32_t nonceSize = detail::GetUInt32LE(data);
  // Written as a subtraction, which cannot wrap after the check above, whereas adding 4 to a huge
  // nonceSize could. The nonce size is taken from the message, not from GetNonceSize.
  if (total - kLengthFieldSize < nonceSize) throw CryptoException(Text(tooShort, GetName(), "Ciphertext too short"), 2);
  const std::uint8_t* nonce = data + kLengthFieldSize;
  const std::uint8_t* body = nonce + nonceSize;
  const std::size_t bodyLength = total - kLengthFieldSize - nonceSize;
  try {
    // A body shorter than the tag holds no message; the mode would be told a negative length.
    if (bodyLength < kTagSize) throw CryptoPP::InvalidArgument(GetName() + ": ciphertext shorter than the tag");
    const std::size_t length = bodyLength - kTagSize;
    oxhelper::CByteArrayWrapper plain(length);
    std::uint8_t none = 0;
    // A message of just nonce and tag is legal here and has length 0; the dummy byte gives the
    // mode a valid pointer when there is no output buffer.
    std::uint8_t* out = length > 0 ? detail::MutableBytesOf(plain) : &none;
    // The plaintext is written before the tag is checked, so plain must not leave this function
    // unless valid is true.
    const bool valid =
        RunMessage(m_open, false, key, nonce, nonceSize, length, [&](CryptoPP::AuthenticatedSymmetricCipher& mode) {
          mode.ProcessString(out, body, length);
          return mode.TruncatedVerify(body + length, kTagSize);
        });
    // Thrown outside RunMessage on purpose of order: a wrong tag ends the message normally, so the
    // mode object keeps its key. The exception carries the integrity error type, which the handler
    // turns into code 11; other library errors, including a body shorter than the tag, become 6.
    if (!valid) throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
    return plain;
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
// The 16 is the tag length, which CCM also encodes into its first block, so it must agree with
// kTagSize. The 13-byte nonce leaves 2 bytes for the message length: plaintexts over 65535 bytes
// are refused and end as code 6.
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateEncryptor() const {
  return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Encryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESCCM::CreateDecryptor() const {
  return std::make_unique<CryptoPP::CCM<CryptoPP::AES, 16>::Decryption>();
}
// The table size only trades memory for speed; the output is the same with larger tables.
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateEncryptor() const {
  return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption>();
}
std::unique_ptr<CryptoPP::AuthenticatedSymmetricCipher> CipherAESGCM::CreateDecryptor() const {
  return std::make_unique<CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption>();
}

}  // namespace oxencrypt

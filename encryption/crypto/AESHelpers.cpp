/*
 * Provides AES in CBC mode in two styles, plus password-based key derivation. The buddy session
 * functions work in place on whole blocks with a fixed IV and no padding, so the length never
 * changes and the caller must pad first, for which RoundUpToBlock gives the size. The byte array
 * functions instead prepend a random IV and apply PKCS padding, so their output is longer than the
 * input. Bad arguments make the in-place functions return false, whereas the byte array functions
 * throw CEncryptionError.
 */
#include "encryption/crypto/AESHelpers.h"

#include "core/runtime/CException.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <boost/format.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <vector>

namespace oxhelper {

namespace {

// The AES block size in bytes, which in CBC mode is also the length of the IV.
constexpr std::uint32_t kBlock = 16;
constexpr std::uint32_t kBuddyKeyLength = 16;
// Part of the derivation itself: another count gives other keys for the same password and salt.
constexpr unsigned int kPbkdf2Iterations = 1000;

}  // namespace

std::uint32_t GetBuddySessionKeyLength() { return kBuddyKeyLength; }

CByteArrayWrapper CreateBuddySessionKey() {
  std::uint8_t key[kBuddyKeyLength];
  OXAutoSeededRandomPool pool(false, 32);
  pool.GenerateBlock(key, sizeof key);
  return oxencrypt::detail::MakeByteArray(key, sizeof key);
}

// Encrypts in place; key16 must point to 16 readable bytes. Each call starts a new CBC chain, so a
// buffer encrypted in one call has to be decrypted from its start too.
bool BuddySessionEncrypt(std::uint8_t* data, std::uint32_t length, const std::uint8_t* key16) {
  // A length of 40 is refused (40 % 16 = 8), while 48 is accepted. Null data is allowed only with
  // length 0, but a null key is refused even then.
  if (!key16 || length % kBlock != 0 || (length > 0 && !data)) return false;
  if (length == 0) return true;
  const std::uint8_t iv[kBlock] = {};
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key16, kBuddyKeyLength, iv);
  cipher.ProcessData(data, data, length);
  return true;
}

bool BuddySessionDecrypt(std::uint8_t* data, std::uint32_t length, const std::uint8_t* key16) {
  if (!key16 || length % kBlock != 0 || (length > 0 && !data)) return false;
  if (length == 0) return true;
  // Must equal the IV used by BuddySessionEncrypt; a different one would garble the first block.
  const std::uint8_t iv[kBlock] = {};
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key16, kBuddyKeyLength, iv);
  cipher.ProcessData(data, data, length);
  return true;
}

// Length 20 has rest 4 and becomes 20 + 12 = 32; 0 and 32 stay as they are. Lengths above
// 4294967280 wrap around to 0, so callers must stay at or below that.
std::uint32_t RoundUpToBlock(std::uint32_t length) {
  const std::uint32_t rest = length % kBlock;
  return rest == 0 ? length : length + (kBlock - rest);
}

void Pbkdf2HmacSha1(const std::uint8_t* password, std::size_t passwordLength, const std::uint8_t* salt,
                    std::size_t saltLength, unsigned int iterations, std::uint8_t* key, std::size_t keyLength) {
  static const std::uint8_t kEmpty[1] = {0};
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1> pbkdf2;
  // A null password or salt is replaced by a valid pointer, but its length is passed on unchanged
  // and so must be 0. The literal 0 is the purpose byte of the Crypto++ interface, which PBKDF2
  // does not use.
  pbkdf2.DeriveKey(key, keyLength, 0, password ? password : kEmpty, passwordLength, salt ? salt : kEmpty, saltLength,
                   iterations);
}

bool DeriveKeyFromPassword(const std::uint8_t* password, std::size_t passwordLength, std::uint32_t saltValue,
                           std::uint8_t* key, std::uint32_t& keyLength) {
  // keyLength is both input and output: 0 is replaced by 32, and the caller sees that even when a
  // null key makes the call return false. The key buffer must have room for the resulting length.
  if (keyLength == 0) keyLength = 32;
  if (!key) return false;
  std::uint8_t saltInput[4];
  oxencrypt::detail::PutUInt32LE(saltInput, saltValue);
  std::uint8_t salt[CryptoPP::SHA1::DIGESTSIZE];
  // Hashing stretches the four bytes of saltValue to a 20-byte salt. The bytes are written in a
  // fixed order so that the same value gives the same key on any machine.
  CryptoPP::SHA1().CalculateDigest(salt, saltInput, sizeof saltInput);
  Pbkdf2HmacSha1(password, passwordLength, salt, sizeof salt, kPbkdf2Iterations, key, keyLength);
  return true;
}

bool DeriveKeyFromPassword(const std::wstring& password, std::uint32_t saltValue, std::uint8_t* key,
                           std::uint32_t& keyLength) {
  // wchar_t differs in size between platforms, so the password is converted to UTF-16LE first;
  // otherwise the same text could derive different keys.
  const std::string bytes = WStringToUtf16LEBytes(password, false);
  return DeriveKeyFromPassword(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), saltValue, key,
                               keyLength);
}

// The result is the 16-byte IV followed by the padded ciphertext. Empty data gives an empty result
// without an IV, which DecryptByteArrayWithPadding maps back to empty.
CByteArrayWrapper EncryptByteArrayWithPadding(const CByteArrayWrapper& data, const CByteArrayWrapper& key) {
  const std::size_t length = oxencrypt::detail::SizeOf(data);
  if (length == 0) return CByteArrayWrapper();
  try {
    std::string out(kBlock, '\0');
    OXAutoSeededRandomPool pool(false, 32);
    auto* iv = reinterpret_cast<std::uint8_t*>(out.data());
    pool.GenerateBlock(iv, kBlock);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher;
    // The cipher copies the IV here, which must happen before the reserve below: that may move the
    // string's buffer and leave iv dangling. A key length AES does not accept throws and ends up
    // as CEncryptionError.
    cipher.SetKeyWithIV(oxencrypt::detail::BytesOf(key), oxencrypt::detail::SizeOf(key), iv, kBlock);
    // Space for the IV and the padded data: length 20 gives 20 + 32 - 4 = 48, and length 16 also
    // gives 48, because PKCS padding adds a full block to data that is already aligned.
    out.reserve(length + 2 * kBlock - length % kBlock);
    // The sink appends, so the ciphertext lands after the IV already in out. The filter owns the
    // sink and deletes it.
    CryptoPP::StreamTransformationFilter filter(cipher, new CryptoPP::StringSink(out),
                                                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
    filter.Put(oxencrypt::detail::BytesOf(data), length);
    filter.MessageEnd();
    return oxencrypt::detail::MakeByteArray(out);
  } catch (const CryptoPP::Exception& e) {
    throw CEncryptionError((boost::format("StoredDataCipherAES: Error Encrypting plaintext, error: \"%1%\"") % e.what()).str());
  }
}

CByteArrayWrapper DecryptByteArrayWithPadding(const CByteArrayWrapper& data, const CByteArrayWrapper& key) {
  const std::size_t length = oxencrypt::detail::SizeOf(data);
  if (length == 0) return CByteArrayWrapper();
  // The shortest real input is 32 bytes, an IV and one block, since padding makes even one byte of
  // data fill a block.
  if (length < 2 * kBlock)
    throw CEncryptionError("DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short");
  if (length % kBlock != 0)
    throw CEncryptionError(
        (boost::format("DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : %1%") % length).str());
  try {
    const std::uint8_t* bytes = oxencrypt::detail::BytesOf(data);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher;
    cipher.SetKeyWithIV(oxencrypt::detail::BytesOf(key), oxencrypt::detail::SizeOf(key), bytes, kBlock);
    std::string plain;
    CryptoPP::StreamTransformationFilter filter(cipher, new CryptoPP::StringSink(plain),
                                                CryptoPP::StreamTransformationFilter::PKCS_PADDING);
    // The first block was consumed as the IV, so decryption starts at the second. MessageEnd
    // checks and strips the padding, and throws if it is malformed.
    filter.Put(bytes + kBlock, length - kBlock);
    filter.MessageEnd();
    return oxencrypt::detail::MakeByteArray(plain);
  } catch (const CryptoPP::Exception& e) {
    throw CEncryptionError((boost::format("StoredDataCipherAES: Invalid Ciphertext, error: \"%1%\"") % e.what()).str());
  }
}

}  // namespace oxhelper

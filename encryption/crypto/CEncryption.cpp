/*
 * Encrypts, signs, verifies and decrypts messages in place with RSA, and loads, creates and
 * exports the keys for it. The partner's two public keys belong to each object, while the device's
 * own pairs sit in one process-wide store: encryption and verification use the former, decryption
 * and signing the latter, which GeneratePrivateKeys or SetPrivateKeys must have filled first.
 * EncryptAndSign and DecryptAndVerify combine these steps into a framed message. One mutex guards
 * both the shared random pool and the own keys; it is not recursive, so code holding it must not
 * call a method that locks it again.
 */
#include "encryption/crypto/CEncryption.h"

#include "core/runtime/Base64.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/LegacyBuiltInKeys.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <boost/crc.hpp>
#include <boost/format.hpp>

// Must come before the Crypto++ headers: md5.h offers MD5 under the Weak namespace, which the
// signature types below name, when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace oxhelper {

namespace {

using Pkcs1Encryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Encryptor;
using Pkcs1Decryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Decryptor;
using Md5Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer;
using Md5Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier;

// The header holds the algorithm at byte 4, the bit count at 12 and the exponent at 16; the
// modulus follows from byte 20, so an exported blob takes 20 + 128 = 148 bytes.
constexpr std::uint32_t kBlobHeaderLength = 20;
constexpr std::uint32_t kBlobModulusBytes = 128;
constexpr std::uint32_t kAlgorithmKeyExchange = 0xA400;
constexpr std::uint32_t kAlgorithmSignature = 0x2400;

// The device's own key pairs; guarded by ProcessRandomPoolMutex().
struct OwnKeys {
  CryptoPP::InvertibleRSAFunction encryption;
  CryptoPP::InvertibleRSAFunction signature;
  // The public halves are set together with the private pairs under the same lock, so they always
  // match.
  CryptoPP::RSAFunction encryptionPublic;
  CryptoPP::RSAFunction signaturePublic;
};

// The reference outlives the call, so a caller must hold the mutex for as long as it uses the
// result.
OwnKeys& Own() {
  static OwnKeys keys;
  return keys;
}

std::atomic<int> g_newEncryptionKey{0};
std::atomic<int> g_newSignatureKey{0};

// A cheap test that needs no random pool and so no lock. A key that was never set has modulus 0
// and fails here, which makes RSAEncrypt and VerifySignature refuse before any partner key is
// loaded.
bool PassesBasicCheck(const CryptoPP::RSAFunction& key) {
  const CryptoPP::Integer& n = key.GetModulus();
  const CryptoPP::Integer& e = key.GetPublicExponent();
  return n > CryptoPP::Integer::One() && n.IsOdd() && e > CryptoPP::Integer::One() && e.IsOdd() && e < n;
}

CryptoPP::Integer ReadLittleEndian(const std::uint8_t* bytes, std::size_t length) {
  return CryptoPP::Integer(bytes, length, CryptoPP::Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

// The own keys travel as public key blobs, which hold a 1024-bit modulus and a
// 32-bit exponent: a key of another size could be loaded but never sent.
bool FitsPublicKeyBlob(const CryptoPP::RSAFunction& key) {
  return key.GetModulus().BitCount() == CEncryption::kOwnModulusBits && key.GetPublicExponent().BitCount() <= 32;
}

void SetPublicFrom(CryptoPP::RSAFunction& target, const CryptoPP::InvertibleRSAFunction& key) {
  target.Initialize(key.GetModulus(), key.GetPublicExponent());
}

}  // namespace

CEncryption::CEncryption() = default;
CEncryption::CEncryption(const CEncryption& other) = default;
CEncryption& CEncryption::operator=(const CEncryption& other) = default;
CEncryption::~CEncryption() = default;

bool CEncryption::ReadPublicKeyBlob(CryptoPP::RSAFunction& key, const std::uint8_t* bytes, std::uint32_t length) {
  if (!bytes || length <= kBlobHeaderLength) {
    LogText(L"Failed: not enough data!", 300);
    return false;
  }
  CryptoPP::RSAFunction candidate;
  // The modulus is whatever follows the header, so the blob's length decides its size: 148 bytes
  // give 128 bytes of modulus. The bit count in the header is not consulted.
  candidate.Initialize(ReadLittleEndian(bytes + kBlobHeaderLength, length - kBlobHeaderLength),
                       CryptoPP::Integer(static_cast<unsigned long>(oxencrypt::detail::GetUInt32LE(bytes + 16))));
  bool valid = false;
  {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    valid = candidate.Validate(GetProcessRandomPool(), 1);
  }
  if (!valid) {
    // A key that fails validation also clears the previous one, so later calls fail the basic
    // check instead of using the old key. A blob that is too short leaves the previous key in
    // place.
    key = CryptoPP::RSAFunction();
    LogText(L"Key failed sanity check!", 300);
    return false;
  }
  key = candidate;
  return true;
}

bool CEncryption::ReadPrivateKeyBlob(CryptoPP::InvertibleRSAFunction& key, const std::uint8_t* bytes,
                                     std::uint32_t length) {
  if (!bytes || length < kBlobHeaderLength) return false;
  const std::uint64_t bits = oxencrypt::detail::GetUInt32LE(bytes + 12);
  const std::uint64_t full = bits / 8;
  const std::uint64_t half = bits / 16;
  // Bounds all the reads below. For 1024 bits, full is 128 and half is 64, so the blob needs 20 +
  // 2 * 128 + 5 * 64 = 596 bytes.
  if (kBlobHeaderLength + 2 * full + 5 * half > length) return false;
  const std::uint8_t* p = bytes + kBlobHeaderLength;
  // Each call moves the read position on, so the order of the calls below is the layout of the
  // blob and must not change. Initialize then takes the values in a different order.
  auto next = [&p](std::uint64_t count) {
    CryptoPP::Integer value = ReadLittleEndian(p, static_cast<std::size_t>(count));
    p += count;
    return value;
  };
  const CryptoPP::Integer n = next(full);
  const CryptoPP::Integer prime1 = next(half);
  const CryptoPP::Integer prime2 = next(half);
  const CryptoPP::Integer exponent1 = next(half);
  const CryptoPP::Integer exponent2 = next(half);
  const CryptoPP::Integer coefficient = next(half);
  const CryptoPP::Integer d = next(full);
  const CryptoPP::Integer e(static_cast<unsigned long>(oxencrypt::detail::GetUInt32LE(bytes + 16)));
  CryptoPP::InvertibleRSAFunction candidate;
  candidate.Initialize(n, e, d, prime1, prime2, exponent1, exponent2, coefficient);
  {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    // Only a validated candidate reaches the caller's key; after a failure it still holds its old
    // value.
    if (!candidate.Validate(GetProcessRandomPool(), 1)) return false;
  }
  key = candidate;
  return true;
}

bool CEncryption::LoadBuiltInKeys(int selector) {
  // Any selector other than 1 means the production keys.
  const auto& exchange = selector == 1 ? legacykeys::kTestMasterExchangeKeyBlob : legacykeys::kProductionMasterExchangeKeyBlob;
  const auto& signature =
      selector == 1 ? legacykeys::kTestMasterSignatureKeyBlob : legacykeys::kProductionMasterSignatureKeyBlob;
  ReadPublicKeyBlob(m_partnerEncryptionKey, exchange.data(), static_cast<std::uint32_t>(exchange.size()));
  return ReadPublicKeyBlob(m_partnerSignatureKey, signature.data(), static_cast<std::uint32_t>(signature.size()));
}

bool CEncryption::ReadPartnerPublicKey(const std::uint8_t* bytes, std::uint32_t length) {
  LogText(L"Reading partners public key", 70);
  return ReadPublicKeyBlob(m_partnerEncryptionKey, bytes, length);
}

bool CEncryption::ReadPartnerSignatureKey(const std::uint8_t* bytes, std::uint32_t length) {
  LogText(L"Reading partners signature key", 70);
  return ReadPublicKeyBlob(m_partnerSignatureKey, bytes, length);
}

// PKCS #1 v1.5 padding takes 11 bytes of a block. With a 1024-bit key a piece is at most 117
// bytes, so 200 bytes go out as pieces of 117 and 83, giving two blocks or 256 bytes. An empty
// input succeeds with length 0.
bool CEncryption::RSAEncrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) {
  if (!PassesBasicCheck(m_partnerEncryptionKey)) return false;
  if (length > 0 && !buffer) return false;
  try {
    Pkcs1Encryptor encryptor(m_partnerEncryptionKey);
    const std::size_t maxPiece = encryptor.FixedMaxPlaintextLength();
    const std::size_t blockLength = encryptor.FixedCiphertextLength();
    if (maxPiece == 0) throw CryptoPP::InvalidArgument("EncryptRSA: partner key too small");
    // The ciphertext is longer than the plaintext, so writing it straight back would overwrite
    // pieces not yet read. Collecting it here also leaves buffer and length unchanged on failure.
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> block(blockLength);
    {
      std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
      for (std::size_t offset = 0; offset < length; offset += maxPiece) {
        const std::size_t piece = std::min<std::size_t>(maxPiece, length - offset);
        if (out.size() + blockLength > capacity) {
          LogText(L"EncryptRSA: output buffer too small", 300);
          return false;
        }
        encryptor.Encrypt(GetProcessRandomPool(), buffer + offset, piece, block.data());
        // Crypto++ produces big-endian blocks; the message format carries them little-endian,
        // hence the reverse iterators.
        out.insert(out.end(), block.rbegin(), block.rend());
      }
    }
    if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
    length = static_cast<std::uint32_t>(out.size());
    return true;
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.RSAEncrypt", e);
    return false;
  }
}

bool CEncryption::RSADecrypt(std::uint8_t* buffer, std::uint32_t& length) {
  if (length > 0 && !buffer) return false;
  try {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    const CryptoPP::InvertibleRSAFunction& key = Own().encryption;
    // The lock above covers this key as well as the pool. Own keys that were never set fail this
    // check.
    if (!key.Validate(GetProcessRandomPool(), 0)) {
      LogText(L"RSADecrypt: invalid private key", 300);
      return false;
    }
    Pkcs1Decryptor decryptor(key);
    const std::size_t blockLength = decryptor.FixedCiphertextLength();
    std::vector<std::uint8_t> plain(decryptor.FixedMaxPlaintextLength());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < length; offset += blockLength) {
      const std::size_t piece = std::min<std::size_t>(blockLength, length - offset);
      // Turns the block big-endian in the caller's buffer, so a failure further on leaves that
      // buffer altered. A last piece shorter than a block makes Decrypt throw, which ends in
      // false.
      std::reverse(buffer + offset, buffer + offset + piece);
      const CryptoPP::DecodingResult result = decryptor.Decrypt(GetProcessRandomPool(), buffer + offset, piece, plain.data());
      if (!result.isValidCoding) throw CryptoPP::InvalidCiphertext("RSADecrypt: invalid PKCS #1 block");
      // The plaintext of a block is at least 11 bytes shorter than the block, so the write
      // position stays behind the next block to read. Two blocks holding 117 and 83 bytes end as
      // 200 contiguous bytes.
      std::memcpy(buffer + written, plain.data(), result.messageLength);
      written += result.messageLength;
    }
    length = static_cast<std::uint32_t>(written);
    return true;
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.RSADecrypt", e);
    return false;
  }
}

bool CEncryption::CreateSignature(const std::uint8_t* data, std::uint32_t length, std::uint8_t* signature,
                                  std::uint32_t& signatureLength) {
  try {
    std::vector<std::uint8_t> result;
    {
      std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
      const CryptoPP::InvertibleRSAFunction& key = Own().signature;
      if (!key.Validate(GetProcessRandomPool(), 0)) return false;
      Md5Signer signer(key);
      result.resize(signer.MaxSignatureLength());
      result.resize(signer.SignMessage(GetProcessRandomPool(), data, length, result.data()));
    }
    // signatureLength comes in as the room available and goes out as the bytes written; it becomes
    // 0 when the signature does not fit.
    if (result.size() > signatureLength || !signature) {
      signatureLength = 0;
      return false;
    }
    std::reverse_copy(result.begin(), result.end(), signature);
    signatureLength = static_cast<std::uint32_t>(result.size());
    return true;
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.CreateSignature", e);
    return false;
  }
}

bool CEncryption::VerifySignature(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* signature,
                                  std::uint32_t signatureLength) {
  if (!PassesBasicCheck(m_partnerSignatureKey)) {
    LogText(L"Invalid signature key", 300);
    return false;
  }
  try {
    Md5Verifier verifier(m_partnerSignatureKey);
    bool valid = false;
    // A signature of the wrong length counts as invalid without reaching the verifier. The bytes
    // are reversed in a copy, as the caller's are const.
    if (signature && signatureLength == verifier.SignatureLength()) {
      std::vector<std::uint8_t> reversed(signature, signature + signatureLength);
      std::reverse(reversed.begin(), reversed.end());
      valid = verifier.VerifyMessage(data, length, reversed.data(), reversed.size());
    }
    if (!valid) LogText(L"Failed to verify signature!", 300);
    return valid;
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.VerifySignature", e);
    return false;
  }
}

// The frame is ciphertext length (4), ciphertext, signature length (4), signature. With 1024-bit
// keys on both sides, 10 bytes of data become 4 + 128 + 4 + 128 = 264 bytes.
int CEncryption::EncryptAndSign(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) {
  if (static_cast<std::uint64_t>(capacity) < static_cast<std::uint64_t>(length) + 4) return kStatusEncryptFailed;
  // All steps work on this copy, so buffer and length keep their old contents whichever step
  // fails.
  std::vector<std::uint8_t> work(capacity);
  oxencrypt::detail::PutUInt32LE(work.data(), length);
  if (length > 0) std::memcpy(work.data() + 4, buffer, length);
  std::uint32_t cipherLength = length;
  if (!RSAEncrypt(work.data() + 4, cipherLength, capacity - 4)) return kStatusEncryptFailed;
  oxencrypt::detail::PutUInt32LE(work.data(), cipherLength);
  // The signature length field needs 4 bytes of room after the ciphertext.
  if (static_cast<std::uint64_t>(cipherLength) + 8 > capacity) return kStatusSignFailed;
  std::uint32_t signatureLength = capacity - (cipherLength + 8);
  // The signature covers the ciphertext, not the plaintext, which lets the receiver verify before
  // it decrypts.
  if (!CreateSignature(work.data() + 4, cipherLength, work.data() + 8 + cipherLength, signatureLength))
    return kStatusSignFailed;
  oxencrypt::detail::PutUInt32LE(work.data() + 4 + cipherLength, signatureLength);
  const std::uint32_t frameLength = 8 + cipherLength + signatureLength;
  std::memcpy(buffer, work.data(), frameLength);
  length = frameLength;
  return kStatusEncrypted;
}

int CEncryption::DecryptAndVerify(std::uint8_t* buffer, std::uint32_t& length, int verify) {
  const std::uint64_t total = length;
  if (total < 4 || !buffer) return kStatusDecryptFailed;
  const std::uint64_t cipherLength = oxencrypt::detail::GetUInt32LE(buffer);
  // The order of the tests matters: each one keeps the next unsigned subtraction from wrapping.
  // For a frame of 264 bytes with 128 of ciphertext, 264 - 4 - 128 = 132 leaves room for the
  // length field, and the signature may take up to 128.
  if (cipherLength < 1 || cipherLength > total - 4 || total - 4 - cipherLength < 4) return kStatusDecryptFailed;
  const std::uint64_t signatureLength = oxencrypt::detail::GetUInt32LE(buffer + 4 + cipherLength);
  if (signatureLength > total - 8 - cipherLength) return kStatusDecryptFailed;
  const std::uint8_t* ciphertext = buffer + 4;
  // Values of verify other than 1 go straight to decryption.
  if (verify == 1 && !VerifySignature(ciphertext, static_cast<std::uint32_t>(cipherLength), buffer + 8 + cipherLength,
                                      static_cast<std::uint32_t>(signatureLength)))
    return kStatusDecryptFailed;
  // RSADecrypt reverses blocks where they lie, so it gets a copy and a failed message stays intact
  // in the caller's buffer.
  std::vector<std::uint8_t> copy(ciphertext, ciphertext + cipherLength);
  std::uint32_t plainLength = static_cast<std::uint32_t>(copy.size());
  if (!RSADecrypt(copy.data(), plainLength)) return kStatusDecryptFailed;
  if (plainLength > 0) std::memcpy(buffer, copy.data(), plainLength);
  length = plainLength;
  return kStatusDecrypted;
}

bool CEncryption::DeCryptBCommand(std::uint8_t*& data, std::uint32_t& length, const std::uint8_t* sessionKey) {
  // The length alone tells the two forms apart. An AES body is 4 bytes of checksum plus a multiple
  // of 16, such as 132 = 4 + 128, which can't be a multiple of 128; a body of 128 or 256 bytes is
  // RSA.
  if (length % 128 == 0) {
    if (RSADecrypt(data, length)) return true;
    LogText(L"CEncryption::DeCryptBCommand(): decrypt CMD_BUDDY_ENCRYPTED failed!", 400);
    return false;
  }
  if (!sessionKey) {
    LogText(L"CEncryption::DeCryptBCommand(): sessionKey is NULL", 400);
    return false;
  }
  // [checksum][at least one AES block]; anything else cannot be a sealed body.
  if (!data || length < 20 || (length - 4) % 16 != 0) {
    LogFormatted(boost::wformat(L"CEncryption::DeCryptBCommand(): invalid body length %1%") % length, 300);
    return false;
  }
  const std::uint32_t checksum = oxencrypt::detail::GetUInt32LE(data);
  // Moves the caller's own pointer past the checksum, so it ends up at the plaintext. Both changes
  // remain even when the checksum then fails.
  data += 4;
  length -= 4;
  BuddySessionDecrypt(data, length, sessionKey);
  // The checksum was taken over the plaintext with its padding, so it is compared after decryption
  // over all blocks. A wrong session key shows up as a mismatch here; on success length still
  // includes the padding.
  boost::crc_32_type crc;
  crc.process_bytes(data, length);
  const std::uint32_t computed = crc.checksum();
  if (computed == checksum) return true;
  LogFormatted(boost::wformat(L"CEncryption::DeCryptBCommand(): decrypt checksum error, dataChecksum = %1% checksum = %2%") %
                   computed % checksum,
               300);
  return false;
}

void CEncryption::GeneratePrivateKeys() {
  LogText(L"Generating new RSA private/public key pair", 100);
  try {
    // A local pool lets the slow key generation run without the shared mutex, which is then held
    // just for the swap. Both pairs exist before either is replaced, so an exception leaves the
    // old ones in use.
    OXAutoSeededRandomPool pool(false, 32);
    CryptoPP::InvertibleRSAFunction encryption;
    CryptoPP::InvertibleRSAFunction signature;
    encryption.GenerateRandomWithKeySize(pool, kOwnModulusBits);
    signature.GenerateRandomWithKeySize(pool, kOwnModulusBits);
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    OwnKeys& own = Own();
    own.encryption = encryption;
    own.signature = signature;
    SetPublicFrom(own.encryptionPublic, encryption);
    SetPublicFrom(own.signaturePublic, signature);
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.GeneratePrivateKeys", e);
    return;
  }
  // Reached only when new pairs are in place. SetPrivateKeys does not raise these flags, so they
  // tell generated keys from loaded ones.
  g_newEncryptionKey = 1;
  g_newSignatureKey = 1;
}

bool CEncryption::SetPrivateKeys(const std::uint8_t* encryptionKey, std::uint32_t encryptionKeyLength,
                                 const std::uint8_t* signatureKey, std::uint32_t signatureKeyLength) {
  CryptoPP::InvertibleRSAFunction encryption;
  CryptoPP::InvertibleRSAFunction signature;
  try {
    // A null pointer becomes an empty source, on which BERDecode throws, so missing keys end in
    // false like malformed ones.
    CryptoPP::ArraySource encryptionSource(encryptionKey, encryptionKey ? encryptionKeyLength : 0, true);
    encryption.BERDecode(encryptionSource);
    CryptoPP::ArraySource signatureSource(signatureKey, signatureKey ? signatureKeyLength : 0, true);
    signature.BERDecode(signatureSource);
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.SetPrivateKeys", e);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    // The pairs are accepted together or not at all, so one bad key leaves both current pairs in
    // use. The size tests come first because validation is the costly part.
    if (FitsPublicKeyBlob(encryption) && FitsPublicKeyBlob(signature) && encryption.Validate(GetProcessRandomPool(), 1) &&
        signature.Validate(GetProcessRandomPool(), 1)) {
      OwnKeys& own = Own();
      own.encryption = encryption;
      own.signature = signature;
      SetPublicFrom(own.encryptionPublic, encryption);
      SetPublicFrom(own.signaturePublic, signature);
      return true;
    }
  }
  LogText(L"Validation of saved private key failed!", 300);
  return false;
}

// key0 is the encryption pair and key1 the signature pair. Both have the same format, so swapping
// them would not be detected.
int CEncryption::LoadPrivateKeys(const CByteArrayWrapper& key0, const CByteArrayWrapper& key1) {
  return SetPrivateKeys(oxencrypt::detail::BytesOf(key0), static_cast<std::uint32_t>(oxencrypt::detail::SizeOf(key0)),
                        oxencrypt::detail::BytesOf(key1), static_cast<std::uint32_t>(oxencrypt::detail::SizeOf(key1)))
             ? 1
             : 0;
}

bool CEncryption::ExportPrivateKey(int selector, std::uint8_t* buffer, std::uint32_t& length) {
  std::string der;
  try {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    const CryptoPP::InvertibleRSAFunction& key = selector == 1 ? Own().signature : Own().encryption;
    if (!key.Validate(GetProcessRandomPool(), 0)) return false;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
  } catch (const CryptoPP::Exception& e) {
    LogException(L"Encryption.ExportPrivateKey", e);
    return false;
  }
  const std::uint32_t given = length;
  // Copies as much as fits, but success needs room to spare: a 610-byte key in a 700-byte buffer
  // returns true, while in exactly 610 bytes it is copied whole and still returns false.
  const std::uint32_t written = static_cast<std::uint32_t>(std::min<std::size_t>(der.size(), given));
  if (written > 0 && buffer) std::memcpy(buffer, der.data(), written);
  length = buffer ? written : 0;
  return buffer && der.size() < given;
}

bool CEncryption::ExportOwnPublicKey(int selector, std::uint8_t* buffer, std::uint32_t& length) {
  if (!buffer || length < kPublicKeyBlobLength) return false;
  CryptoPP::RSAFunction key;
  {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    // Copied under the lock so that the encoding below can run without it.
    key = selector == 1 ? Own().signaturePublic : Own().encryptionPublic;
  }
  if (!FitsPublicKeyBlob(key)) return false;
  const CryptoPP::Integer& n = key.GetModulus();
  const CryptoPP::Integer& e = key.GetPublicExponent();
  std::uint8_t* p = buffer;
  p[0] = 6;
  p[1] = 2;
  p[2] = 0;
  p[3] = 0;
  oxencrypt::detail::PutUInt32LE(p + 4, selector == 1 ? kAlgorithmSignature : kAlgorithmKeyExchange);
  std::memcpy(p + 8, "RSA1", 4);
  oxencrypt::detail::PutUInt32LE(p + 12, kOwnModulusBits);
  oxencrypt::detail::PutUInt32LE(p + 16, static_cast<std::uint32_t>(e.ConvertToLong()));
  // Encode writes big-endian and pads to the full 128 bytes; the reversal gives the little-endian
  // order ReadPublicKeyBlob expects.
  n.Encode(p + kBlobHeaderLength, kBlobModulusBytes);
  std::reverse(p + kBlobHeaderLength, p + kBlobHeaderLength + kBlobModulusBytes);
  length = kPublicKeyBlobLength;
  return true;
}

std::int32_t CEncryption::GetOwnKeyHash() {
  std::uint8_t blob[kPublicKeyBlobLength];
  std::uint32_t length = kPublicKeyBlobLength;
  // 0 stands for having no usable key. The hash covers the whole encryption key blob, header
  // included.
  if (!ExportOwnPublicKey(0, blob, length)) return 0;
  return static_cast<std::int32_t>(CalcCRC32(blob, length));
}

int CEncryption::IsNewEncryptionKey() { return g_newEncryptionKey.load(); }
void CEncryption::SetNewEncryptionKey(int value) { g_newEncryptionKey = value; }
int CEncryption::IsNewSignatureKey() { return g_newSignatureKey.load(); }
void CEncryption::SetNewSignatureKey(int value) { g_newSignatureKey = value; }

CByteArrayWrapper CEncryption::AESEncrypt(const std::uint8_t* data, std::uint32_t length) {
  if (length == 0 || !data) return CByteArrayWrapper();
  // Pads with zeros: 20 bytes become 32, the last 12 zero. The original length is not stored, so
  // AESDecrypt returns the padding too and its caller must know where the data ends.
  std::vector<std::uint8_t> out(RoundUpToBlock(length), 0);
  std::memcpy(out.data(), data, length);
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(legacykeys::kBuiltInAESKey.data(), legacykeys::kBuiltInAESKey.size(),
                                                       legacykeys::kBuiltInAESIV.data());
  cipher.ProcessData(out.data(), out.data(), out.size());
  return oxencrypt::detail::MakeByteArray(out.data(), out.size());
}

CByteArrayWrapper CEncryption::AESDecrypt(const std::uint8_t* data, std::uint32_t length) {
  // CBC without padding needs whole blocks; other lengths give an empty result, the same as empty
  // input.
  if (length == 0 || !data || length % 16 != 0) return CByteArrayWrapper();
  std::vector<std::uint8_t> out(data, data + length);
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(legacykeys::kBuiltInAESKey.data(), legacykeys::kBuiltInAESKey.size(),
                                                       legacykeys::kBuiltInAESIV.data());
  cipher.ProcessData(out.data(), out.data(), out.size());
  return oxencrypt::detail::MakeByteArray(out.data(), out.size());
}

bool CEncryption::DecryptWithPrivateKeyBlob(const std::wstring& base64Text, std::wstring& plaintext,
                                            const std::uint8_t* blob, std::uint32_t blobLength) {
  CryptoPP::InvertibleRSAFunction key;
  // Must run before the lock below is taken, as it locks the same mutex itself.
  if (!ReadPrivateKeyBlob(key, blob, blobLength)) {
    LogText(L"Could not parse private key BLOB", 300);
    return false;
  }
  const std::string ciphertext = Base64DecodeToString(base64Text);
  std::string plain;
  {
    std::lock_guard<std::mutex> lock(ProcessRandomPoolMutex());
    if (!key.Validate(GetProcessRandomPool(), 0)) {
      LogText(L"RSADecrypt: invalid private key", 300);
      return false;
    }
    Pkcs1Decryptor decryptor(key);
    plain.resize(decryptor.FixedMaxPlaintextLength());
    // Takes the decoded text as a single big-endian block, without the byte reversal that
    // RSADecrypt does.
    const CryptoPP::DecodingResult result =
        decryptor.Decrypt(GetProcessRandomPool(), reinterpret_cast<const std::uint8_t*>(ciphertext.data()),
                          ciphertext.size(), reinterpret_cast<std::uint8_t*>(plain.data()));
    // Nothing here catches Crypto++ exceptions, so bad ciphertext reaches the caller as a throw,
    // while false means an unusable key. In both cases plaintext is unchanged.
    if (!result.isValidCoding) throw CryptoPP::InvalidCiphertext("DecryptWithPrivateKeyBlob: invalid PKCS #1 block");
    plain.resize(result.messageLength);
  }
  plaintext = Utf82WString(plain, false);
  return true;
}

}  // namespace oxhelper

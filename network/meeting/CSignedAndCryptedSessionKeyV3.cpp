/*
 * Makes and checks the 516-byte form with the devices' machine keys. Create signs the 56-byte
 * block with the issuer's key and encrypts block and signature for the recipient; DecryptAndCheck
 * decrypts, compares the IDs, verifies the signature and only then loads the key. The crypto
 * classes report errors by exception, and each step has its own try block that turns them into
 * that step's state, so callers see states alone. The plaintext is wiped on each way out.
 */
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include <boost/format.hpp>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "platform/LittleEndian.h"

namespace oxnetwork {
namespace {

void SessionKeyV3LogException(const wchar_t* where, const std::exception& error) {
  oxhelper::LogText(std::wstring(where) + L" " + oxhelper::StringToWString(error.what()), 300);
}

// Wipes the bytes when it goes.
struct SessionKeyV3Wipe {
  // Not owned: the guard has to be declared after the buffer it points into, so that it is
  // destroyed first and wipes memory that still exists.
  std::uint8_t* bytes;
  std::size_t length;
  ~SessionKeyV3Wipe() {
    if (bytes) std::fill(bytes, bytes + length, 0);
  }
};

}  // namespace

CSignedAndCryptedSessionKey::Ptr CSignedAndCryptedSessionKeyV3::Create(
    const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer, std::uint32_t recipient,
    const std::shared_ptr<const oxencrypt::CryptoKey>& recipientPublicKey,
    const std::shared_ptr<const oxencrypt::CryptoKey>& issuerSigningKey) {
  auto key = std::make_shared<CSignedAndCryptedSessionKeyV3>();
  // 312 bytes: the 56-byte signed block and the 256-byte signature.
  oxhelper::CByteArrayWrapper plain(kPlaintextLength);
  std::uint8_t* const block = plain.GetBuffer().get();
  const SessionKeyV3Wipe wipe{block, kPlaintextLength};
  std::fill(block, block + kPlaintextLength, 0);
  WriteIds(block, issuer, recipient);
  std::uint32_t keyLength = oxhelper::CAESEncryption::kSessionKeyLength;
  if (!encryption || !encryption->WriteEncryptionSessionKey(block + kKeyOffset, keyLength)) {
    key->SetState(kStateWrongLength);
    return key;
  }
  oxencrypt::RandomSource random;
  try {
    // Thrown into the catch below, so that a missing key ends in state 4 just as a failed signing
    // does.
    if (!issuerSigningKey) throw oxencrypt::CryptoException("no signing key", 3);
    oxencrypt::SignatureRSA_SHA2_512 signer(issuerSigningKey);
    const oxhelper::CByteArrayWrapper signature = signer.Sign(oxhelper::CByteArrayWrapper(block, kSignedBlockLength), random);
    // Another key length would not fit the form.
    if (signature.GetSize() != static_cast<std::int32_t>(kSignatureLength)) {
      throw oxencrypt::CryptoException("signature of " + std::to_string(signature.GetSize()) + " bytes", 13);
    }
    // The signature goes right behind the block it covers, at byte 56, where DecryptAndCheck looks
    // for it.
    std::memcpy(block + kSignedBlockLength, signature.GetBuffer().get(), kSignatureLength);
  } catch (const std::exception& error) {
    SessionKeyV3LogException(L"CSignedAndCryptedSessionKeyV3::Create(): Sign()", error);
    key->SetState(kStateSignatureFailed);
    return key;
  }
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(kLength);
  try {
    if (!recipientPublicKey) throw oxencrypt::CryptoException("no recipient key", 6);
    oxencrypt::CipherRSA cipher(recipientPublicKey);
    // With 2048-bit keys OAEP with SHA-1 takes at most 256 - 42 = 214 bytes a block, so the 312
    // bytes go as 214 and 98 and make two blocks, 512 bytes.
    const oxhelper::CByteArrayWrapper ciphertext = cipher.Encrypt(plain, random);
    if (ciphertext.GetSize() != static_cast<std::int32_t>(kCiphertextLength)) {
      throw oxencrypt::CryptoException("ciphertext of " + std::to_string(ciphertext.GetSize()) + " bytes", 2);
    }
    oxplatform::PutUInt32LE(buffer.get(), 3);
    std::memcpy(buffer.get() + kVersionLength, ciphertext.GetBuffer().get(), kCiphertextLength);
  } catch (const std::exception& error) {
    SessionKeyV3LogException(L"CSignedAndCryptedSessionKeyV3::Create(): Encrypt()", error);
    key->SetState(kStateCryptFailed);
    return key;
  }
  // State and data are set only now, after both steps: an object in another state carries no
  // binary data.
  key->SetState(kStateSuccess);
  key->SetBinaryData(kLength, std::move(buffer));
  return key;
}

void CSignedAndCryptedSessionKeyV3::DecryptAndCheck(CSignedAndCryptedSessionKey& key,
                                                    const std::shared_ptr<const oxencrypt::CryptoKey>& issuerPublicKey,
                                                    const std::shared_ptr<const oxencrypt::CryptoKey>& ownKey,
                                                    std::uint32_t issuer, std::uint32_t recipient) {
  const oxhelper::ByteArrayTuple data = key.GetBinaryData();
  // Comes before the decryption, which reads 512 bytes from byte 4 on.
  if (data.first != kLength || !data.second) {
    oxhelper::LogFormatted(
        boost::wformat(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=%1%") % data.first, 300);
    key.SetState(kStateWrongLength);
    return;
  }
  oxencrypt::RandomSource random;
  oxhelper::CByteArrayWrapper plain;
  try {
    if (!ownKey) throw oxencrypt::CryptoException("no own key", 3);
    oxencrypt::CipherRSA cipher(ownKey);
    plain = cipher.Decrypt(oxhelper::CByteArrayWrapper(data.second.get() + kVersionLength, kCiphertextLength), random);
  } catch (const std::exception& error) {
    SessionKeyV3LogException(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Decrypt()", error);
    key.SetState(kStateCryptFailed);
    return;
  }
  // Placed before the length check, so that a plaintext of the wrong length is wiped too; the size
  // is the one that really came out.
  const SessionKeyV3Wipe wipe{plain.GetBuffer().get(), static_cast<std::size_t>(plain.GetSize())};
  if (plain.GetSize() != static_cast<std::int32_t>(kPlaintextLength)) {
    key.SetState(kStateWrongLength);
    return;
  }
  const std::uint8_t* const block = plain.GetBuffer().get();
  // The IDs are not yet proven here; this only sorts out a key meant for others, with state 5 or
  // 6. Nothing of the block is used before the signature below holds.
  if (!key.CheckIds(block, issuer, recipient)) return;
  try {
    if (!issuerPublicKey) throw oxencrypt::CryptoException("no issuer key", 3);
    oxencrypt::SignatureRSA_SHA2_512 verifier(issuerPublicKey);
    // A signature that does not match returns false, an unusable key throws; both end in state 4.
    if (!verifier.Verify(oxhelper::CByteArrayWrapper(block, kSignedBlockLength),
                         oxhelper::CByteArrayWrapper(block + kSignedBlockLength, kSignatureLength))) {
      oxhelper::LogText(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck: Verify failed", 300);
      key.SetState(kStateSignatureFailed);
      return;
    }
  } catch (const std::exception& error) {
    SessionKeyV3LogException(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Verify()", error);
    key.SetState(kStateSignatureFailed);
    return;
  }
  key.LoadKey(block);
}

}  // namespace oxnetwork

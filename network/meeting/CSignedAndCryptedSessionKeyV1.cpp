/*
 * Makes and checks the 260-byte RSA form of the key. On the issuer's side CreateSignedData lays
 * out and signs the plaintext and Create encrypts it in place behind the version word. On the
 * recipient's side DecryptAndCheck undoes these steps in reverse and ends in LoadKey. Neither side
 * returns an error: callers read the key object's state, and Create sets the binary data only on
 * success. The second form also calls CreateSignedData, so the block's layout is common to both.
 */
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"

#include <algorithm>
#include <cstring>

#include <boost/format.hpp>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "platform/LittleEndian.h"

namespace oxnetwork {

std::int32_t CSignedAndCryptedSessionKeyV1::CreateSignedData(std::uint32_t issuer, std::uint32_t recipient,
                                                             oxhelper::CAESEncryption& encryption,
                                                             std::vector<std::uint8_t>& block) {
  // 184 bytes: the 56-byte signed block, then room for the 128-byte signature.
  std::vector<std::uint8_t> plain(kPlaintextLength, 0);
  WriteIds(plain.data(), issuer, recipient);
  std::uint32_t keyLength = oxhelper::CAESEncryption::kSessionKeyLength;
  if (!encryption.WriteEncryptionSessionKey(plain.data() + kKeyOffset, keyLength)) return kStateWrongLength;
  std::uint32_t signatureLength = kSignatureLength;
  // Signs bytes 0 to 55, so the IDs and the key have to be in place first. A signature of another
  // length would not fit the fixed layout and counts as a failure.
  if (!encryption.CreateSignature(plain.data(), kSignedBlockLength, plain.data() + kSignedBlockLength,
                                  signatureLength) ||
      signatureLength != kSignatureLength) {
    std::fill(plain.begin(), plain.end(), 0);
    oxhelper::LogText(L"CSignedAndCryptedSessionKeyV1::CreateSignedData: CreateSignature failed", 300);
    return kStateSignatureFailed;
  }
  block = std::move(plain);
  return kStateSuccess;
}

CSignedAndCryptedSessionKey::Ptr CSignedAndCryptedSessionKeyV1::Create(
    const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer, std::uint32_t recipient) {
  auto key = std::make_shared<CSignedAndCryptedSessionKeyV1>();
  std::vector<std::uint8_t> plain;
  // A null encryption ends in state 3, like one that has no session key to write.
  const std::int32_t state = encryption ? CreateSignedData(issuer, recipient, *encryption, plain) : kStateWrongLength;
  key->SetState(state);
  if (state != kStateSuccess) return key;
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(kLength);
  std::fill(buffer.get(), buffer.get() + kLength, 0);
  oxplatform::PutUInt32LE(buffer.get(), 1);
  std::memcpy(buffer.get() + kVersionLength, plain.data(), kPlaintextLength);
  std::fill(plain.begin(), plain.end(), 0);
  std::uint32_t length = kPlaintextLength;
  // Works in place: length goes in as 184 and has to come out as 256, which together with the
  // version word fills the 260 bytes.
  if (!encryption->RSAEncrypt(buffer.get() + kVersionLength, length, kCiphertextLength) ||
      length != kCiphertextLength) {
    // The buffer may still hold the key in plain form, so it is zeroed before it is released.
    std::fill(buffer.get(), buffer.get() + kLength, 0);
    key->SetState(kStateCryptFailed);
    return key;
  }
  key->SetBinaryData(kLength, std::move(buffer));
  return key;
}

void CSignedAndCryptedSessionKeyV1::DecryptAndCheck(CSignedAndCryptedSessionKey& key,
                                                    oxhelper::CAESEncryption& checker, std::uint32_t issuer,
                                                    std::uint32_t recipient) {
  const oxhelper::ByteArrayTuple data = key.GetBinaryData();
  // Comes before the copy below, which reads bytes 4 to 259.
  if (data.first != kLength || !data.second) {
    oxhelper::LogFormatted(
        boost::wformat(L"CSignedAndCryptedSessionKeyV1::DecryptAndCheck(): wrong datalen=%1%") % data.first, 300);
    key.SetState(kStateWrongLength);
    return;
  }
  // The plaintext holds the session key: never in the received buffer, and
  // wiped once read.
  std::vector<std::uint8_t> plain(data.second.get() + kVersionLength, data.second.get() + kLength);
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { std::fill(bytes.begin(), bytes.end(), 0); }
  } wipe{plain};
  std::uint32_t length = kCiphertextLength;
  if (!checker.RSADecrypt(plain.data(), length)) {
    key.SetState(kStateCryptFailed);
    return;
  }
  if (length != kPlaintextLength) {
    key.SetState(kStateWrongLength);
    return;
  }
  // CheckIds has set state 5 or 6 itself.
  if (!key.CheckIds(plain.data(), issuer, recipient)) return;
  if (!checker.VerifySignature(plain.data(), kSignedBlockLength, plain.data() + kSignedBlockLength, kSignatureLength)) {
    oxhelper::LogText(L"CSignedAndCryptedSessionKeyV1::DecryptAndCheck: VerifySignature failed", 300);
    key.SetState(kStateSignatureFailed);
    return;
  }
  // Reached only with matching IDs and a verified signature; LoadKey sets the final state.
  key.LoadKey(plain.data());
}

}  // namespace oxnetwork

/*
 * Makes the 188-byte form: the first form's CreateSignedData supplies the signed plaintext, and
 * the caller's wrapping encryption then encrypts it in place behind the version word. The outcome
 * is the returned object's state, and binary data is set only on success.
 */
#include "network/meeting/CSignedAndCryptedSessionKeyV2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "platform/LittleEndian.h"

namespace oxnetwork {

CSignedAndCryptedSessionKey::Ptr CSignedAndCryptedSessionKeyV2::Create(
    const std::shared_ptr<oxhelper::CAESEncryption>& encryption, std::uint32_t issuer, std::uint32_t recipient,
    const std::shared_ptr<oxhelper::CAESEncryption>& wrapping) {
  auto key = std::make_shared<CSignedAndCryptedSessionKeyV2>();
  std::vector<std::uint8_t> plain;
  const std::int32_t state =
      encryption ? CSignedAndCryptedSessionKeyV1::CreateSignedData(issuer, recipient, *encryption, plain)
                 : kStateWrongLength;
  key->SetState(state);
  if (state != kStateSuccess) return key;
  constexpr std::uint32_t kPlain = CSignedAndCryptedSessionKeyV1::kPlaintextLength;
  // 4 + 184 = 188 bytes: there is no spare room, so the encryption has to keep the length.
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(kLength);
  oxplatform::PutUInt32LE(buffer.get(), 2);
  std::memcpy(buffer.get() + kVersionLength, plain.data(), kPlain);
  std::fill(plain.begin(), plain.end(), 0);
  // A missing wrapping encryption ends in state 2 like a failed one. The buffer still holds the
  // key then and is zeroed.
  if (!wrapping || !wrapping->Encrypt(buffer.get() + kVersionLength, kPlain, 0)) {
    std::fill(buffer.get(), buffer.get() + kLength, 0);
    key->SetState(kStateCryptFailed);
    return key;
  }
  key->SetBinaryData(kLength, std::move(buffer));
  return key;
}

}  // namespace oxnetwork

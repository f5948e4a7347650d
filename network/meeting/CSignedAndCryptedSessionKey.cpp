/*
 * Turns a received block into a key object chosen by its leading version number, and gives the
 * version classes shared steps for the ID pair and the session key. Outcomes are recorded as a
 * state on the object, so callers must check the state, not just the pointer.
 */
#include "network/meeting/CSignedAndCryptedSessionKey.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV2.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "platform/LittleEndian.h"

namespace oxnetwork {

CSignedAndCryptedSessionKey::~CSignedAndCryptedSessionKey() = default;

CSignedAndCryptedSessionKey::Ptr CSignedAndCryptedSessionKey::FromBinaryData(std::uint32_t length,
                                                                             const oxhelper::ByteBuffer& data) {
  // Too few bytes for a version number, or no data, gives a version 0 object without binary data,
  // not a null pointer.
  if (length < kVersionLength || !data) return Ptr(new CSignedAndCryptedSessionKey(0));
  const std::uint32_t version = oxplatform::GetUInt32LE(data.get());
  Ptr key;
  switch (version) {
    case 3:
      key = std::make_shared<CSignedAndCryptedSessionKeyV3>();
      key->SetState(kStateParsed);
      break;
    case 2:
      key = std::make_shared<CSignedAndCryptedSessionKeyV2>();
      // Version 2 is recognised but refused, whatever its length.
      key->SetState(kStateWrongLength);
      oxhelper::LogText(L"SignedAndCryptedSessionKey::FromBinaryData(): unexpected version 2", 300);
      break;
    case 1:
      key = std::make_shared<CSignedAndCryptedSessionKeyV1>();
      key->SetState(kStateParsed);
      break;
    default:
      key = Ptr(new CSignedAndCryptedSessionKey(0));
      key->SetState(kStateUnknownVersion);
      oxhelper::LogFormatted(boost::wformat(L"SignedAndCryptedSessionKey::FromBinaryData(): unknown version %1%") % version,
                             300);
      break;
  }
  // The bytes are attached for refused and unknown versions too.
  key->SetBinaryData(length, data);
  return key;
}

// Fills 8 bytes, issuer first, both little-endian: issuer 258 is written as 02 01 00 00.
void CSignedAndCryptedSessionKey::WriteIds(std::uint8_t* block, std::uint32_t issuer, std::uint32_t recipient) {
  oxplatform::PutUInt32LE(block, issuer);
  oxplatform::PutUInt32LE(block + 4, recipient);
}

// The issuer is checked first, so if both IDs differ the state is kStateWrongIssuer. A match
// leaves the state unchanged.
bool CSignedAndCryptedSessionKey::CheckIds(const std::uint8_t* block, std::uint32_t issuer, std::uint32_t recipient) {
  if (oxplatform::GetUInt32LE(block) != issuer) {
    SetState(kStateWrongIssuer);
    return false;
  }
  if (oxplatform::GetUInt32LE(block + 4) != recipient) {
    SetState(kStateWrongRecipient);
    return false;
  }
  return true;
}

void CSignedAndCryptedSessionKey::LoadKey(const std::uint8_t* block) {
  auto encryption = std::make_shared<oxhelper::CAESEncryption>();
  const bool loaded = encryption->ReadEncryptionSessionKey(block + kKeyOffset, oxhelper::CAESEncryption::kSessionKeyLength);
  // The encryption object is set even when the key could not be read, so its presence does not
  // prove a usable key; the state does.
  SetSymmetricEncryption(std::move(encryption));
  SetState(loaded ? kStateSuccess : kStateWrongLength);
}

}  // namespace oxnetwork

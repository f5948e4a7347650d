// Frames of the legacy encryption object: encrypted-and-signed frames and the
// bodies of encrypted buddy commands, under a device whose partner is itself.
// The input is read as a frame and as a body (refusals are results), and
// sealed as a message: an encrypted-and-signed frame of it, an RSA body and a
// session-key body of it each open to exactly the message again.
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CEncryption.h"
#include "fuzz/FuzzSupport.h"
#include "platform/LittleEndian.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oxfuzz::legacy_frame_fuzz {

namespace {

const std::uint8_t kSessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr std::size_t kRsaPiece = 117;  // plaintext of one 128-byte PKCS #1 v1.5 block
constexpr std::size_t kRsaBlock = 128;
// Messages sealed with RSA are cut to three blocks: each block costs a private-key operation.
constexpr std::size_t kRsaMessageLimit = 3 * kRsaPiece;

oxhelper::CEncryption& Loopback() {
  static oxhelper::CEncryption encryption = [] {
    oxfuzz::QuietLogging();
    oxhelper::CEncryption::GeneratePrivateKeys();
    oxhelper::CEncryption e;
    std::uint8_t blob[148];
    std::uint32_t length = sizeof blob;
    oxhelper::CEncryption::ExportOwnPublicKey(0, blob, length);
    e.ReadPartnerPublicKey(blob, length);
    length = sizeof blob;
    oxhelper::CEncryption::ExportOwnPublicKey(1, blob, length);
    e.ReadPartnerSignatureKey(blob, length);
    return e;
  }();
  return encryption;
}

bool Equal(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b, std::size_t bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

void FrameRoundTrip(oxhelper::CEncryption& encryption, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;  // a frame carries at least one byte of ciphertext
  const std::size_t blocks = (size + kRsaPiece - 1) / kRsaPiece;
  std::vector<std::uint8_t> frame(8 + blocks * kRsaBlock + kRsaBlock);
  std::memcpy(frame.data(), data, size);
  auto length = static_cast<std::uint32_t>(size);
  if (encryption.EncryptAndSign(frame.data(), length, static_cast<std::uint32_t>(frame.size())) !=
          oxhelper::CEncryption::kStatusEncrypted ||
      encryption.DecryptAndVerify(frame.data(), length, 1) != oxhelper::CEncryption::kStatusDecrypted ||
      !Equal(frame.data(), length, data, size))
    std::abort();
}

void RsaBodyRoundTrip(oxhelper::CEncryption& encryption, const std::uint8_t* data, std::size_t size) {
  const std::size_t blocks = (size + kRsaPiece - 1) / kRsaPiece;
  std::vector<std::uint8_t> body(std::max<std::size_t>(blocks * kRsaBlock, size));
  if (size > 0) std::memcpy(body.data(), data, size);
  auto length = static_cast<std::uint32_t>(size);
  if (!encryption.RSAEncrypt(body.data(), length, static_cast<std::uint32_t>(body.size()))) std::abort();
  std::uint8_t* pointer = body.data();
  if (!encryption.DeCryptBCommand(pointer, length, kSessionKey) || !Equal(pointer, length, data, size)) std::abort();
}

void SessionBodyRoundTrip(oxhelper::CEncryption& encryption, const std::uint8_t* data, std::size_t size) {
  const std::size_t padded = std::max<std::size_t>(16, oxhelper::RoundUpToBlock(static_cast<std::uint32_t>(size)));
  if ((4 + padded) % kRsaBlock == 0) return;  // that length is taken for an RSA body
  std::vector<std::uint8_t> body(4 + padded, 0);
  if (size > 0) std::memcpy(body.data() + 4, data, size);
  boost::crc_32_type crc;
  crc.process_bytes(body.data() + 4, padded);
  oxplatform::PutUInt32LE(body.data(), crc.checksum());
  const std::vector<std::uint8_t> plain(body.begin() + 4, body.end());
  if (!oxhelper::BuddySessionEncrypt(body.data() + 4, static_cast<std::uint32_t>(padded), kSessionKey)) std::abort();
  std::uint8_t* pointer = body.data();
  auto length = static_cast<std::uint32_t>(body.size());
  if (!encryption.DeCryptBCommand(pointer, length, kSessionKey) || !Equal(pointer, length, plain.data(), plain.size()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oxhelper::CEncryption& encryption = Loopback();
  std::vector<std::uint8_t> frame(data, data + size);
  std::uint32_t length = static_cast<std::uint32_t>(size);
  encryption.DecryptAndVerify(frame.data(), length, size > 0 ? data[0] & 1 : 0);

  std::vector<std::uint8_t> body(data, data + size);
  std::uint8_t* pointer = body.data();
  length = static_cast<std::uint32_t>(size);
  encryption.DeCryptBCommand(pointer, length, kSessionKey);

  FrameRoundTrip(encryption, data, std::min(size, kRsaMessageLimit));
  RsaBodyRoundTrip(encryption, data, std::min(size, kRsaMessageLimit));
  SessionBodyRoundTrip(encryption, data, size);
  return 0;
}

}  // namespace oxfuzz::legacy_frame_fuzz

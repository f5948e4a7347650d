/*
 * Builds the message bodies and key blobs of a meeting's issuing side and reads the request that
 * precedes them. ReadRequest takes a request apart, and ResultBody, MeetingInfoBody and
 * ConferenceInfoBody serialize commands of class 8 whose parameter numbers have a different
 * meaning for each command type. FirstForm and ThirdForm wrap the same block of issuer, recipient
 * and key material for one recipient, and their output has the byte type that Result::key is
 * copied into. No state is kept between calls; the numbers written here are little-endian
 * throughout.
 */
#include "tests/peers/partner/MeetingIssuer.h"

#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/MeetingJoiner.h"

namespace oxtest::peers {
namespace {

constexpr std::size_t kIssuerBlock = 56;

// Lowest byte first: 0x0102 with width 4 gives 02 01 00 00. A width too small for the value drops
// the high bytes silently, and a width above 8 would shift beyond the 64 bits.
WireBytesT IssuerBytes(std::uint64_t value, std::size_t width) {
  WireBytesT bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}
// The size has to match exactly, so a 4-byte value where 8 are expected counts as absent and isn't
// widened. Each byte is cast to 64 bits before the shift, because a plain int could not be shifted
// by 32 or more.
std::optional<std::uint64_t> IssuerNumber(const WireBCommand& command, std::uint8_t id, std::size_t width) {
  const auto found = command.params.find(id);
  if (found == command.params.end() || found->second.size() != width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(found->second[i]) << (8 * i);
  return value;
}
// Layout: issuer in bytes 0 to 3, recipient in 4 to 7, material from 8 on, zeros up to 56. The
// resize has to come before the copy, which writes into existing bytes. Material beyond
// kMaterialLength is cut, and that constant may be at most 48 for the copy to stay inside the
// block.
WireBytesT IssuerBlock(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material) {
  WireBytesT block = IssuerBytes(issuer, 4);
  const WireBytesT second = IssuerBytes(recipient, 4);
  block.insert(block.end(), second.begin(), second.end());
  block.resize(kIssuerBlock, 0);
  std::copy_n(material.begin(), std::min<std::size_t>(material.size(), MeetingIssuer::kMaterialLength),
              block.begin() + 8);
  return block;
}

}  // namespace

// Only a body that doesn't parse, or isn't type 1 in class 8, gives no request. A parameter that
// is missing or has the wrong size leaves the field at its default from Request.
std::optional<MeetingIssuer::Request> MeetingIssuer::ReadRequest(const WireBytesT& body) {
  const std::optional<WireBCommand> command = WireBCommand::Parse(body);
  if (!command || command->type != 1 || command->Class() != 8) return std::nullopt;
  Request request;
  if (const auto value = IssuerNumber(*command, 100, 4)) request.state = static_cast<std::int32_t>(*value);
  if (const auto value = IssuerNumber(*command, 101, 8)) request.remoteSessionId = *value;
  if (const auto value = IssuerNumber(*command, 102, 4)) request.participant = static_cast<std::uint32_t>(*value);
  if (const auto value = IssuerNumber(*command, 105, 4)) request.capabilities = static_cast<std::uint32_t>(*value);
  return request;
}

// Optional fields are left out when unset, so a reader can tell "not given" from zero. Widths
// differ even between flags: 107 is a single byte, while 113 is a 4-byte 1.
WireBytesT MeetingIssuer::ResultBody(const Result& result) {
  WireBCommand command(2, 8);
  command.params[100] = IssuerBytes(static_cast<std::uint32_t>(result.result), 4);
  command.params[101] = IssuerBytes(result.remoteSessionId, 8);
  command.params[102] = IssuerBytes(result.issuer, 4);
  if (result.key) command.params[103] = *result.key;
  if (result.noPseudoRouter) command.params[107] = {1};
  if (result.sessionType) command.params[108] = IssuerBytes(*result.sessionType, 4);
  if (result.timeoutSeconds) command.params[109] = IssuerBytes(*result.timeoutSeconds, 4);
  if (result.meetingType) command.params[112] = IssuerBytes(static_cast<std::uint32_t>(*result.meetingType), 4);
  if (result.filledIn) command.params[113] = IssuerBytes(1, 4);
  return command.Serialize();
}

WireBytesT MeetingIssuer::MeetingInfoBody(const WireBytesT& data, bool started, std::optional<std::int32_t> type) {
  WireBCommand command(3, 8);
  command.params[100] = data;
  command.params[101] = {static_cast<std::uint8_t>(started ? 1 : 0)};
  if (type) command.params[102] = IssuerBytes(static_cast<std::uint32_t>(*type), 4);
  return command.Serialize();
}

WireBytesT MeetingIssuer::ConferenceInfoBody(std::int32_t state, const WireBytesT& second) {
  WireBCommand command(7, 8);
  command.params[100] = IssuerBytes(static_cast<std::uint32_t>(state), 4);
  command.params[101] = second;
  return command.Serialize();
}

// Puts a 16-byte header before the payload: the value 16 in bytes 0 and 1, the encrypted flag in
// 4, the channel in 5, the remote session ID in 8 to 15, zeros elsewhere. The flag only marks the
// data; the payload is copied as passed, so the caller has to encrypt it beforehand.
WireBytesT MeetingIssuer::DirectedData(const WireBytesT& payload, std::uint8_t channel, std::uint64_t remoteSessionId,
                                       bool encrypted) {
  WireBytesT data = IssuerBytes(16, 2);
  data.resize(16, 0);
  data[4] = encrypted ? 1 : 0;
  data[5] = channel;
  const WireBytesT remote = IssuerBytes(remoteSessionId, 8);
  std::copy(remote.begin(), remote.end(), data.begin() + 8);
  data.insert(data.end(), payload.begin(), payload.end());
  return data;
}

// Signs the 56-byte block, appends the signature and encrypts both together for the recipient.
// With a 2048-bit signature key that makes 56 + 256 = 312 bytes before encryption. The leading
// 4-byte 1 stays outside the encryption.
WireBytesT MeetingIssuer::FirstForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                                    const CryptoPP::RSA::PrivateKey& issuerSignatureKey,
                                    const CryptoPP::RSA::PublicKey& recipientKey) {
  CryptoPP::AutoSeededRandomPool random;
  WireBytesT plain = IssuerBlock(issuer, recipient, material);
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer signer(issuerSignatureKey);
  WireBytesT signature(signer.MaxSignatureLength());
  // The vector is cut to the length actually written before it is reversed, since unused bytes at
  // the end would otherwise move to the front. Crypto++ writes the signature most significant byte
  // first; the reversal makes it little-endian like the other numbers.
  signature.resize(signer.SignMessage(random, plain.data(), plain.size(), signature.data()));
  std::reverse(signature.begin(), signature.end());
  plain.insert(plain.end(), signature.begin(), signature.end());
  WireBytesT key = IssuerBytes(1, 4);
  const WireBytesT blocks = mastercrypto::EncryptBlocks(plain, recipientKey);
  key.insert(key.end(), blocks.begin(), blocks.end());
  return key;
}

// The block passed on is built from the same three values that are also handed over singly, so the
// two can't disagree.
WireBytesT MeetingIssuer::ThirdForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                                    const CryptoPP::RSA::PrivateKey& issuerKey,
                                    const CryptoPP::RSA::PublicKey& recipientKey) {
  return MeetingJoiner::ThirdForm(issuer, recipient, material, IssuerBlock(issuer, recipient, material), issuerKey,
                                  recipientKey);
}

WireBytesT MeetingIssuer::RandomMaterial() {
  CryptoPP::AutoSeededRandomPool random;
  WireBytesT material(kMaterialLength);
  random.GenerateBlock(material.data(), material.size());
  return material;
}

// Mixes the sender's ID into the last four bytes by XOR, lowest byte first: sender 0x01020304 over
// four zero bytes gives 04 03 02 01. Shorter material is padded with zeros and longer material cut
// beforehand. Applying it again with the same sender restores material of full length, and sender
// 0 changes nothing.
WireBytesT MeetingIssuer::SenderMaterial(const WireBytesT& material, std::uint32_t sender) {
  WireBytesT own = material;
  own.resize(kMaterialLength, 0);
  for (std::size_t i = 0; i < 4; ++i) own[kMaterialLength - 4 + i] ^= static_cast<std::uint8_t>(sender >> (8 * i));
  return own;
}

}  // namespace oxtest::peers

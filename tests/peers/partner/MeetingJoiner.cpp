/*
 * Encodes a participant's join request, decodes the issuer's result and opens the session key a
 * result may carry. ReadResult hands the key on as raw bytes; the caller passes it to the opening
 * method for its form, with the IDs it expects. Both opening methods take the same steps: size and
 * version word, decryption, the two IDs, and last the signature over the 56-byte block, with none
 * returned at the first step that fails. ThirdForm goes the other way and builds a key. Nothing is
 * kept between calls.
 */
#include "tests/peers/partner/MeetingJoiner.h"

#include "tests/peers/master/MasterPeerCrypto.h"

#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
// Has to stand before md5.h, which declares the CryptoPP::Weak namespace that OpenFirstForm uses
// only when this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <exception>

namespace oxtest::peers {
namespace {

// Issuer ID 4, recipient ID 4, key 32 and IV 16 bytes.
constexpr std::size_t kJoinerBlock = 56;
// The block and the signature of a 2048-bit issuer key: 56 + 256.
constexpr std::size_t kJoinerPlain = 312;
constexpr std::size_t kJoinerRsaBlock = 256;

using JoinerEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using JoinerDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;
using JoinerSigner = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>::Signer;
using JoinerVerifier = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>::Verifier;

// Writes in place without a range check: the buffer must already hold at + 4 bytes.
void JoinerPut32(WireBytesT& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t JoinerGet32(const WireBytesT& in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return value;
}
// Least significant byte first, keeping only the low bytes: 0x10000 in width 4 gives 00 00 01 00.
WireBytesT JoinerBytes(std::uint64_t value, std::size_t width) {
  WireBytesT bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}
// A parameter of another width counts as missing, so the loop below stays inside the bytes found.
std::optional<std::uint64_t> JoinerNumber(const WireBCommand& command, std::uint8_t id, std::size_t width) {
  const auto found = command.params.find(id);
  if (found == command.params.end() || found->second.size() != width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(found->second[i]) << (8 * i);
  return value;
}

}  // namespace

WireBytesT MeetingJoiner::RequestBody(std::int32_t state, std::uint64_t remoteSessionId, std::uint32_t ownId,
                                      std::uint32_t capabilities) {
  WireBCommand request(1, 8);
  request.params[100] = JoinerBytes(static_cast<std::uint32_t>(state), 4);
  request.params[101] = JoinerBytes(remoteSessionId, 8);
  request.params[102] = JoinerBytes(ownId, 4);
  request.params[105] = JoinerBytes(capabilities, 4);
  return request.Serialize();
}

// Only type and class decide whether there is a result. A missing or wrongly sized number leaves
// its field at the default, such as -1 for the result, and the key's bytes are copied with no
// check of their form.
std::optional<MeetingJoiner::Result> MeetingJoiner::ReadResult(const WireBytesT& body) {
  const std::optional<WireBCommand> command = WireBCommand::Parse(body);
  if (!command || command->type != 2 || command->Class() != 8) return std::nullopt;
  Result result;
  if (const auto value = JoinerNumber(*command, 100, 4)) result.result = static_cast<std::int32_t>(*value);
  if (const auto value = JoinerNumber(*command, 101, 8)) result.remoteSessionId = *value;
  if (const auto value = JoinerNumber(*command, 102, 4)) result.issuer = static_cast<std::uint32_t>(*value);
  if (const auto found = command->params.find(103); found != command->params.end()) result.key = found->second;
  if (const auto value = JoinerNumber(*command, 107, 1)) result.noPseudoRouter = *value != 0;
  return result;
}

std::optional<WireBytesT> MeetingJoiner::OpenThirdForm(const WireBytesT& key, const CryptoPP::RSA::PrivateKey& own,
                                                       const CryptoPP::RSA::PublicKey& issuerKey,
                                                       std::uint32_t issuer, std::uint32_t recipient) {
  // The size, 4 + 2 * 256 = 516, is tested first so that the version word is read only from bytes
  // that exist.
  if (key.size() != 4 + 2 * kJoinerRsaBlock || JoinerGet32(key, 0) != 3) return std::nullopt;
  CryptoPP::AutoSeededRandomPool random;
  WireBytesT plain;
  try {
    JoinerDecryptor decryptor(own);
    for (std::size_t block = 0; block < 2; ++block) {
      WireBytesT piece(decryptor.MaxPlaintextLength(kJoinerRsaBlock));
      const CryptoPP::DecodingResult decoded =
          decryptor.Decrypt(random, key.data() + 4 + block * kJoinerRsaBlock, kJoinerRsaBlock, piece.data());
      if (!decoded.isValidCoding) return std::nullopt;
      // The buffer has room for the longest plaintext, so only the decoded length is appended; the
      // filler would otherwise shift the second piece.
      plain.insert(plain.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(decoded.messageLength));
    }
  } catch (const std::exception&) {
    // Crypto++ throws when the private key's size does not fit a 256-byte block; to the caller
    // that is one more key that does not open.
    return std::nullopt;
  }
  if (plain.size() != kJoinerPlain || JoinerGet32(plain, 0) != issuer || JoinerGet32(plain, 4) != recipient) {
    return std::nullopt;
  }
  JoinerVerifier verifier(issuerKey);
  if (!verifier.VerifyMessage(plain.data(), kJoinerBlock, plain.data() + kJoinerBlock, kJoinerPlain - kJoinerBlock)) {
    return std::nullopt;
  }
  // Leaves out the two IDs: 56 - 8 = 48 bytes of key and IV.
  return WireBytesT(plain.begin() + 8, plain.begin() + kJoinerBlock);
}

std::optional<WireBytesT> MeetingJoiner::OpenFirstForm(const WireBytesT& key, const CryptoPP::RSA::PrivateKey& own,
                                                       const CryptoPP::RSA::PublicKey& issuerKey,
                                                       std::uint32_t issuer, std::uint32_t recipient) {
  constexpr std::size_t kFirstFormPlain = 184;
  constexpr std::size_t kLegacySignature = 128;
  if (key.size() != 260 || JoinerGet32(key, 0) != 1) return std::nullopt;
  std::optional<WireBytesT> plain;
  try {
    plain = mastercrypto::DecryptBlocks(key.data() + 4, key.size() - 4, own);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The exact size, 56 + 128 = 184, must hold before the signature is cut out below, or the
  // iterators would run past the end.
  if (!plain || plain->size() != kFirstFormPlain || JoinerGet32(*plain, 0) != issuer ||
      JoinerGet32(*plain, 4) != recipient) {
    return std::nullopt;
  }
  WireBytesT signature(plain->begin() + kJoinerBlock, plain->begin() + kJoinerBlock + kLegacySignature);
  // Crypto++ expects the most significant byte first, and the block carries the signature the
  // other way round.
  std::reverse(signature.begin(), signature.end());
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier verifier(issuerKey);
  if (!verifier.VerifyMessage(plain->data(), kJoinerBlock, signature.data(), signature.size())) return std::nullopt;
  return WireBytesT(plain->begin() + 8, plain->begin() + kJoinerBlock);
}

// Signs signedOver but seals the block made from the IDs and the material. Given the same 56
// bytes, the key opens in OpenThirdForm; given others, it decrypts with fitting IDs and fails only
// at the signature.
WireBytesT MeetingJoiner::ThirdForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                                    const WireBytesT& signedOver, const CryptoPP::RSA::PrivateKey& signer,
                                    const CryptoPP::RSA::PublicKey& recipientKey) {
  CryptoPP::AutoSeededRandomPool random;
  WireBytesT plain(kJoinerBlock, 0);
  JoinerPut32(plain, 0, issuer);
  JoinerPut32(plain, 4, recipient);
  // Material past 48 bytes is cut off, and shorter material leaves zeros at the block's end.
  std::copy_n(material.begin(), std::min<std::size_t>(material.size(), 48), plain.begin() + 8);
  JoinerSigner signing(signer);
  WireBytesT signature(signing.MaxSignatureLength());
  signature.resize(signing.SignMessage(random, signedOver.data(), signedOver.size(), signature.data()));
  plain.insert(plain.end(), signature.begin(), signature.end());
  JoinerEncryptor encryptor(recipientKey);
  WireBytesT key = JoinerBytes(3, 4);
  // OAEP with SHA-1 takes 256 - 42 = 214 bytes under a 2048-bit key, so 312 bytes go as pieces of
  // 214 and 98, each sealed to 256 bytes: 4 + 512 = 516 in all.
  const std::size_t piece = encryptor.FixedMaxPlaintextLength();
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    const std::size_t length = std::min(piece, plain.size() - at);
    WireBytesT block(encryptor.CiphertextLength(length));
    encryptor.Encrypt(random, plain.data() + at, length, block.data());
    key.insert(key.end(), block.begin(), block.end());
  }
  return key;
}

}  // namespace oxtest::peers

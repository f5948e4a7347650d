/*
 * Builds and reads the fixed-layout request that carries a pair of stream keys, along with the RSA
 * blobs and OFB streams around it. MakeV1Request packs both materials into one plaintext, has it
 * encrypted and signed, and adds a check value under the sending stream; ReadV1Request undoes
 * these steps in reverse. The check uses a temporary stream in both, so a caller's own stream from
 * the same material starts at position 0 and has to pass those 5 bytes first.
 */
#include "tests/peers/partner/PartnerCryptoV1.h"

#include "tests/peers/master/MasterPeerCrypto.h"

#include <cryptopp/osrng.h>

#include <algorithm>
#include <cstring>

namespace oxtest::peers::partnercrypto {

namespace {

constexpr std::uint8_t kPartnerCheck[5] = {'T', 'E', 'S', 'T', 0};
constexpr std::size_t kPartnerPlainLength = 152;

// Written byte by byte, so the host's byte order does not matter: 256 becomes 0, 1, 0, 0.
void PartnerPut32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24 would
// not fit.
std::uint32_t PartnerGet32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

// A 20-byte header, then the modulus: for 1024 bits, 128 + 20 = 148 bytes, with 128 * 8 = 1024 in
// the length field.
std::vector<std::uint8_t> PublicKeyBlob(const CryptoPP::RSA::PublicKey& key, bool signatureKey) {
  const std::size_t modulusLength = key.GetModulus().MinEncodedSize();
  std::vector<std::uint8_t> blob(20 + modulusLength, 0);
  blob[0] = 6;
  blob[1] = 2;
  PartnerPut32(blob.data() + 4, signatureKey ? 0x2400u : 0xA400u);
  std::memcpy(blob.data() + 8, "RSA1", 4);
  PartnerPut32(blob.data() + 12, static_cast<std::uint32_t>(modulusLength * 8));
  PartnerPut32(blob.data() + 16, static_cast<std::uint32_t>(key.GetPublicExponent().ConvertToLong()));
  // Encode writes the most significant byte first; the blob wants the least significant first, so
  // only the part after the header is reversed.
  key.GetModulus().Encode(blob.data() + 20, modulusLength);
  std::reverse(blob.begin() + 20, blob.end());
  return blob;
}

// The flag changes the blob's algorithm word only; the key itself is generated the same way for
// both uses.
RsaPair MakeRsaPair(bool signatureKey) {
  CryptoPP::AutoSeededRandomPool random;
  RsaPair pair;
  pair.privateKey.GenerateRandomWithKeySize(random, 1024);
  pair.blob = PublicKeyBlob(CryptoPP::RSA::PublicKey(pair.privateKey), signatureKey);
  return pair;
}

// The first 32 bytes are the key and the remaining 16 the IV.
OfbStream::OfbStream(const Material& material) : stream_(material.data(), 32, material.data() + 32) {}

void OfbStream::Apply(std::uint8_t* data, std::size_t length) { stream_.ProcessString(data, length); }

// Works on its own copy, but advances the stream just as the in-place form does.
std::vector<std::uint8_t> OfbStream::Apply(std::vector<std::uint8_t> data) {
  Apply(data.data(), data.size());
  return data;
}

V1Keys RandomV1Keys() {
  CryptoPP::AutoSeededRandomPool random;
  V1Keys keys;
  random.GenerateBlock(keys.sending.data(), keys.sending.size());
  random.GenerateBlock(keys.receiving.data(), keys.receiving.size());
  return keys;
}

std::vector<std::uint8_t> MakeV1Request(const V1Keys& keys, const CryptoPP::RSA::PublicKey& recipient,
                                        const CryptoPP::RSA::PrivateKey& signer) {
  // The zero fill supplies the gaps: bytes 48 to 75 between the materials and 124 to 151 after the
  // second.
  std::vector<std::uint8_t> plain(kPartnerPlainLength, 0);
  std::copy(keys.sending.begin(), keys.sending.end(), plain.begin());
  std::copy(keys.receiving.begin(), keys.receiving.end(), plain.begin() + kReceivingOffset);
  const std::vector<std::uint8_t> block = mastercrypto::EncryptAndSign(plain, recipient, signer);
  std::vector<std::uint8_t> request(kRequestLength, 0);
  PartnerPut32(request.data(), 1);
  PartnerPut32(request.data() + 4, 256);
  PartnerPut32(request.data() + 8, static_cast<std::uint32_t>(block.size()));
  // The cap keeps the copy inside its field, which ends at 12 + 512 = 524, where the check value
  // begins.
  std::copy_n(block.begin(), std::min(block.size(), kKeyBlockCapacity), request.begin() + kKeyBlockOffset);
  std::copy(std::begin(kPartnerCheck), std::end(kPartnerCheck), request.begin() + kCheckOffset);
  // A fresh stream, so the check takes its first 5 bytes; the three bytes after it stay zero and
  // unencrypted.
  OfbStream(keys.sending).Apply(request.data() + kCheckOffset, sizeof kPartnerCheck);
  return request;
}

// Mode, bits and a failed check are reported, not refused: a caller must look at them itself.
std::optional<V1Request> ReadV1Request(const std::vector<std::uint8_t>& request,
                                       const CryptoPP::RSA::PrivateKey& decryptor,
                                       const CryptoPP::RSA::PublicKey& signer) {
  if (request.size() < kRequestLength) return std::nullopt;
  V1Request read;
  read.mode = PartnerGet32(request.data());
  read.bits = PartnerGet32(request.data() + 4);
  read.blockLength = PartnerGet32(request.data() + 8);
  // Tested before the slice below, which could otherwise run past the end of the request.
  if (read.blockLength > kKeyBlockCapacity) return std::nullopt;
  const std::vector<std::uint8_t> block(request.begin() + kKeyBlockOffset,
                                        request.begin() + kKeyBlockOffset + read.blockLength);
  const auto plain = mastercrypto::DecryptAndVerify(block, decryptor, signer);
  // The exact length also guarantees that the second material, bytes 76 to 123, is there to copy.
  if (!plain || plain->size() != kPartnerPlainLength) return std::nullopt;
  std::copy_n(plain->begin(), kMaterialLength, read.keys.sending.begin());
  std::copy_n(plain->begin() + kReceivingOffset, kMaterialLength, read.keys.receiving.begin());
  std::uint8_t check[5];
  std::copy_n(request.begin() + kCheckOffset, 5, check);
  OfbStream(read.keys.sending).Apply(check, sizeof check);
  read.checkOk = std::equal(std::begin(check), std::end(check), std::begin(kPartnerCheck));
  return read;
}

}  // namespace oxtest::peers::partnercrypto

#pragma once
// The scripted partner's side of the first encryption negotiation, on
// Crypto++ directly and never on the device's cipher classes. The request
// (carrier command 93, 532 bytes, 32-bit fields little-endian):
//
//   0 mode (1) | 4 key length in bits (256) | 8 block length | 12 the key
//   block (512 bytes: the master peer's encrypt-and-sign frame, zero after
//   it) | 524 the check value "TEST" and a zero byte under the requester's
//   sending stream | 529 three zero bytes
//
// The key block's plaintext is 152 bytes: the requester's sending material at
// 0 (32-byte AES key, 16-byte IV, zero to 75), its receiving material at 76.
// Each direction is an AES-256-OFB stream that runs on from one command to
// the next; the check value takes the first 5 bytes of the sending stream.
// RSA keys are 1024 bits and travel as 148-byte public key blobs.

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/rsa.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace oxtest::peers::partnercrypto {

constexpr std::size_t kRequestLength = 532;
constexpr std::size_t kKeyBlockOffset = 12;
constexpr std::size_t kKeyBlockCapacity = 512;
constexpr std::size_t kCheckOffset = 524;
constexpr std::size_t kMaterialLength = 48;
constexpr std::size_t kReceivingOffset = 76;

using Material = std::array<std::uint8_t, kMaterialLength>;

// One of the partner's key pairs with its public blob (algorithm word 0xA400
// for the exchange key, 0x2400 for the signature key).
struct RsaPair {
  CryptoPP::RSA::PrivateKey privateKey;
  std::vector<std::uint8_t> blob;
};
RsaPair MakeRsaPair(bool signatureKey);
std::vector<std::uint8_t> PublicKeyBlob(const CryptoPP::RSA::PublicKey& key, bool signatureKey);

// One direction's stream: AES-256-OFB under the material's key and IV.
class OfbStream {
 public:
  explicit OfbStream(const Material& material);
  // Encrypts or decrypts (the same in OFB) at the stream's position.
  void Apply(std::uint8_t* data, std::size_t length);
  std::vector<std::uint8_t> Apply(std::vector<std::uint8_t> data);

 private:
  CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption stream_;
};

struct V1Keys {
  Material sending{};
  Material receiving{};
};
V1Keys RandomV1Keys();

// The partner as requester: a 93 carrying `keys`, encrypted to the device's
// exchange key and signed with the partner's signature key.
std::vector<std::uint8_t> MakeV1Request(const V1Keys& keys, const CryptoPP::RSA::PublicKey& recipient,
                                        const CryptoPP::RSA::PrivateKey& signer);

// The partner as responder: what a device's 93 holds.
struct V1Request {
  std::uint32_t mode = 0;
  std::uint32_t bits = 0;
  std::uint32_t blockLength = 0;
  V1Keys keys;        // the requester's sending and receiving material
  bool checkOk = false;  // the check value decrypts to "TEST" and a zero byte
};
// None when the request is shorter than 532 bytes, its block length exceeds
// the block, or the block does not verify with `signer` and decrypt with
// `decryptor` to 152 bytes.
std::optional<V1Request> ReadV1Request(const std::vector<std::uint8_t>& request,
                                       const CryptoPP::RSA::PrivateKey& decryptor,
                                       const CryptoPP::RSA::PublicKey& signer);

}  // namespace oxtest::peers::partnercrypto

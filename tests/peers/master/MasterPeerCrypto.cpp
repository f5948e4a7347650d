/*
 * Seals and opens RSA-protected message frames and loads the keys they need. On the way out, the
 * plaintext is encrypted block by block, the resulting ciphertext is signed, and both parts are
 * written behind little-endian length prefixes. On the way in, the lengths are checked first, then
 * the signature, and only then are the blocks decrypted. Crypto++ works with big-endian numbers
 * while the wire carries them least significant byte first, so each block, signature and modulus
 * is reversed at that boundary. The functions share no state.
 */
#include "tests/peers/master/MasterPeerCrypto.h"

#include "support/SourceTree.h"

#include <boost/crc.hpp>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
// md5.h offers the hash as CryptoPP::Weak::MD5 only if this is defined before the include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace oxtest::peers::mastercrypto {

namespace {

using MasterPeerEncryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Encryptor;
using MasterPeerDecryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Decryptor;
using MasterPeerSigner = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer;
using MasterPeerVerifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier;

// Each byte is widened before its shift, since p[3] << 24 on a plain int could reach the sign bit.
// Bytes 00 04 00 00 give 1024. The caller must ensure four readable bytes.
std::uint32_t MasterPeerGet32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void MasterPeerPut32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

CryptoPP::RSA::PrivateKey LoadMasterPrivateKey(const std::string& fileName) {
  std::ifstream in(oxtest::SourceDir() / "tests" / "peers" / "keys" / fileName);
  if (!in) throw std::runtime_error("master peer: no key file " + fileName);
  std::string line, body;
  while (std::getline(in, line)) {
    // Drops the BEGIN and END lines, leaving only Base64 text.
    if (line.rfind("-----", 0) != 0) body += line;
  }
  CryptoPP::ByteQueue der;
  // The source pumps everything in its constructor and owns the attached decoder; the Redirector
  // only refers to der, which therefore outlives the chain.
  CryptoPP::StringSource(body, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(der)));
  CryptoPP::RSA::PrivateKey key;
  key.Load(der);
  return key;
}

std::optional<CryptoPP::RSA::PublicKey> ReadPublicKeyBlob(const std::vector<std::uint8_t>& blob) {
  if (blob.size() < 20 || blob[0] != 6 || std::string(blob.begin() + 8, blob.begin() + 12) != "RSA1") {
    return std::nullopt;
  }
  const std::uint32_t bits = MasterPeerGet32(blob.data() + 12);
  const std::uint32_t exponent = MasterPeerGet32(blob.data() + 16);
  // The size must match exactly: 1024 bits need 20 + 128 = 148 bytes, so truncated or padded blobs
  // are refused.
  if (bits == 0 || bits % 8 != 0 || blob.size() != 20 + bits / 8) return std::nullopt;
  std::vector<std::uint8_t> modulus(blob.begin() + 20, blob.end());
  std::reverse(modulus.begin(), modulus.end());
  CryptoPP::RSA::PublicKey key;
  key.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()), CryptoPP::Integer(static_cast<long>(exponent)));
  return key;
}

std::int32_t KeyHashOfBlob(const std::vector<std::uint8_t>& blob) {
  if (blob.empty()) return 0;
  boost::crc_32_type crc;
  crc.process_bytes(blob.data(), blob.size());
  // Checksums from 0x80000000 up become negative; 0xFFFFFFFF becomes -1.
  return static_cast<std::int32_t>(crc.checksum());
}

std::optional<std::vector<std::uint8_t>> DecryptAndVerify(const std::vector<std::uint8_t>& frame,
                                                          const CryptoPP::RSA::PrivateKey& decryptor,
                                                          const CryptoPP::RSA::PublicKey& signer) {
  if (frame.size() < 8) return std::nullopt;
  // Held in 64 bits so that a length near 4 GiB cannot wrap the sums below and slip past the
  // bounds checks.
  const std::uint64_t cipherLength = MasterPeerGet32(frame.data());
  if (cipherLength + 8 > frame.size()) return std::nullopt;
  const std::uint64_t signatureLength = MasterPeerGet32(frame.data() + 4 + cipherLength);
  // No trailing bytes are tolerated: with 1024-bit keys and one block, 4 + 128 + 4 + 128 = 264.
  if (8 + cipherLength + signatureLength != frame.size()) return std::nullopt;
  const std::uint8_t* cipher = frame.data() + 4;
  std::vector<std::uint8_t> signature(frame.begin() + 8 + static_cast<std::ptrdiff_t>(cipherLength), frame.end());
  std::reverse(signature.begin(), signature.end());
  MasterPeerVerifier verifier(signer);
  // The signature covers the ciphertext in wire order, so the blocks are not reversed before this
  // check.
  if (signature.size() != verifier.SignatureLength() ||
      !verifier.VerifyMessage(cipher, cipherLength, signature.data(), signature.size())) {
    return std::nullopt;
  }
  return DecryptBlocks(cipher, cipherLength, decryptor);
}

std::optional<std::vector<std::uint8_t>> DecryptBlocks(const std::uint8_t* cipher, std::size_t length,
                                                       const CryptoPP::RSA::PrivateKey& key) {
  CryptoPP::AutoSeededRandomPool random;
  MasterPeerDecryptor rsa(key);
  const std::size_t block = rsa.FixedCiphertextLength();
  // A length of zero passes and yields an empty plaintext, not nullopt.
  if (length % block != 0) return std::nullopt;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> piece(block), out(rsa.FixedMaxPlaintextLength());
  for (std::size_t at = 0; at < length; at += block) {
    std::reverse_copy(cipher + at, cipher + at + block, piece.begin());
    // A block that is no ciphertext of this key (its value above the modulus)
    // makes the library throw: to the peer it is simply unreadable.
    CryptoPP::DecodingResult result;
    try {
      result = rsa.Decrypt(random, piece.data(), block, out.data());
    } catch (const CryptoPP::Exception&) {
      return std::nullopt;
    }
    // Bad padding is reported through the result, not by an exception.
    if (!result.isValidCoding) return std::nullopt;
    // Only messageLength bytes of out belong to this block; the rest may be left from an earlier
    // one.
    plain.insert(plain.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.messageLength));
  }
  return plain;
}

std::vector<std::uint8_t> EncryptBlocks(const std::vector<std::uint8_t>& plain, const CryptoPP::RSA::PublicKey& recipient) {
  CryptoPP::AutoSeededRandomPool random;
  MasterPeerEncryptor rsa(recipient);
  const std::size_t maxPiece = rsa.FixedMaxPlaintextLength();
  std::vector<std::uint8_t> cipher, block(rsa.FixedCiphertextLength());
  // With a 1024-bit key, 300 bytes split into 117, 117 and 66, giving 384 bytes of ciphertext.
  // Empty input gives no blocks.
  for (std::size_t at = 0; at < plain.size(); at += maxPiece) {
    const std::size_t piece = std::min(maxPiece, plain.size() - at);
    rsa.Encrypt(random, plain.data() + at, piece, block.data());
    cipher.insert(cipher.end(), block.rbegin(), block.rend());
  }
  return cipher;
}

std::vector<std::uint8_t> EncryptAndSign(const std::vector<std::uint8_t>& plain,
                                         const CryptoPP::RSA::PublicKey& recipient,
                                         const CryptoPP::RSA::PrivateKey& signer) {
  CryptoPP::AutoSeededRandomPool random;
  const std::vector<std::uint8_t> cipher = EncryptBlocks(plain, recipient);
  MasterPeerSigner sign(signer);
  std::vector<std::uint8_t> signature(sign.MaxSignatureLength());
  // The buffer starts at the maximum length and is cut to what was written, because the reversal
  // below must not move unused bytes to the front.
  signature.resize(sign.SignMessage(random, cipher.data(), cipher.size(), signature.data()));
  std::reverse(signature.begin(), signature.end());
  std::vector<std::uint8_t> frame;
  MasterPeerPut32(frame, static_cast<std::uint32_t>(cipher.size()));
  frame.insert(frame.end(), cipher.begin(), cipher.end());
  MasterPeerPut32(frame, static_cast<std::uint32_t>(signature.size()));
  frame.insert(frame.end(), signature.begin(), signature.end());
  return frame;
}

}  // namespace oxtest::peers::mastercrypto

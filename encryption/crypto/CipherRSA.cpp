/*
 * Encrypts and decrypts byte arrays of arbitrary length with RSA-OAEP by working block by block.
 * The constructor accepts only RSA keys, so both directions can use the key without checking its
 * type again. Encryption uses the public part and joins equally long ciphertext blocks; decryption
 * needs the private part, walks the same blocks and joins the recovered pieces. Crypto++ errors
 * leave as CryptoException, and a failure in one block discards the whole result.
 */
#include "encryption/crypto/CipherRSA.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>
#include <cryptopp/oaep.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <vector>

namespace oxencrypt {

namespace {

using OAEPScheme = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>;
// The decryptor over the key object itself (by reference): the private-key
// operation is the key's own (CryptoKeyRSA.h).
using OAEPDecryptor = CryptoPP::PK_FinalTemplate<
    CryptoPP::TF_ObjectImplExtRef<CryptoPP::TF_DecryptorBase, OAEPScheme::SchemeOptions,
                                  CryptoPP::InvertibleRSAFunction>>;
constexpr std::int32_t kKindRSAAlias = 5;

// Both the kind number and the real class must fit; a null key fails like a foreign one. As this
// runs in the constructor's initializer, m_key is never null afterwards.
std::shared_ptr<const CryptoKeyRSA> CheckRSAKey(const std::shared_ptr<const CryptoKey>& key) {
  if (key && (key->GetKind() == CryptoKey::kKindRSA || key->GetKind() == kKindRSAAlias)) {
    if (auto rsa = std::dynamic_pointer_cast<const CryptoKeyRSA>(key)) return rsa;
  }
  throw CryptoException("StoredDataCipherRSA: Non RSA key in RSA crypto", 6);
}

}  // namespace

CipherRSA::CipherRSA(const std::shared_ptr<const CryptoKey>& key) : m_key(CheckRSAKey(key)) {}

oxhelper::CByteArrayWrapper CipherRSA::Encrypt(const oxhelper::CByteArrayWrapper& plaintext, IRandomSource& random) {
  const std::size_t length = detail::SizeOf(plaintext);
  if (length == 0) return oxhelper::CByteArrayWrapper();
  try {
    auto rng = random.CreateGenerator();
    OAEPScheme::Encryptor encryptor(*m_key->GetPublicKey());
    const std::size_t m = encryptor.FixedMaxPlaintextLength();
    const std::size_t c = encryptor.FixedCiphertextLength();
    if (m == 0) throw CryptoPP::InvalidArgument("StoredDataCipherRSA: modulus too small");
    // Rounds up. With a 1024-bit key m is 86 and c is 128, so 200 bytes give (200 + 85) / 86 = 3
    // blocks, pieces of 86, 86 and 28 bytes, and 384 bytes of output.
    const std::size_t blocks = (length + m - 1) / m;
    std::vector<std::uint8_t> out(blocks * c);
    const std::uint8_t* in = detail::BytesOf(plaintext);
    for (std::size_t i = 0; i < blocks; ++i) {
      const std::size_t piece = std::min(m, length - i * m);
      encryptor.Encrypt(*rng, in + i * m, piece, out.data() + i * c);
    }
    return detail::MakeByteArray(out.data(), out.size());
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException((boost::format("StoredDataCipherRSA: Error Encrypting plaintext, error: \"%1%\"") % e.what()).str(), 6);
  }
}

oxhelper::CByteArrayWrapper CipherRSA::Decrypt(const oxhelper::CByteArrayWrapper& ciphertext, IRandomSource& random) {
  const auto privateKey = m_key->GetPrivateKey();
  // Checked before the length, so a public key is refused even for empty input.
  if (!m_key->IsPrivate() || !privateKey) throw CryptoException("StoredDataCipherRSA: key is not decryption key!", 3);
  const std::size_t length = detail::SizeOf(ciphertext);
  if (length == 0) return oxhelper::CByteArrayWrapper();
  try {
    auto rng = random.CreateGenerator();
    OAEPDecryptor decryptor;
    // The decryptor keeps a bare pointer, so privateKey must stay in scope until the loop is done.
    decryptor.SetKeyPtr(privateKey.get());
    const std::size_t c = decryptor.FixedCiphertextLength();
    std::vector<std::uint8_t> block(decryptor.FixedMaxPlaintextLength());
    std::string out;
    const std::uint8_t* in = detail::BytesOf(ciphertext);
    for (std::size_t offset = 0; offset < length; offset += c) {
      // A ciphertext that is not a multiple of c leaves a short last piece, which Crypto++ refuses
      // with an exception; it ends as code 2 like a damaged block.
      const std::size_t piece = std::min(c, length - offset);
      const CryptoPP::DecodingResult result = decryptor.Decrypt(*rng, in + offset, piece, block.data());
      // Bad padding is reported in the result, not thrown, so it is turned into an exception here
      // to reach the handler below.
      if (!result.isValidCoding) throw CryptoPP::InvalidCiphertext("OAEP decoding failed");
      out.append(reinterpret_cast<const char*>(block.data()), result.messageLength);
    }
    return detail::MakeByteArray(out);
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException((boost::format("StoredDataCipherRSA: Invalid Ciphertext, error: \"%1%\"") % e.what()).str(), 2);
  }
}

}  // namespace oxencrypt

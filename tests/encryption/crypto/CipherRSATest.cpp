// RSA-OAEP-SHA1 blocks and RSA-PSS-SHA512 signatures.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/SignatureRSA.h"
#include "support/ScratchFolder.h"

#include <cryptopp/oaep.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

namespace oxtest::cipher_rsa_test {

using namespace oxencrypt;
using oxtest::Bytes;
using oxtest::Str;

namespace {

// Exercises RSA encryption and signing with one key pair that the suite makes once and its tests
// share. The private key decrypts and signs, and its exported public half encrypts and verifies.
// The ciphers answer bad input by throwing CryptoException with a number and a message, while the
// verifiers answer false. Later tests set the results against plain Crypto++ schemes and the
// openssl command line, so a mistake shared by both sides of a round trip would still show.
class RSATest : public ::testing::Test {
 protected:
  // Runs once before the first test; gtest makes a new fixture object per test, but static members
  // stay. The private key must come first because the public one is built from its export.
  static void SetUpTestSuite() {
    oxtest::DeterministicRandomSource random("rsa key of the cipher tests");
    s_private = std::make_shared<CryptoKeyRSA>(false, random);
    s_public = std::make_shared<CryptoKeyRSA>(s_private->ExportPublicKey(), random);
  }
  static inline std::shared_ptr<CryptoKeyRSA> s_private;
  static inline std::shared_ptr<CryptoKeyRSA> s_public;
  RandomSource m_random;
};

TEST_F(RSATest, OaepBlocks) {
  CipherRSA encryptor(s_public);
  CipherRSA decryptor(s_private);
  // With a 256-byte modulus and SHA-1, OAEP leaves 256 - 2 * 20 - 2 = 214 message bytes per block.
  // So 214 still fits one block, 215 spills into a second, and 500 = 214 + 214 + 72 takes three.
  for (auto [length, blocks] : std::vector<std::pair<int, int>>{{1, 1}, {214, 1}, {215, 2}, {500, 3}}) {
    std::string plain(length, '\0');
    // The pattern repeats only after 256 bytes, so the second block starts with 218 where the
    // first starts with 0, and swapped or repeated blocks would fail the comparison.
    for (int i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 7);
    const auto sealed = encryptor.Encrypt(Bytes(plain), m_random);
    EXPECT_EQ(sealed.GetSize(), blocks * 256) << length;
    EXPECT_EQ(Str(decryptor.Decrypt(sealed, m_random)), plain);
  }
  // No input means zero blocks in both directions, not one block holding an empty message.
  EXPECT_TRUE(encryptor.Encrypt(oxhelper::CByteArrayWrapper(), m_random).IsEmpty());
  EXPECT_TRUE(decryptor.Decrypt(oxhelper::CByteArrayWrapper(), m_random).IsEmpty());
}

TEST_F(RSATest, OaepFailures) {
  CipherRSA publicOnly(s_public);
  // Even empty input is refused here, though the private key's decryptor returns empty for it: the
  // key check has to come before the empty-input shortcut.
  for (const auto& input : {oxhelper::CByteArrayWrapper(), Bytes(std::string(256, 'x'))}) {
    try {
      publicOnly.Decrypt(input, m_random);
      FAIL();
    } catch (const CryptoException& e) {
      EXPECT_STREQ(e.what(), "StoredDataCipherRSA: key is not decryption key!");
      EXPECT_EQ(e.GetErrorNumber(), 3);
    }
  }
  CipherRSA decryptor(s_private);
  std::string sealed = Str(publicOnly.Encrypt(Bytes("secret"), m_random));
  for (std::string bad : {sealed.substr(0, 255), sealed + "x"}) {
    try {
      decryptor.Decrypt(Bytes(bad), m_random);
      FAIL();
    } catch (const CryptoException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("StoredDataCipherRSA: Invalid Ciphertext, error: \"", 0), 0u) << e.what();
      EXPECT_EQ(e.GetErrorNumber(), 2);
    }
  }
  sealed[100] ^= 0x04;
  EXPECT_THROW(decryptor.Decrypt(Bytes(sealed), m_random), CryptoException);
  try {
    CipherRSA wrong(std::make_shared<CryptoKeyMAC>(Bytes("k")));
    FAIL();
  } catch (const CryptoException& e) {
    EXPECT_STREQ(e.what(), "StoredDataCipherRSA: Non RSA key in RSA crypto");
    EXPECT_EQ(e.GetErrorNumber(), 6);
  }
}

TEST_F(RSATest, PssSignatures) {
  SignatureRSA_SHA2_512 signer(s_private);
  SignatureRSA_SHA2_512 verifier(s_public);
  const auto message = Bytes("handshake transcript");
  const auto a = signer.Sign(message, m_random);
  const auto b = signer.Sign(message, m_random);
  EXPECT_EQ(a.GetSize(), 256);
  EXPECT_NE(Str(a), Str(b)) << "random salt";
  EXPECT_TRUE(verifier.Verify(message, a));
  EXPECT_TRUE(verifier.Verify(message, b));
  EXPECT_FALSE(verifier.Verify(Bytes("handshake transcripT"), a));
  std::string bad = Str(a);
  bad[17] ^= 1;
  EXPECT_FALSE(verifier.Verify(message, Bytes(bad)));
  EXPECT_FALSE(verifier.Verify(message, Bytes(Str(a).substr(1))));
  EXPECT_FALSE(verifier.Verify(message, oxhelper::CByteArrayWrapper()));
  try {
    SignatureRSA_SHA2_512 wrong(std::make_shared<CryptoKeyMAC>(Bytes("k")));
    FAIL();
  } catch (const CryptoException& e) {
    EXPECT_STREQ(e.what(), "SignatureRSA::SignatureRSA: Non RSA Key in RSA Crypto");
    // The signature class numbers this mistake 3, while CipherRSA uses 6 for the same wrong key
    // type.
    EXPECT_EQ(e.GetErrorNumber(), 3);
  }
}

// The key's own exponentiations and the big-number library's plain schemes
// over the same numbers take each other's output, in both directions; a
// signature whose number is not below the modulus is refused, not thrown.
TEST_F(RSATest, TheKeysOperationsAgreeWithThePlainSchemes) {
  using PlainPss = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;
  using PlainOaep = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>;
  CryptoPP::InvertibleRSAFunction plainPrivate;
  plainPrivate.AssignFrom(*s_private->GetPrivateKey());
  CryptoPP::RSAFunction plainPublic;
  plainPublic.AssignFrom(*s_public->GetPublicKey());
  oxtest::DeterministicRandomSource seeded;
  const auto rng = seeded.CreateGenerator();
  const std::string message = "transcript of both sides";

  const std::string ours = Str(SignatureRSA_SHA2_512(s_private).Sign(Bytes(message), m_random));
  EXPECT_TRUE(PlainPss::Verifier(plainPublic)
                  .VerifyMessage(reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                                 reinterpret_cast<const CryptoPP::byte*>(ours.data()), ours.size()));
  PlainPss::Signer plainSigner(plainPrivate);
  std::string theirs(plainSigner.MaxSignatureLength(), '\0');
  theirs.resize(plainSigner.SignMessage(*rng, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                                        reinterpret_cast<CryptoPP::byte*>(theirs.data())));
  SignatureRSA_SHA2_512 verifier(s_public);
  EXPECT_TRUE(verifier.Verify(Bytes(message), Bytes(theirs)));

  // The same signature plus the modulus: the same residue, but out of range.
  const CryptoPP::Integer number(reinterpret_cast<const CryptoPP::byte*>(theirs.data()), theirs.size());
  // Verification raises the number to the public exponent modulo n, and s + n gives the same
  // residue as s. Without a range check the shifted signature would therefore verify.
  const CryptoPP::Integer shifted = number + plainPublic.GetModulus();
  // Depending on key and signature the sum can need more than 256 bytes; it then cannot be written
  // at signature length and the case is skipped.
  if (shifted.ByteCount() <= theirs.size()) {
    std::string encoded(theirs.size(), '\0');
    shifted.Encode(reinterpret_cast<CryptoPP::byte*>(encoded.data()), encoded.size());
    EXPECT_FALSE(verifier.Verify(Bytes(message), Bytes(encoded)));
  }
  // This number is 2^2048 - 1, not below any 2048-bit modulus, so the range rule is exercised even
  // when the branch above is skipped.
  EXPECT_FALSE(verifier.Verify(Bytes(message), Bytes(std::string(256, '\xff'))));

  PlainOaep::Encryptor plainEncryptor(plainPublic);
  std::string sealed(plainEncryptor.FixedCiphertextLength(), '\0');
  plainEncryptor.Encrypt(*rng, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(),
                         reinterpret_cast<CryptoPP::byte*>(sealed.data()));
  EXPECT_EQ(Str(CipherRSA(s_private).Decrypt(Bytes(sealed), m_random)), message);
  // The message is 24 bytes, under the 214-byte limit, so the output is a single block, which is
  // what the plain decryptor takes.
  const std::string ourSealed = Str(CipherRSA(s_public).Encrypt(Bytes(message), m_random));
  PlainOaep::Decryptor plainDecryptor(plainPrivate);
  std::string opened(plainDecryptor.FixedMaxPlaintextLength(), '\0');
  const auto result = plainDecryptor.Decrypt(*rng, reinterpret_cast<const CryptoPP::byte*>(ourSealed.data()),
                                             ourSealed.size(), reinterpret_cast<CryptoPP::byte*>(opened.data()));
  // messageLength has a meaning only when the coding is valid, so the test stops here otherwise.
  ASSERT_TRUE(result.isValidCoding);
  EXPECT_EQ(opened.substr(0, result.messageLength), message);
}

TEST_F(RSATest, PssSignatureVerifiesWithOpenssl) {
  if (!oxtest::HaveOpenssl()) GTEST_SKIP() << "openssl not installed";
  // The public key as PEM via DER built by the library, then an independent verification.
  const auto sig = SignatureRSA_SHA2_512(s_private).Sign(Bytes("signed by the device"), m_random);
  std::string der;
  CryptoPP::StringSink sink(der);
  s_public->GetPublicKey()->DEREncode(sink);
  const oxtest::ScratchFolder scratch;
  const std::string dir = scratch.str();
  oxtest::WriteFile(dir + "/pss.pub.der", der);
  oxtest::WriteFile(dir + "/pss.msg", "signed by the device");
  oxtest::WriteFile(dir + "/pss.sig", Str(sig));
  // openssl must be told the parameters the signer uses: SHA-512 for digest and mask generation,
  // and a 64-byte salt, the digest's length. 2>&1 puts its error text into out, which a failing
  // expectation then prints.
  const std::string out = oxtest::Run("openssl dgst -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64 "
                                      "-sigopt rsa_mgf1_md:sha512 -keyform DER -verify " +
                                      dir + "/pss.pub.der -signature " + dir + "/pss.sig " + dir + "/pss.msg 2>&1");
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

}  // namespace

}  // namespace oxtest::cipher_rsa_test

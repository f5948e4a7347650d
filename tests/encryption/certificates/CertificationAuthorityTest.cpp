/*
 * Signs certificates through `CertificationAuthority` and creates them through
 * `CertificateCreatorMachine`, then inspects signer, signed field list and signature. Signing
 * works on a copy and extends the field list by 8, so that list tells signed certificates from
 * unsigned ones. Failures surface as `CertificateException`, with number 1 when the certificate is
 * not acceptable for signing and 2 when signing itself fails. Creating a certificate that signs
 * itself takes the same path and so fails in the same way.
 */
#include "encryption/certificates/CertificationAuthority.h"

#include "core/runtime/CException.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "tests/encryption/CertificateTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <gtest/gtest.h>

#include <functional>

namespace oxtest::certification_authority_test {
namespace {

using namespace oxtest::certtest;
using oxencrypt::Certificate;
namespace field = oxencrypt::CertificateField;

// Exports the public half and builds a new key from it, giving a key that can verify but not sign.
std::shared_ptr<const oxencrypt::CryptoKey> PublicOnly(const std::shared_ptr<const oxencrypt::CryptoKey>& key) {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(key->ExportPublicKey(), random);
}

// Compares only the start of the text, as the cause behind it may vary. An exception of another
// type is not caught here and fails the test through GoogleTest.
void ExpectCertificateError(const std::function<void()>& call, std::int32_t number, const std::string& textStart) {
  try {
    call();
    ADD_FAILURE() << "no exception: " << textStart;
  } catch (const oxencrypt::CertificateException& e) {
    EXPECT_EQ(e.GetErrorNumber(), number);
    EXPECT_EQ(std::string(e.what()).rfind(textStart, 0), 0u) << e.what();
  }
}

TEST(CertificationAuthorityTest, SignsAsTheCA) {
  const TestPki& pki = TestPki::Get();
  // Passing false leaves the certificate unsigned, ready for the authority.
  const auto own = oxencrypt::CertificateCreatorMachine(42, {}).Create(false, pki.MachineKey(2)).certificate;
  const auto validator = std::make_shared<oxencrypt::CertificateValidatorMachine>(42, std::vector<std::uint32_t>{});
  const Certificate signedCertificate = pki.Authority().SignCertificate(own, validator);
  EXPECT_EQ(signedCertificate.GetSignerID(), std::make_pair(pki.CA().GetCertificateID().first, true));
  // Field 8 joins the list at its sorted place: {1, 2, 3, 4, 9} becomes {1, 2, 3, 4, 8, 9}. Field
  // 5 is absent because the certificate names no providers.
  EXPECT_EQ(signedCertificate.GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 8, 9}));
  // An RSA signature is as long as the modulus, so 256 bytes mean a key of 2048 bits.
  EXPECT_EQ(signedCertificate.GetSignature().GetSize(), 256);
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(signedCertificate, pki.CA(), validator));
  // The certificate given is left as it was.
  EXPECT_TRUE(own.GetSignature().IsEmpty());
  EXPECT_EQ(own.GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 9}));
}

TEST(CertificationAuthorityTest, Failures) {
  const TestPki& pki = TestPki::Get();
  const auto validator = std::make_shared<oxencrypt::CertificateValidatorMachine>(42, std::vector<std::uint32_t>{});
  const Certificate own = oxencrypt::CertificateCreatorMachine(42, {}).Create(false, pki.MachineKey(2)).certificate;

  ExpectCertificateError([&] { pki.Authority().SignCertificate(Certificate(), validator); }, 1,
                         "CertificationAuthority::SignCertificate: invalid Certificate to sign");
  // The CA certificate is valid in itself, but the machine validator does not accept it; the
  // caller sees the same error as for an invalid certificate.
  ExpectCertificateError([&] { pki.Authority().SignCertificate(pki.CA(), validator); }, 1,
                         "CertificationAuthority::SignCertificate: invalid Certificate to sign");
  // An authority without a usable key can still be constructed; the lack only shows once it has to
  // sign.
  const oxencrypt::CertificationAuthority publicOnly(pki.CA(), PublicOnly(pki.CAKey()));
  ExpectCertificateError([&] { publicOnly.SignCertificate(own, validator); }, 2,
                         "CertificationAuthority::SignCertificate: could not sign Certificate (Error: "
                         "SignatureRSA_SHA2_512: Signing error");
  const oxencrypt::CertificationAuthority noKey(pki.CA(), nullptr);
  // The cause in the brackets is left open here, unlike in the case above.
  ExpectCertificateError([&] { noKey.SignCertificate(own, validator); }, 2,
                         "CertificationAuthority::SignCertificate: could not sign Certificate (Error: ");

  // Signed data above a MiB cannot be signed either (8 listed already, so the
  // list stays as it is).
  oxhelper::BCommand command = CommandOf(own);
  SetRaw(command, 7, std::string(60000, 'x'));
  // Field 7 is named twenty times at 60000 bytes each, so 1,200,000 bytes would have to be signed,
  // against 1,048,576 in a MiB.
  SetRaw(command, field::SignedFields, "\x01\x02\x03\x04\x08\x09" + std::string(20, '\x07'));
  ExpectCertificateError([&] { pki.Authority().SignCertificate(FromCommand(command), validator); }, 2,
                         "CertificationAuthority::SignCertificate: could not sign Certificate (Error: "
                         "SerializeSignedParameters: signed data too large (");
}

// The first argument of `Create` decides whether the certificate signs itself. Without that a
// public key is enough; with it the private half is needed.
TEST(CertificationAuthorityTest, CreateWithAGivenKey) {
  const TestPki& pki = TestPki::Get();
  const auto publicKey = PublicOnly(pki.MachineKey(3));

  const auto unsignedData = oxencrypt::CertificateCreatorMachine(77, {3, 1}).Create(false, publicKey);
  // The result holds a private key only if `Create` made one; a key handed in is not given back.
  EXPECT_EQ(unsignedData.privateKey, nullptr);
  const oxencrypt::CertificateMachine machine(unsignedData.certificate);
  ASSERT_TRUE(machine.IsValid());
  EXPECT_TRUE(machine.GetSignature().IsEmpty());
  // Naming providers brings in field 5, and the missing 8 goes with the nil signer ID checked
  // below.
  EXPECT_EQ(machine.GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 9}));
  // The providers keep the order they were given in; they are not sorted to {1, 3}.
  EXPECT_EQ(machine.GetProviderIDs().first, (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(machine.GetWendrakeID().first, 77u);
  EXPECT_FALSE(machine.GetCertificateID().first.is_nil());
  EXPECT_TRUE(machine.GetSignerID().first.is_nil());

  // The error carries the authority's text, which shows that signing itself runs through
  // `SignCertificate`.
  ExpectCertificateError([&] { oxencrypt::CertificateCreatorMachine(77, {}).Create(true, publicKey); }, 2,
                         "CertificationAuthority::SignCertificate: could not sign Certificate");

  const auto first = oxencrypt::CertificateCreatorMachine(77, {}).Create(true, pki.MachineKey(3));
  const auto second = oxencrypt::CertificateCreatorMachine(77, {}).Create(true, pki.MachineKey(3));
  // Key and machine ID are the same in both, so the certificate ID has to be newly drawn on each
  // call.
  EXPECT_NE(first.certificate.GetCertificateID(), second.certificate.GetCertificateID());
  EXPECT_EQ(first.certificate.GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 8, 9}));
}

TEST(CertificationAuthorityTest, CreateWithANewKey) {
  // A null key makes `Create` generate a pair. The private key is then in the returned data, and
  // the certificate holds the matching public half.
  const auto data = oxencrypt::CertificateCreatorMachine(5, {6}).Create(true, nullptr);
  ASSERT_NE(data.privateKey, nullptr);
  EXPECT_TRUE(data.privateKey->IsPrivate());
  EXPECT_TRUE(data.privateKey->GetWrapFlag());
  EXPECT_EQ(data.certificate.GetPublicKey().first->ExportPublicKey(), data.privateKey->ExportPublicKey());
  EXPECT_EQ(data.certificate.GetPublicKey().first->ExportPublicKey().GetSize(), 8 + 8 + 256 + 1);
  const auto validator = std::make_shared<oxencrypt::CertificateValidatorMachine>(5, std::vector<std::uint32_t>{6});
  // The certificate signed itself, so it also serves as its own CA here.
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(data.certificate, data.certificate, validator));
}

}  // namespace
}  // namespace oxtest::certification_authority_test

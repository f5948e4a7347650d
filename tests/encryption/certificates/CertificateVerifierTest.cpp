/*
 * Runs `CertificateVerifier::Verify` over candidate, CA and validator, and tells the reason for a
 * refusal by its log line. The cases pin an order: the validator's verdict comes first, then
 * whether the candidate names the CA as its signer, and last the signature itself. The first two
 * leave one error line each, whereas a signature that does not match leaves none. Candidates are
 * mostly assembled as raw commands and signed with a chosen field list, so that a single property
 * is off. The CA validator is also called directly, without any signature.
 */
#include "encryption/certificates/CertificateVerifier.h"

#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "support/LogCapture.h"
#include "tests/encryption/CertificateTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace oxtest::certificate_verifier_test {
namespace {

using namespace oxtest::certtest;
using oxencrypt::Certificate;
namespace field = oxencrypt::CertificateField;

// Expected whenever the validator does not accept the candidate, not only for unsigned fields: a
// wrong ID, a provider that is not allowed and even a null validator end in this line.
const std::wstring kUnsignedFields = L"CertificateVerifier::Verify: Not all required fields are signed: candidate:";
const std::wstring kOtherCA = L"CertificateVerifier::Verify: Certificate not signed by expected CA-Certificate: candidate:";

// `allowed` is an upper bound without order: a certificate for {5, 9} passes with {9, 5, 7} and
// fails with {5}.
std::shared_ptr<oxencrypt::CertificateValidator> Machine(std::uint32_t id, std::vector<std::uint32_t> allowed) {
  return std::make_shared<oxencrypt::CertificateValidatorMachine>(id, std::move(allowed));
}

// Takes the provider list as raw bytes, so a test can write lists such as one with a repeated
// entry. The command is unsigned until it goes through `SignedByTestCA`.
oxhelper::BCommand MachineCommand(std::uint32_t id, const std::string& providers) {
  oxhelper::BCommand command = CertificateCommand(*TestPki::Get().MachineKey(0));
  command.AddParamUInt(field::WendrakeID, id);
  SetRaw(command, field::ProviderIDs, providers);
  return command;
}

// One provider ID, 5, as four bytes with the lowest first. The length is given because the literal
// would otherwise end at its first NUL, leaving a single byte.
const std::string kFive(std::string("\x05\0\0\0", 4));
// Field 5, the providers, has to be listed only if the certificate names any; the cases with "5
// unlisted" show both sides.
const std::string kAllFields("\x01\x02\x03\x04\x05\x08\x09");

// Two cases share the changed ID to show the order of the checks. With 4321 expected the validator
// agrees and the signature fails silently; with 1234 expected the validator already refuses, so
// its line appears although the signature is wrong as well.
TEST(CertificateVerifierTest, MachineCertificatesAgainstTheCA) {
  const TestPki& pki = TestPki::Get();
  const Certificate signedCertificate = pki.MachineCertificate(1234, {5, 9}).certificate;
  // Keeps the signature that was made over ID 1234 while the command now says 4321.
  oxhelper::BCommand changedId = CommandOf(pki.MachineCertificate(1234, {5}).certificate);
  changedId.AddParamUInt(field::WendrakeID, 4321);
  oxhelper::BCommand unsignedCommand = CommandOf(pki.MachineCertificate(1234, {}).certificate);
  // Only the signature goes, yet the table expects the line about the signing CA, not the silent
  // failure of a signature that does not match.
  unsignedCommand.RemoveParam(field::Signature);

  struct Case {
    const char* name;
    Certificate candidate;
    std::shared_ptr<oxencrypt::CertificateValidator> validator;
    bool verifies;
    std::wstring line;  // the level-300 line, none when empty
  } cases[] = {
      {"signed", signedCertificate, Machine(1234, {9, 5, 7}), true, L""},
      {"repeated provider", SignedByTestCA(MachineCommand(1234, kFive + kFive), kAllFields), Machine(1234, {5}), true, L""},
      {"no providers, 5 unlisted", SignedByTestCA(MachineCommand(1234, ""), "\x01\x02\x03\x04\x08\x09"),
       Machine(1234, {}), true, L""},
      {"providers, 5 unlisted", SignedByTestCA(MachineCommand(1234, kFive), "\x01\x02\x03\x04\x08\x09"),
       Machine(1234, {5}), false, kUnsignedFields},
      {"provider not allowed", signedCertificate, Machine(1234, {5}), false, kUnsignedFields},
      {"other ID", signedCertificate, Machine(1235, {5, 9}), false, kUnsignedFields},
      {"4 unlisted", SignedByTestCA(MachineCommand(1234, ""), "\x01\x02\x03\x08\x09"), Machine(1234, {}), false,
       kUnsignedFields},
      // Field 4 changed after signing: the signature no longer matches, which is no log line.
      {"ID changed, new expected", FromCommand(changedId), Machine(4321, {5}), false, L""},
      {"ID changed, old expected", FromCommand(changedId), Machine(1234, {5}), false, kUnsignedFields},
      {"8 unlisted", SignedByTestCA(MachineCommand(1234, kFive), "\x01\x02\x03\x04\x05\x09"), Machine(1234, {5}),
       false, kOtherCA},
      {"self-signed", oxencrypt::CertificateCreatorMachine(1234, {}).Create(true, pki.MachineKey(1)).certificate,
       Machine(1234, {}), false, kOtherCA},
      {"unsigned", FromCommand(unsignedCommand), Machine(1234, {}), false, kOtherCA},
      {"no validator", signedCertificate, nullptr, false, kUnsignedFields},
      {"CA certificate", pki.CA(), Machine(1234, {}), false, kUnsignedFields},
      {"invalid", Certificate(), Machine(1234, {}), false, kUnsignedFields + L"Invalid Certificate"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(oxencrypt::CertificateVerifier::Verify(c.candidate, pki.CA(), c.validator), c.verifies) << c.name;
    const auto lines = log.Lines();
    // The exact count matters beside the text: a refusal must not be reported twice, and a success
    // or a signature mismatch must not be reported at all.
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.first >= 300; });
    if (c.line.empty()) {
      EXPECT_EQ(errors, 0) << c.name;
    } else {
      EXPECT_EQ(errors, 1) << c.name;
      EXPECT_TRUE(log.Contains(c.line, 300)) << c.name;
    }
  }
}

TEST(CertificateVerifierTest, LineOfACertificateFromAnotherCA) {
  const TestPki& pki = TestPki::Get();
  // Field 8 is left out of the signed list, which makes the validator pass and the signer check
  // fail. The object is a `CertificateMachine`, whose text includes "AdditionalIDs", and the whole
  // line must carry that text, followed by the CA's.
  const oxencrypt::CertificateMachine candidate(
      SignedByTestCA(MachineCommand(1234, kFive), "\x01\x02\x03\x04\x05\x09"));
  LogCapture log;
  EXPECT_FALSE(oxencrypt::CertificateVerifier::Verify(candidate, pki.CA(), Machine(1234, {5})));
  EXPECT_TRUE(log.Contains(kOtherCA + candidate.ToString() + L" ca:" + pki.CA().ToString(), 300));
  EXPECT_NE(candidate.ToString().find(L"AdditionalIDs"), std::wstring::npos);
}

TEST(CertificateVerifierTest, TheCAAgainstTheRoot) {
  const TestPki& pki = TestPki::Get();
  const auto ca = std::make_shared<oxencrypt::CertificateValidatorCA>();
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(pki.CA(), pki.Root(), ca));
  // The root is its own signer, so it verifies against itself under the same validator as the CA.
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(pki.Root(), pki.Root(), ca));
  LogCapture log;
  // The validator has already accepted this CA above, so only the different root can cause the
  // refusal.
  EXPECT_FALSE(oxencrypt::CertificateVerifier::Verify(
      pki.CA(), oxencrypt::GetBuiltInRootCertificate(oxencrypt::kBuiltInRootProduction), ca));
  EXPECT_TRUE(log.Contains(kOtherCA, 300));
  EXPECT_FALSE(oxencrypt::CertificateVerifier::Verify(pki.CA(), Certificate(), ca));
  EXPECT_TRUE(log.Contains(L"CertificateVerifier::Verify: invalid CA Certificate", 300));
  // This certificate does come from the given CA; it is the validator for CA certificates that has
  // to turn it down.
  EXPECT_FALSE(oxencrypt::CertificateVerifier::Verify(pki.MachineCertificate(1, {}).certificate, pki.CA(), ca));
}

// Each case changes one thing in a CA certificate that would be accepted. The list in "3 unlisted"
// still has three entries, 1, 9 and 2, so it is membership that counts and not length, and the
// unsorted list shows that order is irrelevant.
TEST(CertificateVerifierTest, ValidatorRequirements) {
  const oxencrypt::CryptoKey& key = *TestPki::Get().MachineKey(0);
  oxhelper::CByteArrayWrapper noWrap = key.ExportPublicKey();
  // Clears just the lowest bit of the byte at offset 4; the rest of the exported key stays intact,
  // so the key remains readable.
  noWrap.GetBuffer()[4] &= 0xFE;
  struct Case {
    const char* name;
    std::function<void(oxhelper::BCommand&)> change;
    bool valid;
  } cases[] = {
      {"1, 3 and 9 listed", [](auto&) {}, true},
      {"9 unlisted", [](auto& c) { SetRaw(c, field::SignedFields, "\x01\x03"); }, false},
      {"1 unlisted", [](auto& c) { SetRaw(c, field::SignedFields, "\x03\x09"); }, false},
      {"3 unlisted", [](auto& c) { SetRaw(c, field::SignedFields, "\x01\x09\x02"); }, false},
      {"list unsorted", [](auto& c) { SetRaw(c, field::SignedFields, "\x09\x03\x01"); }, true},
      {"type 0", [](auto& c) { c.AddParamInt(field::Type, 0); }, false},
      {"nil ID", [](auto& c) { SetRaw(c, field::CertificateID, std::string(16, '\0')); }, false},
      {"private key", [&](auto& c) { c.AddParam(field::PublicKey, key.ExportKey()); }, false},
      {"no wrap flag", [&](auto& c) { c.AddParam(field::PublicKey, noWrap); }, false},
  };
  for (const Case& c : cases) {
    oxhelper::BCommand command = CertificateCommand(key, oxencrypt::CERT_CA);
    // The complete list is set before the case's change runs, so that a case can replace it.
    SetRaw(command, field::SignedFields, "\x01\x03\x09");
    c.change(command);
    const Certificate certificate = FromCommand(command);
    // Makes sure the certificate could be read at all; otherwise a false from the validator would
    // prove nothing about the rule under test.
    ASSERT_TRUE(certificate.IsValid()) << c.name;
    oxencrypt::CertificateValidatorCA validator;
    EXPECT_EQ(validator.Validate(certificate), c.valid) << c.name;
  }
}

TEST(CertificateVerifierTest, OversizedSignedDataFailsAsACryptoError) {
  // A few KiB on the wire that would make more than a MiB of signed data.
  oxhelper::BCommand command = MachineCommand(1234, "");
  SetRaw(command, 7, std::string(60000, 'x'));
  // Signed first with a list that leaves out field 7, since signing the inflated list would run
  // into the same size limit.
  const Certificate candidate = SignedByTestCA(command, "\x01\x02\x03\x04\x08\x09");
  oxhelper::BCommand inflated = CommandOf(candidate);
  // Twenty mentions of field 7 at 60000 bytes each make 1,200,000 bytes, past the 1,048,576 of a
  // MiB. `Verify` has to catch the resulting exception, log its text and return false.
  SetRaw(inflated, field::SignedFields, "\x01\x02\x03\x04\x08\x09" + std::string(20, '\x07'));
  LogCapture log;
  EXPECT_FALSE(oxencrypt::CertificateVerifier::Verify(FromCommand(inflated), TestPki::Get().CA(), Machine(1234, {})));
  EXPECT_TRUE(log.Contains(
      L"CertificateVerifier::Verify: Verification failed with CryptoException: SerializeSignedParameters: signed data "
      L"too large (",
      300));
}

}  // namespace
}  // namespace oxtest::certificate_verifier_test

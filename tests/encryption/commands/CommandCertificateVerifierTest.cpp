/*
 * Feeds a verifier built on the test CA with commands that carry a machine certificate in
 * parameter 3 and its validity proof in parameter 8. Carrying builds these commands, and a table
 * pairs them with a check time and the expected log line, so that result and log are judged
 * together. A second test takes a command whose certificate and proof would both fail and pins
 * which of the two is reported.
 */
#include "encryption/commands/CommandCertificateVerifier.h"

#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

namespace oxtest::command_certificate_verifier_test {
namespace {

using namespace oxtest::handshaketest;

// An empty argument leaves its parameter out altogether instead of adding one without bytes, so
// Carrying({}, proof) gives a command that has a proof but no certificate.
oxhelper::BCommand Carrying(const oxhelper::CByteArrayWrapper& certificate, const oxhelper::CByteArrayWrapper& proof) {
  oxhelper::BCommand command(1, 15, nullptr);
  if (!certificate.IsEmpty()) command.AddParam(3, certificate);
  if (!proof.IsEmpty()) command.AddParam(8, proof);
  return command;
}

TEST(CommandCertificateVerifierTest, MachineCertificateAndProofAgainstTheCA) {
  const std::wstring kInvalid = L"CommandCertificateVerifier::VerifyMachineCertificate: certificate validation failed ("
                                L"Invalid Certificate No Machine Data)";
  // Cut at the parenthesis because the certificate and the CA are printed after it; the table
  // compares beginnings.
  const std::wstring kNotByCA = L"CommandCertificateVerifier::VerifyMachineCertificate: verification failed (";
  // Four rows end here: an expired proof, a default ptime (Boost's not-a-date-time), the proof of
  // another certificate, and no proof. The expiry is inclusive: 2040-01-01 00:00:00 still passes
  // and one second later fails.
  const std::wstring kProof = L"CommandCertificateVerifier::VerifyMachineCertificate: validity proof verification failed";
  const Party& client = Pki().Client();
  const oxhelper::CByteArrayWrapper certificate = client.data.certificate.Serialize();
  // Signed with the same CA key under another CA certificate ID.
  const auto otherCA = TestPki::Get().MachineCertificate(client.wendrakeId, client.providerIds);
  const auto at = HandshakeTestPki::Time();
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    boost::posix_time::ptime time;
    std::wstring line;  // the last level-300 line, none when empty
  } cases[] = {
      {"client", Carrying(certificate, client.proof), at, L""},
      {"server without provider IDs", Carrying(Pki().Server().data.certificate.Serialize(), Pki().Server().proof), at,
       L""},
      {"proof valid to the second", Carrying(certificate, client.proof),
       boost::posix_time::ptime(boost::gregorian::date(2040, 1, 1)), L""},
      {"no certificate", Carrying({}, client.proof), at, kInvalid},
      {"CA certificate", Carrying(Pki().CA().Serialize(), client.proof), at, kInvalid},
      {"other CA", Carrying(otherCA.certificate.Serialize(), Pki().ValidityProof(otherCA.certificate, "20400101")), at,
       kNotByCA},
      {"proof expired", Carrying(certificate, client.proof),
       boost::posix_time::ptime(boost::gregorian::date(2040, 1, 1), boost::posix_time::seconds(1)), kProof},
      {"no time", Carrying(certificate, client.proof), boost::posix_time::ptime(), kProof},
      {"proof of another certificate", Carrying(certificate, Pki().Server().proof), at, kProof},
      {"no proof", Carrying(certificate, {}), at, kProof},
  };
  auto verifier = CAVerifier();
  for (const Case& c : cases) {
    LogCapture log;
    // The empty line doubles as the expected result: a row without a line must return true and log
    // no error.
    EXPECT_EQ(verifier.VerifyMachineCertificate(c.command, 3, 8, c.time), c.line.empty()) << c.name;
    if (c.line.empty())
      EXPECT_TRUE(Errors(log).empty()) << c.name;
    else
      EXPECT_TRUE(LastError(log).starts_with(c.line)) << c.name << ": " << LastError(log).c_str();
  }
}

// The certificate comes from another CA and the proof is absent. Two lines about the certificate
// and none about the proof show that the verifier stops once the certificate is refused.
TEST(CommandCertificateVerifierTest, TheCertificateChecksSpeakFirst) {
  const auto otherCA = TestPki::Get().MachineCertificate(5, {});
  LogCapture log;
  auto verifier = CAVerifier();
  EXPECT_FALSE(verifier.VerifyMachineCertificate(Carrying(otherCA.certificate.Serialize(), {}), 3, 8,
                                                 HandshakeTestPki::Time()));
  const auto errors = Errors(log);
  // Fatal on a mismatch, because the checks below index both entries.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with(L"CertificateVerifier::Verify: Certificate not signed by expected CA-Certificate"));
  EXPECT_EQ(errors[1], L"CommandCertificateVerifier::VerifyMachineCertificate: verification failed (" +
                           oxencrypt::CertificateMachine(otherCA.certificate).ToString() + L", CA: " +
                           Pki().CA().ToString() + L")");
}

}  // namespace
}  // namespace oxtest::command_certificate_verifier_test

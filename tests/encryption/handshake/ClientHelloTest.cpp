/*
 * Builds signed client hello messages, parses them and spoils them one property at a time to pin
 * down the order of the parser's checks. Parsing goes from the command type to the certificate
 * with its validity proof and then to the signature, and the last error lines show which step
 * refused. Parameter 10 lists the ids covered by the signature in parameter 11, so leaving a
 * present parameter off that list is refused just like changing a signed one. The time is passed
 * in, which keeps the results independent of the clock.
 */
#include "encryption/handshake/ClientHello.h"

#include "encryption/crypto/CryptoHash.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

namespace oxtest::client_hello_test {
namespace {

using namespace oxtest::handshaketest;
using oxencrypt::ClientHello;

// Sets up new verifiers for each call, so no case can influence the next. The default time lies
// within the validity of the test certificates; a case that wants an expired proof passes a later
// one.
std::optional<ClientHello> Parse(const oxhelper::BCommand& command,
                                 boost::posix_time::ptime time = HandshakeTestPki::Time()) {
  auto certificates = CAVerifier();
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  return ClientHello::FromBCommand(command, certificates, signatures, time);
}

// Takes every certificate, so that the signature check sees what a broken
// certificate check would let through.
class AcceptingCertificateVerifier : public oxencrypt::ICommandCertificateVerifier {
 public:
  bool VerifyMachineCertificate(const oxhelper::BCommand&, std::uint8_t, std::uint8_t,
                                const boost::posix_time::ptime&) override {
    return true;
  }
};

// Runs with and without provider ids because the signed list is the same both times: an optional
// parameter stays listed when it is absent, and the parser has to accept that without logging an
// error.
TEST(ClientHelloTest, BuiltMessageCarriesItsFixedListAndParsesBack) {
  const Party& client = Pki().Client();
  for (bool withProviders : {true, false}) {
    auto builder = ClientHelloBuilder();
    // Passing {} leaves parameter 12 out altogether, so parsing yields nullopt and not an empty
    // vector.
    if (!withProviders) builder.SetProviderIDs({});
    const oxhelper::BCommand command = BuildClientHello(builder);
    EXPECT_EQ(command.GetCommandType(), 1);
    EXPECT_EQ(command.GetCommandClass(), 15);
    EXPECT_FALSE(command.HasParam(oxhelper::BCommandParam::CommandId));
    EXPECT_FALSE(command.HasParam(oxhelper::BCommandParam::AnsweredCommandId));
    // Written whole, 12 and 13 included whether or not they are there.
    EXPECT_EQ(Hex(command.GetParamByteArrayWrapper(10)), "0102030405060708090a0c0d");
    // Three 32-bit little-endian numbers, 3, 1 and 2, in the order in which they were set. Parsing
    // has to return that order unsorted.
    EXPECT_EQ(Hex(command.GetParamByteArrayWrapper(5)), "030000000100000002000000");
    EXPECT_EQ(command.HasParam(12), withProviders);
    EXPECT_FALSE(command.HasParam(13));

    LogCapture log;
    const auto hello = Parse(command);
    ASSERT_TRUE(hello) << withProviders;
    EXPECT_TRUE(Errors(log).empty());
    EXPECT_EQ(hello->GetTargetID(), Pki().Server().wendrakeId);
    EXPECT_EQ(hello->GetSenderID(), client.wendrakeId);
    EXPECT_EQ(hello->GetCertificate().GetWendrakeID().first, client.wendrakeId);
    EXPECT_EQ(hello->GetRandom(), Filled(16, 0xA1));
    EXPECT_EQ(hello->GetSupportedCiphers(), (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(hello->GetSupportedHashes(), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(hello->GetProtocolVersion(), 1u);
    EXPECT_EQ(hello->GetCertificateValidity(), client.proof);
    EXPECT_EQ(hello->GetConnectionID(), 0x11223344u);
    // An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key.
    EXPECT_EQ(hello->GetSignature().GetSize(), 256);
    EXPECT_EQ(hello->GetProviderIDs(),
              withProviders ? std::optional<std::vector<std::uint32_t>>({7, 9}) : std::nullopt);
  }
}

// Guards against signer and verifier agreeing on the same wrong serialization. The script gets the
// message in wire form, the ids 10 and 11 of list and signature, and the certificate, and has to
// rebuild the signed bytes on its own.
TEST(ClientHelloTest, SignatureCheckedByAnIndependentImplementation) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  const oxhelper::BCommand command = BuildClientHello();
  const std::string message = WriteTestFile("client_hello", WireOf(command));
  const std::string certificate = WriteTestFile("client_certificate", Pki().Client().data.certificate.Serialize());
  EXPECT_EQ(RunHandshakeCheck("verify " + message + " 10 11 " + certificate), "verified\n");
}

// Each case passes the checks before the one it aims at, so its last error lines prove both the
// refusal and the place where it happened.
TEST(ClientHelloTest, ParserChecksTypeThenCertificateThenSignature) {
  const std::wstring kType = L"ClientHello::FromBCommand: invalid BCommand type ";
  const std::wstring kCertificate = L"ClientHello::VerifyCertificate: certificate validation failed";
  const std::wstring kSignature = L"ClientHello::VerifySignature: signature verification failed";
  const oxhelper::BCommand good = BuildClientHello();

  oxhelper::BCommand otherClass(good);
  otherClass.SetCommandClass(14);
  // A missing class is treated as 0, which differs from 15 and shows up as CC=0 in the log.
  oxhelper::BCommand otherType(good);
  otherType.RemoveParam(oxhelper::BCommandParam::CommandClass);
  oxhelper::BCommand noCertificate(good);
  noCertificate.RemoveParam(3);
  // Parameter 9 is on the signed list, so giving it a new value after signing breaks the
  // signature.
  oxhelper::BCommand tampered(good);
  tampered.AddParamUInt(9, 1);
  // The list written by the builder already names 13. Adding the parameter later therefore turns
  // its signed entry from empty into two bytes, and the signature fails; it is not reported as
  // unlisted.
  oxhelper::BCommand added13(good);
  added13.AddParam(13, Filled(2, 13));
  // Parameter 13 present, the list without it, signed correctly.
  oxencrypt::RandomSource random;
  // The next three messages are signed again with the client's real key over a shortened list.
  // Their signatures are correct, so only the comparison of the list with the parameters can
  // refuse them.
  auto signer = SignerOf(Pki().Client());
  const oxhelper::BCommand unlisted13 =
      oxencrypt::handshakewire::SignMessage(added13, 10, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}, signer, random,
                                            L"Test")
          .value();
  // Lists 13, which is absent, and omits 12, which is present. Only 12 is reported, so listing an
  // absent optional parameter does no harm.
  const oxhelper::BCommand unlisted12 =
      oxencrypt::handshakewire::SignMessage(good, 10, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13}, signer, random, L"Test")
          .value();
  // Omits 4, 12 and 13. The error names 4 and 12 but not 13, because the message does not contain
  // 13.
  const oxhelper::BCommand unlisted4 =
      oxencrypt::handshakewire::SignMessage(good, 10, 11, {1, 2, 3, 5, 6, 7, 8, 9, 10}, signer, random, L"Test")
          .value();

  struct Case {
    const char* name;
    oxhelper::BCommand command;
    // Differs only in the case of the expired proof, where the message itself is unchanged and
    // good.
    boost::posix_time::ptime time;
    std::vector<std::wstring> lastLines;  // the final level-300 lines
  } cases[] = {
      {"other class", otherClass, HandshakeTestPki::Time(), {kType + L"(CC=14 CT=1)"}},
      {"no class", otherType, HandshakeTestPki::Time(), {kType + L"(CC=0 CT=1)"}},
      {"no certificate", noCertificate, HandshakeTestPki::Time(),
       {L"CommandCertificateVerifier::VerifyMachineCertificate: certificate validation failed (Invalid Certificate No "
        L"Machine Data)",
        kCertificate}},
      {"proof expired", good, boost::posix_time::ptime(boost::gregorian::date(2041, 1, 1)),
       {L"CommandCertificateVerifier::VerifyMachineCertificate: validity proof verification failed", kCertificate}},
      {"tampered", tampered, HandshakeTestPki::Time(),
       {L"CommandSignatureVerifier::Verify: signature verification failed", kSignature}},
      {"13 added after signing", added13, HandshakeTestPki::Time(),
       {L"CommandSignatureVerifier::Verify: signature verification failed", kSignature}},
      {"13 present, not listed", unlisted13, HandshakeTestPki::Time(),
       {L"CommandSignatureVerifier::Verify: parameters are missing or not signed: 13,", kSignature}},
      {"12 present, not listed", unlisted12, HandshakeTestPki::Time(),
       {L"CommandSignatureVerifier::Verify: parameters are missing or not signed: 12,", kSignature}},
      {"4 and the present 12 not listed", unlisted4, HandshakeTestPki::Time(),
       {L"CommandSignatureVerifier::Verify: parameters are missing or not signed: 4,12,", kSignature}},
  };
  // Compares the final lines only, so a case may log other errors before them.
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(Parse(c.command, c.time)) << c.name;
    ExpectLastErrors(log, c.lastLines, c.name);
  }
}

// Normally the certificate check stops a message without a certificate. With a verifier that
// accepts everything, the signature step receives the invalid certificate and must itself turn it
// into an empty result and a log line instead of an exception.
TEST(ClientHelloTest, AnInvalidCertificateThatPassedItsCheckStillThrowsNothing) {
  oxhelper::BCommand command = BuildClientHello();
  command.RemoveParam(3);
  AcceptingCertificateVerifier certificates;
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  LogCapture log;
  std::optional<ClientHello> hello;
  ASSERT_NO_THROW(hello = ClientHello::FromBCommand(command, certificates, signatures, HandshakeTestPki::Time()));
  EXPECT_FALSE(hello);
  const auto errors = Errors(log);
  // Must stop the test when there are fewer than two lines, as the unsigned size() - 2 below would
  // otherwise wrap around to a huge index.
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[errors.size() - 2], L"CommandSignatureVerifier::Factory::Create: invalid certificate");
  EXPECT_EQ(errors.back(), L"ClientHello::VerifySignature: invalid certificate (Invalid Certificate No Machine Data)");
}

// Failures to build come back as an empty result with a log line, not as an exception, whether the
// cause is the certificate or the signer.
TEST(ClientHelloTest, BuildFailuresYieldNoMessage) {
  oxencrypt::RandomSource random;
  {
    // An invalid own certificate: remembered by the setter, refused by Build.
    LogCapture log;
    auto builder = ClientHelloBuilder();
    // The setter neither throws nor logs. The error from serializing the certificate is kept and
    // appears when Build is called.
    ASSERT_NO_THROW(builder.SetCertificate(oxencrypt::Certificate(), Pki().Client().proof));
    auto signer = SignerOf(Pki().Client());
    EXPECT_FALSE(builder.Build(signer, random));
    // A single line: Build gives up because of the certificate and adds no signing error.
    EXPECT_EQ(Errors(log), std::vector<std::wstring>{
                               L"ClientHello::Builder::Build: invalid certificate (Certificate::Serialize: !IsValid())"});
    // A valid certificate set afterwards replaces it.
    builder.SetCertificate(Pki().Client().data.certificate, Pki().Client().proof);
    // The same builder works again after a failed Build, since setting a valid certificate also
    // clears the remembered error.
    EXPECT_TRUE(builder.Build(signer, random));
  }
  {
    // A signer without private key.
    LogCapture log;
    // Made from the public key alone, so it lacks what signing needs. Only the start of the
    // message is compared because the exception text follows.
    oxencrypt::SignatureRSA_SHA2_512 publicOnly(Pki().Client().data.certificate.GetPublicKey().first);
    EXPECT_FALSE(ClientHelloBuilder().Build(publicOnly, random));
    EXPECT_TRUE(LastError(log).starts_with(L"ClientHello::Builder::Build: error signing data exception: "));
  }
}

// The transcript takes in the same serialized parameters that the signature covers, not the
// message in wire form. Parameter 11 is not on the list, so the signature stays out of the hash.
TEST(ClientHelloTest, TranscriptFeederHashesTheSignedParameters) {
  const oxhelper::BCommand command = BuildClientHello();
  oxencrypt::CryptoHashSHA2_512 fed;
  ASSERT_TRUE(ClientHello(command).FeedTranscript(fed));
  oxencrypt::CryptoHashSHA2_512 direct;
  // The second argument is the id of the list, which decides what is serialized.
  direct.Update(oxencrypt::SerializeSignedParameters(command, 10));
  EXPECT_EQ(fed.GetHash(), direct.GetHash());
  // The list names 13, which the message lacks: its entry is the id and four zero bytes.
  EXPECT_TRUE(Str(oxencrypt::SerializeSignedParameters(command, 10)).ends_with(std::string("\x0d\0\0\0\0", 5)));
}

}  // namespace
}  // namespace oxtest::client_hello_test

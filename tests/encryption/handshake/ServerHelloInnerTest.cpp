/*
 * Builds the signed message that a ServerHello carries encrypted, parses it back and checks how
 * altered copies are refused. The parser checks in a fixed order: first the command type, then the
 * certificate with its proof of validity, then the signature. Each failing case is made to pass
 * the checks before the one it aims at. The helpers supply a complete builder, so a test changes
 * just the field it is about.
 */
#include "encryption/handshake/ServerHelloInner.h"

#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::server_hello_inner_test {
namespace {

using namespace oxtest::handshaketest;
using oxencrypt::ServerHelloInner;

// The certificate is judged at the fixed time of the test PKI, so the result does not depend on
// the clock of the machine that runs the test.
std::optional<ServerHelloInner> Parse(const oxhelper::BCommand& command) {
  auto certificates = CAVerifier();
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  return ServerHelloInner::FromBCommand(command, certificates, signatures, HandshakeTestPki::Time());
}

TEST(ServerHelloInnerTest, BuiltMessageCarriesItsFixedListAndParsesBack) {
  const Party& server = Pki().Server();
  // Provider IDs are optional, so the message is built once without and once with them.
  for (bool withProviders : {false, true}) {
    auto builder = InnerBuilder(1);
    if (withProviders) builder.SetProviderIDs({4, 0x01020304});
    const oxhelper::BCommand command = BuildInner(builder);
    EXPECT_EQ(command.GetCommandType(), 3);
    EXPECT_EQ(command.GetCommandClass(), 15);
    // The list of signed parameters is the same in both rounds. It leaves out 0a, parameter 10,
    // which holds the signature itself, and it names 0b, parameter 11, even when there are no
    // provider IDs. That is why they cannot be added later without breaking the signature.
    EXPECT_EQ(Hex(command.GetParamByteArrayWrapper(9)), "0102030405060708090b0c0d");
    EXPECT_EQ(command.HasParam(11), withProviders);

    LogCapture log;
    const auto inner = Parse(command);
    ASSERT_TRUE(inner) << withProviders;
    EXPECT_TRUE(Errors(log).empty());
    EXPECT_EQ(inner->GetClientID(), Pki().Client().wendrakeId);
    EXPECT_EQ(inner->GetServerID(), server.wendrakeId);
    EXPECT_EQ(inner->GetCertificate().GetCertificateID(), server.data.certificate.GetCertificateID());
    EXPECT_EQ(inner->GetCipherID(), 1u);
    EXPECT_EQ(inner->GetHashID(), 2u);
    EXPECT_EQ(inner->GetRandom(), Filled(16, 0xB2));
    EXPECT_EQ(inner->GetProtocolVersion(), 1u);
    EXPECT_EQ(inner->GetCertificateValidity(), server.proof);
    EXPECT_EQ(inner->GetSignature().GetSize(), 256);
    // Without parameter 11 the getter returns no value at all, which a caller can tell apart from
    // an empty list.
    EXPECT_EQ(inner->GetProviderIDs(),
              withProviders ? std::optional<std::vector<std::uint32_t>>({4, 0x01020304}) : std::nullopt);
  }
}

TEST(ServerHelloInnerTest, SignatureCheckedByAnIndependentImplementation) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  const std::string message = WriteTestFile("inner", WireOf(BuildInner()));
  const std::string certificate = WriteTestFile("server_certificate", Pki().Server().data.certificate.Serialize());
  // Parameter 9 is the signed list and parameter 10 the signature.
  EXPECT_EQ(RunHandshakeCheck("verify " + message + " 9 10 " + certificate), "verified\n");
}

TEST(ServerHelloInnerTest, ParserFailuresNameTheOuterMessage) {
  const oxhelper::BCommand good = BuildInner();
  oxhelper::BCommand otherType(good);
  // Copies the parameters of the good message into a command of type 1. The command class is left
  // out because the constructor has already set it.
  oxhelper::BCommand retyped(1, 15, nullptr);
  for (const auto& [id, param] : good.GetParams()) {
    if (id != oxhelper::BCommandParam::CommandClass) retyped.AddParamByteArray(id, oxhelper::ByteArrayTuple(param.len, param.data));
  }
  oxhelper::BCommand clientCertificate(good);
  // The certificate becomes the client's while the proof still belongs to the server's. The
  // mismatch is found before the signature is looked at.
  clientCertificate.AddParam(3, Pki().Client().data.certificate.Serialize());
  oxhelper::BCommand tampered(good);
  // Changes the signed cipher choice and keeps the old signature.
  tampered.AddParamUInt(4, 2);
  oxhelper::BCommand added11(good);
  // The good message has no parameter 11, but its signed list names it, so the signature covers
  // its absence too.
  added11.AddParamUInt(11, 5);
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    std::wstring lastLine;
  } cases[] = {
      {"type 1", retyped, L"ServerHelloInner::FromBCommand: invalid BCommand type (CC=15 CT=1)"},
      {"proof of another certificate", clientCertificate, L"ServerHello::VerifyCertificate: certificate validation failed"},
      {"cipher changed", tampered, L"ServerHello::VerifySignature: signature verification failed"},
      {"provider IDs added", added11, L"ServerHello::VerifySignature: signature verification failed"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(Parse(c.command)) << c.name;
    EXPECT_EQ(LastError(log), c.lastLine) << c.name;
  }
}

TEST(ServerHelloInnerTest, AnInvalidOwnCertificateYieldsNoMessage) {
  LogCapture log;
  auto builder = InnerBuilder();
  // Setting an unusable certificate does not throw; the error surfaces in Build.
  ASSERT_NO_THROW(builder.SetCertificate(oxencrypt::CertificateMachine(Pki().CA()), Pki().Server().proof));
  oxencrypt::RandomSource random;
  auto signer = SignerOf(Pki().Server());
  // The exception from serializing the certificate does not leave Build. It ends up as text in the
  // log line, and the caller gets an empty result.
  EXPECT_FALSE(builder.Build(signer, random));
  EXPECT_EQ(Errors(log), std::vector<std::wstring>{L"ServerHelloInner::Builder::Build: invalid certificate "
                                                   L"(Certificate::Serialize: !IsValid())"});
}

}  // namespace
}  // namespace oxtest::server_hello_inner_test

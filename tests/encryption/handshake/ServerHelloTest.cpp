/*
 * Builds the outer server hello around an inner one, opens it with the client's key and checks
 * what happens when the two do not fit together. The outer message shows IDs, connection IDs and
 * the cipher in the clear, while the inner message is encrypted under a key that is itself
 * encrypted for the client. The cipher is thus named twice, and the receiver needs the outer copy
 * to decrypt before it can compare it with the signed inner one. BuildServerHello makes consistent
 * messages, and WithInner makes those the builder would not produce.
 */
#include "encryption/handshake/ServerHello.h"

#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::server_hello_test {
namespace {

using namespace oxtest::handshaketest;
using oxencrypt::ServerHello;

// No cipher is set here: the builder takes it from the inner message, so an OuterBuilder without a
// usable inner one cannot build.
oxencrypt::ServerHello::Builder OuterBuilder(const oxhelper::BCommand& inner) {
  oxencrypt::ServerHello::Builder builder;
  builder.SetTargetID(Pki().Client().wendrakeId)
      .SetSenderID(Pki().Server().wendrakeId)
      .SetInner(inner)
      .SetClientConnectionID(0x11223344)
      .SetServerConnectionID(0x55667788);
  return builder;
}

oxhelper::BCommand BuildServerHello(const oxhelper::BCommand& inner = BuildInner()) {
  oxencrypt::RandomSource random;
  return OuterBuilder(inner).Build(EncryptorFactoryFor(Pki().Client()), random).value();
}

// A ServerHello whose parts 4 and 3 are the command encrypted by hand for the
// recipient with the cipher, which parameter 5 names.
oxhelper::BCommand WithInner(const oxhelper::BCommand& inner, std::uint32_t cipherId, const Party& recipient) {
  oxencrypt::RandomSource random;
  // Encrypting by hand gets round the builder, which would copy the cipher of the inner message to
  // the outside.
  const auto parts = EncryptorFactoryFor(recipient).Create(cipherId)->Encrypt(inner, random).value();
  // Starts from a good message, so the IDs and connection IDs stay valid and just parameters 5, 4
  // and 3 are replaced.
  oxhelper::BCommand command = BuildServerHello();
  command.AddParamUInt(5, cipherId);
  command.AddParam(4, parts.key);
  command.AddParam(3, parts.data);
  return command;
}

// Opens with the client's private key in every case, so a message encrypted for someone else fails
// at decryption. The time is the fixed one of the test PKI.
std::optional<oxencrypt::ServerHelloInner> Decrypt(const oxhelper::BCommand& command) {
  oxencrypt::RandomSource random;
  auto certificates = CAVerifier();
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  return ServerHello(command).DecryptPayload(DecryptorFactoryOf(Pki().Client()), certificates, signatures, random,
                                             HandshakeTestPki::Time());
}

TEST(ServerHelloTest, BuiltMessageCarriesTheInnerMessageEncryptedForTheClient) {
  // Runs through each of the three ciphers, since the cipher decides how the inner message is
  // encrypted.
  for (std::uint32_t cipherId : {1u, 2u, 3u}) {
    const oxhelper::BCommand inner = BuildInner(InnerBuilder(cipherId));
    const oxhelper::BCommand command = BuildServerHello(inner);
    LogCapture log;
    const auto hello = ServerHello::FromBCommand(command);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->GetTargetID(), Pki().Client().wendrakeId);
    EXPECT_EQ(hello->GetSenderID(), Pki().Server().wendrakeId);
    EXPECT_EQ(hello->GetCipherID(), cipherId) << "a copy of the inner choice";
    EXPECT_EQ(hello->GetClientConnectionID(), 0x11223344u);
    EXPECT_EQ(hello->GetServerConnectionID(), 0x55667788u);
    EXPECT_EQ(hello->GetEncryptedKey().GetSize(), 256);
    const auto decrypted = Decrypt(command);
    ASSERT_TRUE(decrypted) << cipherId;
    // The inner message must come back unchanged, because its signature covers its parameters.
    EXPECT_EQ(decrypted->GetCommand(), inner);
    EXPECT_TRUE(Errors(log).empty());
  }
}

TEST(ServerHelloTest, HybridEncryptionOpenedByAnIndependentImplementation) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  const oxhelper::BCommand inner = BuildInner(InnerBuilder(3));
  const std::string message = WriteTestFile("server_hello", WireOf(BuildServerHello(inner)));
  const std::string key = WriteTestFile("client_key", Pki().Client().data.privateKey->ExportKey());
  const std::string out = RunHandshakeCheck("open " + message + " " + key);
  // The script prints two lines, the decrypted key and then the decrypted message, both in hex.
  // Without a newline the output is an error text, which the failure then shows.
  const auto newline = out.find('\n');
  ASSERT_NE(newline, std::string::npos) << out;
  const std::string storedKey = out.substr(0, newline);
  // The stored form of a 32-byte AES key with its secret part: header 8, length 32, flags 2, kind 2.
  EXPECT_EQ(storedKey.size(), 80u) << out;
  // The header is four 16-bit numbers with the low byte first: 0800 is 8, 2000 is 32, and 0200 is
  // 2, twice.
  EXPECT_EQ(storedKey.substr(0, 16), "0800200002000200");
  EXPECT_EQ(out.substr(newline + 1), Hex(WireOf(inner)) + "\n");
}

TEST(ServerHelloTest, DecryptPayloadFailures) {
  const std::wstring kChipher = L"ServerHello::DecryptPayload: invalid encryption chipher ";
  oxhelper::BCommand noCipher = BuildServerHello();
  // A missing parameter 5 reads as cipher 0, which is why the expected lines end in (0).
  noCipher.RemoveParam(5);
  // The inner message names cipher 3; by hand it is encrypted with cipher 1,
  // which the outer message names.
  const oxhelper::BCommand choiceDiffers = WithInner(BuildInner(InnerBuilder(3)), 1, Pki().Client());
  // Well formed, but encrypted for the server's own key, which the client cannot open.
  const oxhelper::BCommand forServer = WithInner(BuildInner(), 3, Pki().Server());
  // Decrypts without trouble and is refused afterwards, since a client hello of type 1 is not the
  // expected inner type 3.
  const oxhelper::BCommand notInner = WithInner(BuildClientHello(), 3, Pki().Client());
  oxhelper::BCommand outerOf7(BuildServerHello());
  // The encrypted parts stay as they were. The unknown cipher 7 stops the work before any
  // decryption.
  outerOf7.AddParamUInt(5, 7);

  struct Case {
    const char* name;
    oxhelper::BCommand command;
    // When a lower layer logs first, its line comes before that of DecryptPayload. A differing
    // cipher choice is found by DecryptPayload itself and gives one line.
    std::vector<std::wstring> lines;  // the last level-300 lines
  } cases[] = {
      {"no parameter 5", noCipher,
       {L"CommandAsymDecryptor::Factory::Create: unsupported encryption type (0)", kChipher + L"(0)"}},
      {"cipher 7", outerOf7, {L"CommandAsymDecryptor::Factory::Create: unsupported encryption type (7)", kChipher + L"(7)"}},
      {"outer and inner choice differ", choiceDiffers,
       {L"ServerHello::DecryptPayload: outer encryption choice differs from inner (1 != 3)"}},
      {"encrypted for another key", forServer,
       {L"ServerHello::DecryptPayload: decryption of payload failed (CC=15 CT=2)"}},
      {"inner of another type", notInner,
       {L"ServerHelloInner::FromBCommand: invalid BCommand type (CC=15 CT=1)",
        L"ServerHello::DecryptPayload: creation of payload failed (CC=15 CT=1)"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(Decrypt(c.command)) << c.name;
    ExpectLastErrors(log, c.lines, c.name);
  }
}

TEST(ServerHelloTest, ParserAndBuilderFailures) {
  oxencrypt::RandomSource random;
  {
    LogCapture log;
    // An inner message has type 3 and is no outer one, even though both belong to class 15.
    EXPECT_FALSE(ServerHello::FromBCommand(BuildInner()));
    EXPECT_EQ(LastError(log), L"ServerHello::FromBCommand: invalid BCommand type (CC=15 CT=3)");
  }
  {
    // Without an inner message there is no cipher to encrypt for.
    LogCapture log;
    oxencrypt::ServerHello::Builder builder;
    // Build reports the failure through an empty result and two log lines, first from the
    // encryptor factory and then from the builder.
    EXPECT_FALSE(builder.SetTargetID(1).Build(EncryptorFactoryFor(Pki().Client()), random));
    EXPECT_EQ(Errors(log), (std::vector<std::wstring>{
                               L"CommandAsymEncryptor::Factory::Create: unsupported encryption type (0)",
                               L"ServerHello::Builder::Build: invalid encryption chipher (0)"}));
  }
  {
    // A key that RSA refuses.
    LogCapture log;
    oxencrypt::CommandAsymEncryptor::Factory notRSA(Pki().SessionKey(), oxencrypt::GetSupportedCiphers());
    EXPECT_FALSE(OuterBuilder(BuildInner()).Build(notRSA, random));
    const auto errors = Errors(log);
    // Both entries are read by index below, so the test must stop here if one is missing.
    ASSERT_EQ(errors.size(), 2u);
    // Compared by its beginning alone, because the rest is the exception's own text.
    EXPECT_TRUE(errors[0].starts_with(L"CommandAsymEncryptor::Encrypt: error encrypting data exception: "));
    EXPECT_EQ(errors[1], L"ServerHello::Builder::Build: encryption of payload failed");
  }
}

}  // namespace
}  // namespace oxtest::server_hello_test

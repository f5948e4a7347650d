/*
 * Builds the server's last handshake message, opens it again as the client would and checks the
 * log lines of the failures. The message has two separately encrypted halves: a signed finish with
 * the transcript digest, encrypted for the client's certificate, and a switch command with the
 * start serial number, encrypted with the session key. The helpers build a good message by default
 * and let a test replace either half, and OpenFinish and OpenSerial then open one half each. Both
 * ends use cipher 2, which has to match for the halves to open.
 */
#include "encryption/handshake/ServerHandshake.h"

#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::server_handshake_test {
namespace {

using namespace oxtest::handshaketest;
using oxencrypt::ServerHandshake;
using oxencrypt::ServerHandshakeFinish;

// The signer can be swapped, which gives a well-formed finish whose signature comes from the wrong
// party.
oxhelper::BCommand ServerFinish(const Party& signer = Pki().Server()) {
  oxencrypt::RandomSource random;
  auto key = SignerOf(signer);
  return ServerHandshakeFinish::Builder().SetTranscriptDigest(Filled(32, 0xD2)).Build(key, random).value();
}

// The server's handshake for the client, its switch of the given content (by
// default the server's start serial 0x01020304).
oxhelper::BCommand ServerHandshakeWith(const oxhelper::BCommand& finish = ServerFinish(),
                                       const std::optional<oxhelper::BCommand>& switchCommand = std::nullopt) {
  // The session cryptor made here and the one in OpenSerial are separate objects that have to use
  // the same key, or the switch would not open.
  oxencrypt::RandomSource random;
  auto session = SessionCryptor(2);
  oxhelper::BCommand command = ServerHandshake::Builder()
                                   .SetClientConnectionID(0x11223344)
                                   .SetStartSerialNumber(0x01020304)
                                   .SetFinish(finish)
                                   .Build(*EncryptorFactoryFor(Pki().Client()).Create(2), session, random)
                                   .value();
  // Parameter 4 is overwritten after the build, encrypted with the same session cryptor. The
  // replaced switch therefore decrypts properly, and what fails afterwards is its content.
  if (switchCommand) command.AddParam(4, session.Encrypt(*switchCommand, random).value());
  return command;
}

// Takes the client's side: decrypts with the client's private key and verifies against the
// server's certificate. The result is empty if either step fails.
std::optional<ServerHandshakeFinish> OpenFinish(const oxhelper::BCommand& command) {
  oxencrypt::RandomSource random;
  return ServerHandshake(command).DecryptPayload(*DecryptorFactoryOf(Pki().Client()).Create(2),
                                                 *SignatureVerifierOf(Pki().Server()), random);
}

std::optional<std::uint32_t> OpenSerial(const oxhelper::BCommand& command) {
  oxencrypt::RandomSource random;
  auto session = SessionCryptor(2);
  return ServerHandshake(command).DecryptStartSerialNumber(session, random);
}

TEST(ServerHandshakeTest, FinishAndSwitchRoundTripInTheServersPlaces) {
  const oxhelper::BCommand finish = ServerFinish();
  // Parameter 2 lists the parameters that the signature covers, here 1 and 2, so the list itself
  // is signed too.
  EXPECT_EQ(Hex(finish.GetParamByteArrayWrapper(2)), "0102");
  const oxhelper::BCommand command = ServerHandshakeWith(finish);
  LogCapture log;
  const auto handshake = ServerHandshake::FromBCommand(command);
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->GetClientConnectionID(), 0x11223344u);
  // Key part 3, data part 2, switch 4.
  EXPECT_EQ(handshake->GetEncryptedKey().GetSize(), 256);
  oxencrypt::RandomSource random;
  // Opened directly with the session cryptor, parameter 4 holds a command of type 9, the server's
  // switch.
  EXPECT_EQ(SessionCryptor(2).Decrypt(command, 4, random)->GetCommandType(), 9);
  const auto opened = OpenFinish(command);
  ASSERT_TRUE(opened);
  // The finish comes back as a whole, signature included, and not just its digest.
  EXPECT_EQ(opened->GetCommand(), finish);
  EXPECT_EQ(opened->GetTranscriptDigest(), Filled(32, 0xD2));
  EXPECT_EQ(OpenSerial(command), 0x01020304u);
  EXPECT_TRUE(Errors(log).empty());
}

TEST(ServerHandshakeTest, FinishSignatureCheckedByAnIndependentImplementation) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  // The finish is checked on its own, outside the encrypted message. In the call below, 2 is the
  // parameter with the signed list and 3 the one with the signature.
  const std::string message = WriteTestFile("finish", WireOf(ServerFinish()));
  const std::string certificate = WriteTestFile("server_certificate", Pki().Server().data.certificate.Serialize());
  EXPECT_EQ(RunHandshakeCheck("verify " + message + " 2 3 " + certificate), "verified\n");
}

TEST(ServerHandshakeTest, FailuresWithTheServersTexts) {
  // Type 6 instead of the server's 9, so the switch decrypts and is then refused for its type.
  oxhelper::BCommand clientSwitch(6, 15, nullptr);
  clientSwitch.AddParamUInt(1, 1);
  // The type is right here, but the serial number is written as two bytes, which counts as a
  // missing parameter.
  oxhelper::BCommand shortSerial(9, 15, nullptr);
  shortSerial.AddParamUInt16(1, 1);
  // Parameter 3 is the encrypted key of the finish and parameter 4 the switch, so each removal
  // breaks one half and leaves the other in place.
  oxhelper::BCommand noFinish = ServerHandshakeWith();
  noFinish.RemoveParam(3);
  oxhelper::BCommand noSwitch = ServerHandshakeWith();
  noSwitch.RemoveParam(4);
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    bool serial;                      // DecryptStartSerialNumber, else DecryptPayload
    // Given in the order they are logged, the inner cause first and the message that gave up last.
    std::vector<std::wstring> lines;  // the last level-300 lines
  } cases[] = {
      {"switch of type 6", ServerHandshakeWith(ServerFinish(), clientSwitch), true,
       {L"ServerHandshakeFinish::DecryptStartSerialNumber: invalid switch BCommand type (CC=15 CT=6)"}},
      {"2-byte serial number", ServerHandshakeWith(ServerFinish(), shortSerial), true,
       {L"ServerHandshakeFinish::DecryptStartSerialNumber: serial number parameter missing (CC=15 CT=9)"}},
      {"no switch", noSwitch, true,
       {L"ServerHandshake::DecryptStartSerialNumber: decryption of payload failed (CC=15 CT=7)"}},
      {"no key part", noFinish, false,
       {L"CommandAsymDecryptor::Decrypt: empty decryption key parameter",
        L"ServerHandshake::DecryptPayload: decryption of payload failed (CC=15 CT=7)"}},
      {"signed by the client", ServerHandshakeWith(ServerFinish(Pki().Client())), false,
       {L"ServerHandshakeFinish::VerifySignature: signature verification failed",
        L"serverHandshakeFinish::DecryptPayload: creation of payload failed (CC=15 CT=8)"}},
      {"client's finish inside", ServerHandshakeWith(oxhelper::BCommand(5, 15, nullptr)), false,
       {L"ServerHandshakeFinish::FromBCommand: invalid finish BCommand type (CC=15 CT=5)",
        L"serverHandshakeFinish::DecryptPayload: creation of payload failed (CC=15 CT=5)"}},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    EXPECT_FALSE(c.serial ? OpenSerial(c.command).has_value() : OpenFinish(c.command).has_value()) << c.name;
    ExpectLastErrors(log, c.lines, c.name);
  }
  LogCapture log;
  // The finish has type 8, while the outer parser accepts type 7.
  EXPECT_FALSE(ServerHandshake::FromBCommand(ServerFinish()));
  EXPECT_EQ(LastError(log), L"ServerHandshake::FromBCommand: invalid BCommand type (CC=15 CT=8)");
}

TEST(ServerHandshakeTest, BuildFailsWithItsOwnLine) {
  oxencrypt::RandomSource random;
  // A private key from a certificate in place of the session key: the finish can still be
  // encrypted for the client, but the switch cannot, and Build returns nothing.
  oxencrypt::CommandSymCryptor notAES(Pki().Client().data.privateKey, CipherFactoryOf(2));
  LogCapture log;
  EXPECT_FALSE(ServerHandshake::Builder()
                   .SetFinish(ServerFinish())
                   .Build(*EncryptorFactoryFor(Pki().Client()).Create(2), notAES, random));
  EXPECT_EQ(LastError(log), L"ServerHandshake::Builder::Build: encryption of payload failed");
}

}  // namespace
}  // namespace oxtest::server_handshake_test

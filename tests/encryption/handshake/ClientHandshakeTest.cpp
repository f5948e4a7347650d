/*
 * Builds client handshake messages around a signed finish, opens them again and checks the errors
 * logged when a step fails. The finish is encrypted for the server's key pair and lands in
 * parameters 3 and 4, while the start serial number travels in parameter 2 under a session key.
 * The two halves are opened independently, so a test can damage one and leave the other readable.
 * Both directions must use the same session key and pass the same number to the cipher factories.
 */
#include "encryption/handshake/ClientHandshake.h"

#include "encryption/crypto/CryptoHash.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::client_handshake_test {
namespace {

using namespace oxtest::handshaketest;
using oxencrypt::ClientHandshake;
using oxencrypt::ClientHandshakeFinish;

// The digest and the secret are fixed patterns, so a test can recognise them after decryption. A
// signer other than the client gives a finish that is well formed but must fail verification.
// value() throws if the build failed, so no test goes on with an empty message.
oxhelper::BCommand BuildFinish(const Party& signer = Pki().Client()) {
  oxencrypt::RandomSource random;
  auto key = SignerOf(signer);
  return ClientHandshakeFinish::Builder()
      .SetTranscriptDigest(Filled(64, 0xD1))
      .SetPreMasterSecret(Filled(32, 0x5C))
      .Build(key, random)
      .value();
}

// Takes any command as the finish without checking its type here, which lets tests wrap a wrong
// one in a correctly encrypted message.
oxhelper::BCommand BuildHandshake(const oxhelper::BCommand& finish = BuildFinish()) {
  oxencrypt::RandomSource random;
  auto session = SessionCryptor(3);
  // The encryptor from Create(3) is a temporary. It lives until the end of this full expression
  // and therefore outlasts Build.
  return ClientHandshake::Builder()
      .SetServerConnectionID(0x55667788)
      .SetStartSerialNumber(0xDEADBEEF)
      .SetFinish(finish)
      .Build(*EncryptorFactoryFor(Pki().Server()).Create(3), session, random)
      .value();
}

// Opens the payload with the server's private key but checks the finish against the client's
// certificate, so a finish signed by anyone else is refused after a successful decryption.
std::optional<ClientHandshakeFinish> DecryptPayload(const oxhelper::BCommand& command) {
  oxencrypt::RandomSource random;
  return ClientHandshake(command).DecryptPayload(*DecryptorFactoryOf(Pki().Server()).Create(3),
                                                 *SignatureVerifierOf(Pki().Client()), random);
}

// Needs only the session key. Neither the server's private key nor the finish takes part.
std::optional<std::uint32_t> DecryptSerial(const oxhelper::BCommand& command) {
  oxencrypt::RandomSource random;
  auto session = SessionCryptor(3);
  return ClientHandshake(command).DecryptStartSerialNumber(session, random);
}

// The message with parameter 2 replaced by the command under the session key.
oxhelper::BCommand WithSwitch(const oxhelper::BCommand& switchCommand) {
  oxencrypt::RandomSource random;
  oxhelper::BCommand command = BuildHandshake();
  // Encrypting with the right session key lets decryption succeed, so a refusal must come from the
  // content of the switch.
  command.AddParam(2, SessionCryptor(3).Encrypt(switchCommand, random).value());
  return command;
}

TEST(ClientHandshakeTest, FinishAndSwitchRoundTrip) {
  const oxhelper::BCommand finish = BuildFinish();
  // The list names the signed parameters and includes its own id 3. The signature in parameter 4
  // cannot cover itself and is left out.
  EXPECT_EQ(Hex(finish.GetParamByteArrayWrapper(3)), "010203");
  const oxhelper::BCommand command = BuildHandshake(finish);
  EXPECT_EQ(command.GetCommandType(), 4);
  EXPECT_EQ(command.GetCommandClass(), 15);
  EXPECT_FALSE(command.HasParam(5));

  LogCapture log;
  const auto handshake = ClientHandshake::FromBCommand(command);
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->GetServerConnectionID(), 0x55667788u);
  // An RSA result is as long as the modulus: 256 bytes for a 2048-bit key.
  EXPECT_EQ(handshake->GetEncryptedKey().GetSize(), 256);
  const auto decrypted = DecryptPayload(command);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(decrypted->GetCommand(), finish);
  EXPECT_EQ(decrypted->GetTranscriptDigest(), Filled(64, 0xD1));
  EXPECT_EQ(decrypted->GetPreMasterSecret(), Filled(32, 0x5C));
  EXPECT_EQ(DecryptSerial(command), 0xDEADBEEFu);
  EXPECT_TRUE(Errors(log).empty());
  // Key part 4, data part 3, switch 2: the switch opens under the session key as type 6.
  oxencrypt::RandomSource random;
  EXPECT_EQ(SessionCryptor(3).Decrypt(command, 2, random)->GetCommandType(), 6);
}

// A round trip would also pass if signing and verifying shared the same mistake. The script
// receives only the message, the ids 3 and 4 of list and signature, and the certificate.
TEST(ClientHandshakeTest, FinishSignatureCheckedByAnIndependentImplementation) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  const std::string message = WriteTestFile("finish", WireOf(BuildFinish()));
  const std::string certificate = WriteTestFile("client_certificate", Pki().Client().data.certificate.Serialize());
  EXPECT_EQ(RunHandshakeCheck("verify " + message + " 3 4 " + certificate), "verified\n");
}

TEST(ClientHandshakeTest, TranscriptFeederAddsTheRawEncryptedParts) {
  const oxhelper::BCommand command = BuildHandshake();
  oxencrypt::CryptoHashSHA2_512 fed;
  ClientHandshake(command).FeedTranscript(fed);
  oxencrypt::CryptoHashSHA2_512 direct;
  // The parts go in as ciphertext, in ascending order and with nothing between them. Feeding them
  // as 4, 3, 2 gives another hash, so both sides must keep this order.
  for (std::uint8_t id : {2, 3, 4}) direct.Update(command.GetParamByteArrayWrapper(id));
  EXPECT_EQ(fed.GetHash(), direct.GetHash());
  oxencrypt::CryptoHashSHA2_512 otherOrder;
  for (std::uint8_t id : {4, 3, 2}) otherOrder.Update(command.GetParamByteArrayWrapper(id));
  EXPECT_FALSE(fed.GetHash() == otherOrder.GetHash());
}

// The checks run in the order decryption, type and class, serial number. An error about the
// content of the switch shows the inner command's type, while a failed decryption shows the outer
// type 4.
TEST(ClientHandshakeTest, StartSerialNumberFailures) {
  const std::wstring kType = L"ClientHandshakeFinish::DecryptStartSerialNumber: invalid switch BCommand type ";
  const std::wstring kMissing = L"ClientHandshakeFinish::DecryptStartSerialNumber: serial number parameter missing ";
  // Carries a valid serial number, so only its type 9 can be the reason for the refusal.
  oxhelper::BCommand serverSwitch(9, 15, nullptr);
  serverSwitch.AddParamUInt(1, 1);
  oxhelper::BCommand classless(6, 0, nullptr);
  classless.AddParamUInt(1, 1);
  // A 2-byte value is not widened to the expected size but reported as missing.
  oxhelper::BCommand shortSerial(6, 15, nullptr);
  shortSerial.AddParamUInt16(1, 1);
  oxhelper::BCommand noSwitch = BuildHandshake();
  noSwitch.RemoveParam(2);
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"switch of type 9", WithSwitch(serverSwitch), {kType + L"(CC=15 CT=9)"}},
      {"switch without class", WithSwitch(classless), {kType + L"(CC=0 CT=6)"}},
      {"2-byte serial number", WithSwitch(shortSerial), {kMissing + L"(CC=15 CT=6)"}},
      {"no serial number", WithSwitch(oxhelper::BCommand(6, 15, nullptr)), {kMissing + L"(CC=15 CT=6)"}},
      {"no switch", noSwitch,
       {L"CommandSymCryptor::Decrypt: empty encrypted data parameter",
        L"ClientHandshake::DecryptStartSerialNumber: decryption of payload failed (CC=15 CT=4)"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(DecryptSerial(c.command)) << c.name;
    // Compares the whole list of errors, so an additional line fails the test as well.
    EXPECT_EQ(Errors(log), c.lines) << c.name;
  }
}

TEST(ClientHandshakeTest, PayloadFailures) {
  // Ends in an open "CT=" because each case appends the type of its own finish, such as "5)".
  const std::wstring kCreation = L"ClientHandshake::DecryptPayload: creation of payload failed (CC=15 CT=";
  oxhelper::BCommand swappedParts = BuildHandshake();
  // Parameter 4 still holds the key of the first message. Data taken from a second message does
  // not open with it, even though both were built from the same contents.
  swappedParts.AddParam(3, BuildHandshake().GetParamByteArrayWrapper(3));
  // Has no signature either, but the type check comes first and gives the error.
  oxhelper::BCommand serverFinish(8, 15, nullptr);
  serverFinish.AddParam(1, Filled(64, 1));
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    std::vector<std::wstring> lines;  // the last level-300 lines
  } cases[] = {
      {"signed by the server", BuildHandshake(BuildFinish(Pki().Server())),
       {L"CommandSignatureVerifier::Verify: signature verification failed",
        L"ClientHandshakeFinish::VerifySignature: signature verification failed", kCreation + L"5)"}},
      {"finish of type 8", BuildHandshake(serverFinish),
       {L"ClientHandshakeFinish::FromBCommand: invalid finish BCommand type (CC=15 CT=8)", kCreation + L"8)"}},
      {"data of another message", swappedParts,
       {L"ClientHandshake::DecryptPayload: decryption of payload failed (CC=15 CT=4)"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(DecryptPayload(c.command)) << c.name;
    ExpectLastErrors(log, c.lines, c.name);
  }
  LogCapture log;
  EXPECT_FALSE(ClientHandshake::FromBCommand(BuildFinish()));
  EXPECT_EQ(LastError(log), L"ClientHandshake::FromBCommand: invalid BCommand type (CC=15 CT=5)");
}

// Each case pairs one good encryptor with one that holds the wrong kind of key. Whichever half
// fails, Build must return nothing and log just two lines, the cause and its own message.
TEST(ClientHandshakeTest, BuildFailsWhenEitherEncryptionFails) {
  oxencrypt::RandomSource random;
  auto session = SessionCryptor(3);
  // An RSA private key where a session key is needed; the next object has it the other way round.
  oxencrypt::CommandSymCryptor notAES(Pki().Server().data.privateKey, CipherFactoryOf(3));
  oxencrypt::CommandAsymEncryptor notRSA(Pki().SessionKey(), CipherFactoryOf(3));
  const auto toServer = EncryptorFactoryFor(Pki().Server()).Create(3);
  struct Case {
    const char* name;
    oxencrypt::ICommandAsymEncryptor& asymmetric;
    oxencrypt::ICommandSymEncryptor& symmetric;
    // Only the beginning of the line, as the exception text follows it.
    std::wstring first;
  } cases[] = {
      {"symmetric", *toServer, notAES, L"CommandSymCryptor::Encrypt: error encrypting data exception: "},
      {"asymmetric", notRSA, session, L"CommandAsymEncryptor::Encrypt: error encrypting data exception: "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(ClientHandshake::Builder().SetFinish(BuildFinish()).Build(c.asymmetric, c.symmetric, random)) << c.name;
    const auto errors = Errors(log);
    ASSERT_EQ(errors.size(), 2u) << c.name;
    EXPECT_TRUE(errors[0].starts_with(c.first)) << c.name;
    EXPECT_EQ(errors[1], L"ClientHandshake::Builder::Build: encryption of payload failed") << c.name;
  }
}

}  // namespace
}  // namespace oxtest::client_handshake_test

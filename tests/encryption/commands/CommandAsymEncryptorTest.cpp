/*
 * Encrypts a command for one recipient and decrypts it again: a fresh symmetric key encrypts the
 * serialized command, and the recipient's RSA key encrypts that symmetric key. The two parts
 * travel as separate parameters of a carrier message, and the decryptor is told which parameter
 * holds which. Bad input on either side must give an empty result and exactly one error line, so
 * the failure tests damage one stage at a time and compare that line. A missing key or cipher
 * source, in contrast, ends the process.
 */
#include "encryption/commands/CommandAsymEncryptor.h"

#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/crypto/CipherRSA.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::command_asym_encryptor_test {
namespace {

using namespace oxtest::handshaketest;

// Gives the same content on every call, so a decrypted command can be compared with a newly made
// one.
oxhelper::BCommand SampleCommand() {
  oxhelper::BCommand command(5, 15, nullptr);
  command.AddParam(1, Filled(64, 0x33));
  command.AddParamUInt(2, 77);
  return command;
}

// The key part and data part as the encryptor makes them, but over any
// plaintext, so that a test can hand the decryptor what no encryptor makes.
oxhelper::BCommand HandEncrypted(std::uint32_t cipherId, const oxhelper::CByteArrayWrapper& plaintext,
                                 const Party& recipient) {
  oxencrypt::RandomSource random;
  const auto factory = CipherFactoryOf(cipherId);
  const std::shared_ptr<const oxencrypt::CryptoKey> key = factory->GenerateKey(random);
  oxencrypt::CipherRSA wrapper(recipient.data.certificate.GetPublicKey().first);
  oxhelper::BCommand message(2, 15, nullptr);
  // The key part goes in as 4 and the data part as 3, the IDs that the failure tests pass to
  // `Decrypt`.
  message.AddParam(4, wrapper.Encrypt(key->ExportKey(), random));
  // The plaintext is encrypted as it comes, without being built from a command, which is how bytes
  // that form no command reach the decryptor.
  message.AddParam(3, factory->CreateCipher(key)->Encrypt(plaintext, random));
  return message;
}

oxhelper::BCommand Encrypted(std::uint32_t cipherId, const oxhelper::BCommand& command, const Party& recipient) {
  oxencrypt::RandomSource random;
  const auto encrypted = EncryptorFactoryFor(recipient).Create(cipherId)->Encrypt(command, random).value();
  oxhelper::BCommand message(2, 15, nullptr);
  message.AddParam(4, encrypted.key);
  message.AddParam(3, encrypted.data);
  return message;
}

TEST(CommandAsymEncryptorTest, EveryCipherRoundTripsThroughTheRecipientsKey) {
  oxencrypt::RandomSource random;
  for (std::uint32_t cipherId : {1u, 2u, 3u}) {
    LogCapture log;
    const auto encryptor = EncryptorFactoryFor(Pki().Server()).Create(cipherId);
    ASSERT_TRUE(encryptor) << cipherId;
    const auto first = encryptor->Encrypt(SampleCommand(), random).value();
    const auto second = encryptor->Encrypt(SampleCommand(), random).value();
    EXPECT_EQ(first.key.GetSize(), 256) << "one RSA block over the 2048-bit key";
    EXPECT_FALSE(first.key == second.key) << "a fresh symmetric key per command";
    EXPECT_FALSE(first.data == second.data);

    oxhelper::BCommand message(2, 15, nullptr);
    // Uses 7 and 8 where the helpers use 4 and 3, so the decryptor has to go by the IDs it is
    // given and cannot rely on fixed ones.
    message.AddParam(7, first.key);
    message.AddParam(8, first.data);
    const auto decrypted = DecryptorFactoryOf(Pki().Server()).Create(cipherId)->Decrypt(message, 7, 8, random);
    ASSERT_TRUE(decrypted) << cipherId;
    EXPECT_EQ(*decrypted, SampleCommand());
    EXPECT_TRUE(Errors(log).empty());
  }
}

TEST(CommandAsymEncryptorTest, FactoriesRefuseCiphersTheRegistryDoesNotSupport) {
  // The supported IDs are 1 to 3, so 0 and 4 are the neighbours on either side; the last value is
  // the largest 32-bit one and has to appear in the line as 4294967295, not as a negative number.
  for (std::uint32_t cipherId : {0u, 4u, 0xFFFFFFFFu}) {
    LogCapture log;
    EXPECT_FALSE(EncryptorFactoryFor(Pki().Server()).Create(cipherId));
    EXPECT_FALSE(DecryptorFactoryOf(Pki().Server()).Create(cipherId));
    const std::wstring id = std::to_wstring(cipherId);
    // Comparing the whole list fixes the number of lines and their order: one from each factory,
    // the encryptor's first.
    EXPECT_EQ(Errors(log), (std::vector<std::wstring>{
                               L"CommandAsymEncryptor::Factory::Create: unsupported encryption type (" + id + L")",
                               L"CommandAsymDecryptor::Factory::Create: unsupported encryption type (" + id + L")"}));
  }
}

// The expected line shows how far decryption got: missing or empty parts are found first, then
// errors in either cipher or in the key, and last a plaintext that is not exactly one command.
TEST(CommandAsymEncryptorTest, DecryptionFailuresEndInOneLineAndNoCommand) {
  const std::wstring kEmptyKey = L"CommandAsymDecryptor::Decrypt: empty decryption key parameter";
  const std::wstring kEmptyData = L"CommandAsymDecryptor::Decrypt: empty encrypted data parameter";
  const std::wstring kDecryptFailed = L"CommandAsymDecryptor::Decrypt: error decrypting data exception: ";
  const std::wstring kNoCommand = L"CommandAsymDecryptor::Decrypt: deserialization of decrypted BCommand failed";
  const Party& server = Pki().Server();
  const oxhelper::CByteArrayWrapper wire = WireOf(SampleCommand());

  oxhelper::BCommand noKey = Encrypted(3, SampleCommand(), server);
  noKey.RemoveParam(4);
  oxhelper::BCommand emptyKey = Encrypted(3, SampleCommand(), server);
  emptyKey.RemoveParam(4);
  emptyKey.AddEmptyParam(4);
  oxhelper::BCommand emptyData = Encrypted(3, SampleCommand(), server);
  emptyData.RemoveParam(3);
  emptyData.AddEmptyParam(3);
  oxhelper::BCommand tampered = Encrypted(1, SampleCommand(), server);
  std::string data = Str(tampered.GetParamByteArrayWrapper(3));
  // Flips a single bit in the middle of the data. With cipher 1 this has to be noticed while
  // decrypting, before any attempt to read a command.
  data[data.size() / 2] ^= 1;
  tampered.RemoveParam(3);
  tampered.AddParam(3, Bytes(data));
  oxhelper::BCommand keyNotStored = HandEncrypted(3, wire, server);
  oxencrypt::RandomSource random;
  keyNotStored.RemoveParam(4);
  // The 40 bytes are properly encrypted for the server, so the RSA step succeeds and the failure
  // comes from reading them as a stored key.
  keyNotStored.AddParam(4, oxencrypt::CipherRSA(server.data.certificate.GetPublicKey().first)
                               .Encrypt(Filled(40, 0x08), random));

  // In the last two cases both ciphers succeed and only the plaintext is wrong: a complete command
  // with one zero byte after it, so leftovers are not ignored, and a lone byte 5.
  struct Case {
    const char* name;
    oxhelper::BCommand message;
    std::uint32_t decryptorCipher;
    std::wstring line;  // the one level-300 line, or its beginning when it names an exception
  } cases[] = {
      {"no key part", noKey, 3, kEmptyKey},
      {"empty key part", emptyKey, 3, kEmptyKey},
      {"empty data part", emptyData, 3, kEmptyData},
      {"data of cipher 3, decryptor of cipher 1", Encrypted(3, SampleCommand(), server), 1, kDecryptFailed},
      {"encrypted for another key", Encrypted(3, SampleCommand(), Pki().Client()), 3, kDecryptFailed},
      {"tampered data", tampered, 1, kDecryptFailed},
      {"key part that is no stored key", keyNotStored, 3, kDecryptFailed},
      {"one byte after the command", HandEncrypted(2, wire + Filled(1, 0).ToByteArrayTuple(), server), 2, kNoCommand},
      {"no command at all", HandEncrypted(3, Filled(1, 5), server), 3, kNoCommand},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(DecryptorFactoryOf(server).Create(c.decryptorCipher)->Decrypt(c.message, 4, 3, random)) << c.name;
    ExpectOnlyError(log, c.line, c.name);
  }
}

TEST(CommandAsymEncryptorTest, EncryptionFailuresEndInOneLineAndNothing) {
  oxencrypt::RandomSource random;
  oxhelper::BCommand tooManyParameters(1, 15, nullptr);
  // Fills every ID from 0 to 255 once. The counter is an `int` because an 8-bit one would wrap
  // from 255 to 0 and the loop would never end.
  for (int id = 0; id < 256; ++id) tooManyParameters.AddParamByte(static_cast<std::uint8_t>(id), 1);
  // An AES key where the peer's RSA key belongs.
  oxencrypt::CommandAsymEncryptor notRSA(Pki().SessionKey(), CipherFactoryOf(3));
  const auto encryptor = EncryptorFactoryFor(Pki().Server()).Create(3);
  // Holds the encryptor by reference, so both encryptors have to be declared before the table and
  // outlive it.
  struct Case {
    const char* name;
    oxencrypt::ICommandAsymEncryptor& encryptor;
    oxhelper::BCommand command;
  } cases[] = {
      {"too many parameters", *encryptor, tooManyParameters},
      {"no RSA key", notRSA, SampleCommand()},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Neither a command that cannot be serialized nor an unsuitable key may let an exception out
    // of `Encrypt`.
    EXPECT_FALSE(c.encryptor.Encrypt(c.command, random)) << c.name;
    ExpectOnlyError(log, L"CommandAsymEncryptor::Encrypt: error encrypting data exception: ", c.name);
  }
}

TEST(CommandAsymEncryptorTest, CryptersWithoutKeyOrCipherSourceAreProgrammingErrors) {
  // In this style each death check starts the test binary anew and runs this test up to the
  // checked statement, instead of only forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto key = Pki().Server().data.privateKey;
  const auto ciphers = oxencrypt::GetSupportedCiphers();
  // The text is searched for in what the dying process writes to stderr. It is the same whether
  // the key or the cipher source is null, so the checks do not tell the two apart.
  EXPECT_DEATH(oxencrypt::CommandAsymEncryptor::Factory(nullptr, ciphers), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandAsymEncryptor::Factory(key, nullptr), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandAsymEncryptor(key, nullptr), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandAsymDecryptor::Factory(nullptr, ciphers), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandAsymDecryptor(nullptr, CipherFactoryOf(1)), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandSymCryptor(nullptr, CipherFactoryOf(1)), "needs a key");
  EXPECT_DEATH(oxencrypt::CommandSymCryptor(Pki().SessionKey(), nullptr), "needs a key");
}

}  // namespace
}  // namespace oxtest::command_asym_encryptor_test

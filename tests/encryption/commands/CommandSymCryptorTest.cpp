/*
 * Turns whole commands into one encrypted byte block and back, under three session ciphers. The
 * round trip checks the layout of the block and that a second cryptor with the same key can open
 * it. The failure tests damage the block, the key or the plaintext and expect the same outcome
 * each time: no result, no exception, and a single log line that tells at which stage it went
 * wrong.
 */
#include "encryption/commands/CommandSymCryptor.h"

#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::command_sym_cryptor_test {
namespace {

using namespace oxtest::handshaketest;

oxhelper::BCommand Switch(std::uint32_t serialNumber) {
  oxhelper::BCommand command(6, 15, nullptr);
  command.AddParamUInt(1, serialNumber);
  return command;
}

// Empty bytes leave parameter 2 out. A parameter that is present with zero length has to be built
// by hand, as emptyParameter is below.
oxhelper::BCommand Carrying(const oxhelper::CByteArrayWrapper& bytes) {
  oxhelper::BCommand command(4, 15, nullptr);
  if (!bytes.IsEmpty()) command.AddParam(2, bytes);
  return command;
}

TEST(CommandSymCryptorTest, EveryCipherRoundTripsWithAFreshNonce) {
  oxencrypt::RandomSource random;
  // Nonce sizes: EAX 16, CCM 13, GCM 12; then the ciphertext and a 16-byte tag.
  const std::pair<std::uint32_t, int> ciphers[] = {{1, 16}, {2, 13}, {3, 12}};
  for (const auto& [cipherId, nonceSize] : ciphers) {
    auto cryptor = SessionCryptor(cipherId);
    const oxhelper::CByteArrayWrapper plain = WireOf(Switch(0xDEADBEEF));
    // The same command is encrypted twice by the same cryptor, so the difference expected between
    // the two blocks can come only from the nonce.
    const auto first = cryptor.Encrypt(Switch(0xDEADBEEF), random).value();
    const auto second = cryptor.Encrypt(Switch(0xDEADBEEF), random).value();
    // Four bytes of nonce length, the nonce, the ciphertext, which is as long as the plaintext,
    // and the tag: for GCM 4 + 12 + plain + 16.
    EXPECT_EQ(first.GetSize(), 4 + nonceSize + plain.GetSize() + 16) << cipherId;
    // The nonce length is stored least significant byte first, so 16 reads "10000000" in hex.
    EXPECT_EQ(Hex(first).substr(0, 8), ToHex(std::string(1, static_cast<char>(nonceSize))) + "000000") << cipherId;
    EXPECT_FALSE(first == second) << cipherId;
    // A second cryptor over the same key and cipher opens it: nothing is kept
    // between the calls but the cipher.
    auto other = SessionCryptor(cipherId);
    EXPECT_EQ(other.Decrypt(Carrying(first), 2, random), Switch(0xDEADBEEF)) << cipherId;
    EXPECT_EQ(other.Decrypt(Carrying(second), 2, random), Switch(0xDEADBEEF)) << cipherId;
  }
}

TEST(CommandSymCryptorTest, DecryptionFailuresEndInOneLineAndNoCommand) {
  const std::wstring kEmpty = L"CommandSymCryptor::Decrypt: empty encrypted data parameter";
  const std::wstring kDecryptFailed = L"CommandSymCryptor::Decrypt: error decrypting data exception: ";
  const std::wstring kNoCommand = L"CommandSymCryptor::Decrypt: deserialization of decrypted BCommand failed";
  oxencrypt::RandomSource random;
  auto gcm = SessionCryptor(3);
  auto eax = SessionCryptor(1);
  // Works below the cryptor, with the same key and cipher, to seal plaintexts that are not
  // commands. Such blocks decrypt correctly and so reach the deserialization, which the damaged
  // ones do not.
  const auto gcmCipher = CipherFactoryOf(3)->CreateCipher(Pki().SessionKey());
  const oxhelper::CByteArrayWrapper sealed = gcm.Encrypt(Switch(1), random).value();
  oxencrypt::CommandSymCryptor otherKey(std::make_shared<oxencrypt::CryptoKeyAES>(false, random), CipherFactoryOf(3));
  oxhelper::BCommand emptyParameter(4, 15, nullptr);
  emptyParameter.AddEmptyParam(2);

  // "cut short" keeps 3 bytes, fewer than the 4 of the length field. "ff000000aabb" announces a
  // nonce of 255 bytes where only 2 follow. One extra zero byte after a complete command is enough
  // for kNoCommand, so the whole plaintext must be used up.
  struct Case {
    const char* name;
    // A reference, so the cryptors above have to outlive the table.
    oxencrypt::ICommandSymDecryptor& decryptor;
    oxhelper::BCommand message;
    std::wstring line;  // the one level-300 line, or its beginning when it names an exception
  } cases[] = {
      {"no parameter", gcm, Carrying({}), kEmpty},
      {"zero-length parameter", gcm, emptyParameter, kEmpty},
      {"other key", otherKey, Carrying(sealed), kDecryptFailed},
      {"other cipher", eax, Carrying(sealed), kDecryptFailed},
      {"cut short", gcm, Carrying(Bytes(Str(sealed).substr(0, 3))), kDecryptFailed},
      {"nonce length past the end", gcm, Carrying(HexBytes("ff000000aabb")), kDecryptFailed},
      {"one byte after the command",
       gcm, Carrying(gcmCipher->Encrypt(WireOf(Switch(1)) + Filled(1, 0).ToByteArrayTuple(), random)), kNoCommand},
      {"no command", gcm, Carrying(gcmCipher->Encrypt(Filled(3, 0xFF), random)), kNoCommand},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(c.decryptor.Decrypt(c.message, 2, random)) << c.name;
    ExpectOnlyError(log, c.line, c.name);
  }
}

TEST(CommandSymCryptorTest, EncryptionFailuresEndInOneLineAndNothing) {
  oxencrypt::RandomSource random;
  oxhelper::BCommand tooManyParameters(1, 15, nullptr);
  // Gives the command 256 parameters, one for each possible ID. The counter is an int because a
  // uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int id = 0; id < 256; ++id) tooManyParameters.AddParamByte(static_cast<std::uint8_t>(id), 1);
  // An RSA key where the session key belongs: the factory's cipher refuses it.
  oxencrypt::CommandSymCryptor notAES(Pki().Server().data.privateKey, CipherFactoryOf(3));
  auto gcm = SessionCryptor(3);
  struct Case {
    const char* name;
    oxencrypt::CommandSymCryptor& cryptor;
    oxhelper::BCommand command;
  } cases[] = {{"too many parameters", gcm, tooManyParameters}, {"no AES key", notAES, Switch(1)}};
  // Neither failure shows before Encrypt is called: the cryptor with the RSA key can be
  // constructed, and the refusal comes with its use.
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(c.cryptor.Encrypt(c.command, random)) << c.name;
    ExpectOnlyError(log, L"CommandSymCryptor::Encrypt: error encrypting data exception: ", c.name);
  }
  // The refused key fails the same way on every call, decryption included.
  LogCapture log;
  EXPECT_FALSE(notAES.Decrypt(Carrying(Filled(40, 1)), 2, random));
  EXPECT_TRUE(LastError(log).starts_with(L"CommandSymCryptor::Decrypt: error decrypting data exception: "));
}

}  // namespace
}  // namespace oxtest::command_sym_cryptor_test

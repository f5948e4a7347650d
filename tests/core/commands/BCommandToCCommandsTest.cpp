// Cutting commands for a partner: plain, RSA-encrypted and block-encrypted
// pieces behind the routing header, and the session key that never leaves in
// clear.

#include "core/commands/BCommandToCCommands.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "encryption/crypto/CEncryption.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include "tests/support/RequiredTool.h"
#include "tests/support/ScratchFolder.h"

#include <boost/crc.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace oxtest::b_command_to_c_commands_test {

using namespace oxhelper;

namespace {

// Sixteen different bytes, so finding this run in a body means the key itself is there.
// BlockPathMatchesOpenssl repeats the bytes as hex text for openssl, so the two must change
// together.
const SessionKey kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const RoutingHeader kHeader = RoutingHeader::Make(1, 0x11223344, 0x55667788);

// Builds a command whose wire form has exactly the given size. Two bytes go to type and count,
// five to the id and length of a parameter, and nine to the mode if one is given: size 20 with a
// mode leaves 20 - 2 - 9 - 5 = 4 data bytes. The subtraction is unsigned, so size must be at least
// 7, or 16 with a mode.
BCommand CommandOfSize(std::size_t size, std::uint8_t type = 21, int mode = -1) {
  BCommand command(type);
  std::size_t rest = size - 2;
  if (mode >= 0) {
    command.SetEncryptionMode(mode);
    rest -= 9;
  }
  std::vector<std::uint8_t> bytes(rest - 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  command.AddParam(1, bytes.data(), bytes.size());
  EXPECT_EQ(size, command.GetSerializedSize());
  return command;
}

// The data begins with the routing header, so from = 24 skips it, and from = 28 also skips the
// checksum of the block path. from must not exceed the length, or the unsigned difference wraps.
std::string Body(const CCommand& c, std::size_t from = 0) {
  return std::string(reinterpret_cast<const char*>(c.GetData()) + from, c.GetLength() - from);
}
// The view points into the temporary that Serialize returns; copying it to a string in the same
// expression keeps the bytes beyond that temporary's life.
std::string Wire(const BCommand& command) { return std::string(ByteArrayView(command.Serialize())); }

// Reverses the bytes and appends 16 bytes: easy to undo, and it grows.
class KnownTransform : public IRSAEncryptor {
 public:
  // length goes in as the plain size and comes out 16 larger. Too little room is refused before a
  // byte is changed, and the call is counted even then.
  bool RSAEncrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity) override {
    ++calls;
    if (length + 16 > capacity) return false;
    std::reverse(buffer, buffer + length);
    std::fill(buffer + length, buffer + length + 16, 0xAB);
    length += 16;
    return true;
  }
  // The tail is cut off before reversing, since afterwards it would stand at the front. Needs at
  // least 16 bytes.
  static std::string Undo(std::string bytes) {
    bytes.resize(bytes.size() - 16);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
  }
  int calls = 0;
};

class FailingTransform : public IRSAEncryptor {
 public:
  // Leaves buffer and length alone, so what is sent after the failure can be compared with the
  // plain wire form.
  bool RSAEncrypt(std::uint8_t*, std::uint32_t&, std::uint32_t) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

// Takes off the routing header alone. Block path pieces have a checksum behind it that would stay
// in the text, so those are opened one by one.
std::string Joined(const std::vector<CCommand>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += Body(p, RoutingHeader::kSize);
  return out;
}

// AES-128-CBC with a zero IV, no padding: the block path's pieces back to plain.
std::string DecryptBlock(const std::string& cipher, const SessionKey& key) {
  // Each call starts from the zero IV, so a piece has to be decrypted on its own; joined pieces
  // would come out wrong at the seam.
  const std::uint8_t iv[16] = {};
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(key.data(), key.size(), iv);
  // Nothing is unpadded: the zero fill stays at the end, and callers expect it or cut it off.
  std::string plain(cipher.size(), '\0');
  aes.ProcessData(reinterpret_cast<std::uint8_t*>(plain.data()), reinterpret_cast<const std::uint8_t*>(cipher.data()),
                  cipher.size());
  return plain;
}

std::uint32_t ReadLE32(const std::string& s, std::size_t at) {
  // The cast to an unsigned byte comes first, because a negative char would spread its sign over
  // the upper bits. Bytes 44 33 22 11 give 0x11223344.
  return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 16) | (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

class CuttingTest : public ::testing::Test {
 protected:
  // Set before each test, so a level left by another test cannot decide whether the level 300 line
  // in SessionKeyNeverLeavesInClear is captured.
  void SetUp() override { SetLogLevel(0); }
};

}  // namespace

TEST_F(CuttingTest, PlainPiecesCarryTheHeaderAndChunkFlags) {
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> flags;
  };
  // A piece carries up to 32744 bytes. Flag 1 marks the first piece and 2 the last, so a lone
  // piece has 3 and a middle one 0; 3 * 32744 + 9 bytes make three full pieces and one of 9.
  const std::vector<Case> cases = {{32744, {3}}, {32745, {1, 2}}, {3 * 32744 + 9, {1, 0, 0, 2}}, {20, {3}}};
  for (const Case& c : cases) {
    const BCommand command = CommandOfSize(c.size, 21, 0);
    std::vector<CCommand> out(3);  // emptied first
    ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, nullptr, 46));
    ASSERT_EQ(c.flags.size(), out.size()) << c.size;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(46, out[i].GetCommandType());
      EXPECT_EQ(c.flags[i], out[i].GetFlags());
      EXPECT_EQ(136u, out[i].GetPriorityClass());
      EXPECT_LE(out[i].GetLength(), 24u + 32744u);
      EXPECT_EQ(std::string(kHeader.bytes.begin(), kHeader.bytes.end()), Body(out[i]).substr(0, 24));
    }
    EXPECT_EQ(Wire(command), Joined(out));
  }
  // A session key with mode 0 does not encrypt.
  std::vector<CCommand> out;
  ASSERT_TRUE(BCommandToCCommands(out, CommandOfSize(100, 21, 0), kHeader, nullptr, &kKey, 46));
  EXPECT_EQ(46, out[0].GetCommandType());
  EXPECT_EQ(Wire(CommandOfSize(100, 21, 0)), Joined(out));
}

TEST_F(CuttingTest, RsaPathAndItsFallback) {
  const BCommand command = CommandOfSize(70000, 21, 3);
  KnownTransform known;
  std::vector<CCommand> out;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, &known, nullptr, 46));
  // The whole wire form is encrypted in one call and cut afterwards, so the pieces have to be
  // joined before Undo can work.
  EXPECT_EQ(1, known.calls);
  ASSERT_EQ(3u, out.size());  // 70016 bytes in pieces of 32640
  EXPECT_EQ(24u + 32640u, out[0].GetLength());
  for (const auto& p : out) EXPECT_EQ(49, p.GetCommandType());
  EXPECT_EQ(1, out[0].GetFlags());
  EXPECT_EQ(2, out[2].GetFlags());
  EXPECT_EQ(Wire(command), KnownTransform::Undo(Joined(out)));

  // Other types keep their number.
  ASSERT_TRUE(BCommandToCCommands(out, CommandOfSize(50, 21, 1), kHeader, &known, nullptr, 57));
  EXPECT_EQ(57, out[0].GetCommandType());

  // A failing encryption sends the plain bytes under the given type, same piece size.
  FailingTransform failing;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, &failing, nullptr, 46));
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ(24u + 32640u, out[0].GetLength());
  EXPECT_EQ(46, out[0].GetCommandType());
  EXPECT_EQ(Wire(command), Joined(out));

  // Modes other than 1 and 3 never ask for RSA.
  ASSERT_TRUE(BCommandToCCommands(out, CommandOfSize(50, 21, 2), kHeader, &failing, nullptr, 46));
  // The one call is the failed one above; mode 2 added none.
  EXPECT_EQ(1, failing.calls);
}

TEST_F(CuttingTest, RsaPathWithTheRealEncryptionObject) {
  // The key pair has to exist before its public half is exported. That half is then read in as the
  // partner's, so this process can decrypt what it encrypts.
  CEncryption::GenerateKeyPair();
  std::vector<std::uint8_t> blob(CEncryption::kPublicKeyBlobLength + 64);
  std::uint32_t blobLength = static_cast<std::uint32_t>(blob.size());
  ASSERT_TRUE(CEncryption::ExportOwnPublicKey(0, blob.data(), blobLength));
  CEncryption partner;
  ASSERT_TRUE(partner.ReadPartnerPublicKey(blob.data(), blobLength));

  const BCommand command = CommandOfSize(40000, 21, 3);
  std::vector<CCommand> out;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, &partner, nullptr, 46));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(49, out[0].GetCommandType());
  std::string joined = Joined(out);
  EXPECT_EQ(0u, joined.size() % 128);
  std::uint32_t length = static_cast<std::uint32_t>(joined.size());
  // Decrypts in place and lowers length to the plain size, so the text behind it must be cut off
  // before comparing.
  ASSERT_TRUE(partner.RSADecrypt(reinterpret_cast<std::uint8_t*>(joined.data()), length));
  EXPECT_EQ(Wire(command), joined.substr(0, length));

  // Without a partner key the real object fails, and the plain bytes go.
  CEncryption empty;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, &empty, nullptr, 46));
  EXPECT_EQ(46, out[0].GetCommandType());
  EXPECT_EQ(Wire(command), Joined(out));
}

TEST_F(CuttingTest, BlockPathMatchesOpenssl) {
  const BCommand command = CommandOfSize(20, 21, 1);
  std::vector<CCommand> out;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, &kKey, 46));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(49, out[0].GetCommandType());
  EXPECT_EQ(3, out[0].GetFlags());
  const std::string body = Body(out[0]);
  ASSERT_EQ(24u + 4u + 32u, body.size());
  EXPECT_EQ(std::string(kHeader.bytes.begin(), kHeader.bytes.end()), body.substr(0, 24));
  // The 20 bytes are filled with zeros to the next multiple of 16, which is 32.
  const std::string expectedPlain = Wire(command) + std::string(12, '\0');

  // The CRC-32 of the padded plain piece, checked against boost's as well.
  boost::crc_32_type crc;
  crc.process_bytes(expectedPlain.data(), expectedPlain.size());
  EXPECT_EQ(crc.checksum(), ReadLE32(body, 24));
  EXPECT_EQ(CalcCRC32(expectedPlain.data(), expectedPlain.size()), ReadLE32(body, 24));

  // Skipping returns from the test, but the checks above have run by then; only the comparison
  // with openssl is lost.
  if (!oxtest::ToolOnPath("openssl")) GTEST_SKIP() << "openssl is not installed";
  const oxtest::ScratchFolder scratch("blockpath");
  const std::string in = scratch.str() + "/cipher", outFile = scratch.str() + "/plain";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(in, std::ios::binary) << body.substr(28);
  // The fill is zeros and not the padding openssl expects, so without -nopad it would reject the
  // last block.
  const std::string cmd = "openssl enc -d -aes-128-cbc -nopad -K 00112233445566778899aabbccddeeff -iv "
                          "00000000000000000000000000000000 -in " + in + " -out " + outFile;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream plainStream(outFile, std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(plainStream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(expectedPlain, plain);
}

TEST_F(CuttingTest, BlockPathCutsIntoCompleteBlocks) {
  // 31744 is 1984 * 16, the most a piece holds here; one byte more forces a second piece.
  const BCommand command = CommandOfSize(31745, 21, 2);
  std::vector<CCommand> out;
  ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, &kKey, 90));
  ASSERT_EQ(2u, out.size());
  std::string plain;
  for (const auto& piece : out) {
    EXPECT_EQ(90, piece.GetCommandType());  // only 46 changes
    // Both pieces say first and last, as each has its own checksum and restarts the chain from the
    // zero IV.
    EXPECT_EQ(3, piece.GetFlags());
    const std::string body = Body(piece);
    const std::string block = DecryptBlock(body.substr(28), kKey);
    EXPECT_EQ(0u, block.size() % 16);
    EXPECT_EQ(CalcCRC32(block.data(), block.size()), ReadLE32(body, 24));
    plain += block;
  }
  EXPECT_EQ(24u + 4u + 31744u, out[0].GetLength());
  EXPECT_EQ(24u + 4u + 16u, out[1].GetLength());  // one byte, padded
  EXPECT_EQ(Wire(command) + std::string(15, '\0'), plain);
}

TEST_F(CuttingTest, SessionKeyNeverLeavesInClear) {
  const std::string keyBytes(kKey.begin(), kKey.end());
  auto keyCommand = [](int mode) {
    BCommand command(4);
    command.AddParamInt(2, 9);
    command.SetEncryptionMode(mode);
    return command;
  };
  // The key parameter as its wire form would show it.
  auto carriesKey = [&](const std::string& wire) {
    BCommand parsed;
    parsed.Deserialize(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size());
    const auto param = parsed.GetParam(43);
    return param.first == 16 && std::string(ByteArrayView(param)) == keyBytes;
  };

  // Mode 0: goes without the key, also when the caller had put it there.
  {
    BCommand command = keyCommand(0);
    const BCommand before = command;
    std::vector<CCommand> out;
    ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, &kKey, 46));
    EXPECT_EQ(46, out[0].GetCommandType());
    EXPECT_FALSE(carriesKey(Joined(out)));
    EXPECT_EQ(std::string::npos, Joined(out).find(keyBytes));
    EXPECT_EQ(before, command);  // the caller's command is not changed
    command.AddParam(43, kKey.data(), kKey.size());
    ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, &kKey, 46));
    EXPECT_EQ(std::string::npos, Joined(out).find(keyBytes));
  }
  // Block path (mode 1 or 2): the key travels, encrypted.
  for (int mode : {1, 2}) {
    const BCommand command = keyCommand(mode);
    std::vector<CCommand> out;
    ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, nullptr, &kKey, 46));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::string::npos, Body(out[0]).find(keyBytes));
    std::string plain = DecryptBlock(Body(out[0], 28), kKey);
    // Cuts off the zero fill. Parameter 43 costs 21 bytes: 1 for the id, 4 for the length, 16 for
    // the key.
    plain.resize(command.GetSerializedSize() + 21);  // + parameter 43
    EXPECT_TRUE(carriesKey(plain));
    EXPECT_FALSE(command.HasParam(43));
  }
  // Mode 3 with RSA: the key travels, encrypted.
  {
    KnownTransform known;
    const BCommand command = keyCommand(3);
    std::vector<CCommand> out;
    ASSERT_TRUE(BCommandToCCommands(out, command, kHeader, &known, &kKey, 46));
    EXPECT_EQ(49, out[0].GetCommandType());
    EXPECT_TRUE(carriesKey(KnownTransform::Undo(Joined(out))));
    EXPECT_FALSE(command.HasParam(43));
  }
  // Mode 3 without RSA, or with RSA failing: nothing at all.
  {
    FailingTransform failing;
    for (IRSAEncryptor* rsa : std::vector<IRSAEncryptor*>{nullptr, &failing}) {
      // Capturing anew in each round keeps a line logged for the missing encryptor from counting
      // for the failing one.
      oxtest::LogCapture log;
      std::vector<CCommand> out(2);
      EXPECT_FALSE(BCommandToCCommands(out, keyCommand(3), kHeader, rsa, &kKey, 46));
      EXPECT_TRUE(out.empty());
      bool logged = false;
      for (const auto& [level, text] : log.Lines())
        logged |= level == 300 && text.find(L"BCommandToCCommands(): RSA encryption") != std::wstring::npos;
      EXPECT_TRUE(logged);
    }
    EXPECT_EQ(1, failing.calls);
  }
  // Without a key, other types are not touched: type 4 keeps its plain fallback.
  {
    FailingTransform failing;
    std::vector<CCommand> out;
    ASSERT_TRUE(BCommandToCCommands(out, keyCommand(3), kHeader, &failing, nullptr, 46));
    EXPECT_EQ(Wire(keyCommand(3)), Joined(out));
  }
}

}  // namespace oxtest::b_command_to_c_commands_test

/*
 * Pins down how handshake messages are read and written at the level of parameter bytes. Hand-made
 * parameters go through the ClientHello getters to show what odd lengths, absent parameters and
 * empty ones turn into, and the list writer is checked for its bytes and its handling of an empty
 * list. The last test feeds a ClientHello and then a ServerHelloInner into one running hash and
 * compares it with a hash computed by a Python helper.
 */
#include "encryption/handshake/HandshakeMessage.h"

#include "encryption/handshake/ClientHello.h"
#include "encryption/handshake/ServerHelloInner.h"
#include "encryption/crypto/CryptoHash.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

namespace oxtest::handshake_message_test {
namespace {

using namespace oxtest::handshaketest;

TEST(HandshakeMessageTest, IdListsAndNumbersAsTheyAreRead) {
  struct Case {
    const char* name;
    // The length is passed explicitly because the literals contain zero bytes, at which a plain
    // conversion would stop.
    std::string bytes;  // of parameter 5 (an id list) and 1 (a uint32)
    std::vector<std::uint32_t> ids;
    std::uint32_t number;
  } cases[] = {
      {"one value", std::string("\x03\0\0\0", 4), {3}, 3},
      {"5 bytes", std::string("\x03\0\0\0\x01", 5), {3}, 0},
      {"6 bytes", std::string("\x03\0\0\0\x01\x02", 6), {3}, 0},
      {"7 bytes", std::string("\x03\0\0\0\x01\x02\x03", 7), {3}, 0},
      {"two values", std::string("\x01\0\0\0\x02\x01\0\0", 8), {1, 0x102}, 0},
      {"3 bytes", std::string("\x01\x02\x03", 3), {}, 0},
      {"2 bytes", std::string("\x01\x02", 2), {}, 0},
  };
  // A list takes whole groups of four bytes, low byte first, and drops the rest: 02 01 00 00 reads
  // as 0x102, and 5 bytes give one ID. A number needs exactly four bytes, otherwise it reads as 0.
  for (const Case& c : cases) {
    oxhelper::BCommand command = oxencrypt::handshakewire::NewMessage(1);
    command.AddParam(5, c.bytes.data(), c.bytes.size());
    command.AddParam(1, c.bytes.data(), c.bytes.size());
    const oxencrypt::ClientHello hello(command);
    EXPECT_EQ(hello.GetSupportedCiphers(), c.ids) << c.name;
    EXPECT_EQ(hello.GetTargetID(), c.number) << c.name;
  }
  const oxencrypt::ClientHello empty(oxencrypt::handshakewire::NewMessage(1));
  EXPECT_TRUE(empty.GetSupportedCiphers().empty());
  EXPECT_EQ(empty.GetTargetID(), 0u);
  EXPECT_EQ(empty.GetProviderIDs(), std::nullopt);
  oxhelper::BCommand announcedNone = oxencrypt::handshakewire::NewMessage(1);
  announcedNone.AddEmptyParam(12);
  // Present but empty gives an empty list, while absent gives nullopt; the sender checks depend on
  // that difference.
  EXPECT_EQ(oxencrypt::ClientHello(announcedNone).GetProviderIDs(), std::vector<std::uint32_t>{});
}

TEST(HandshakeMessageTest, WritersAddNothingForAnEmptyList) {
  oxhelper::BCommand command = oxencrypt::handshakewire::NewMessage(1);
  oxencrypt::handshakewire::WriteIdList(command, 5, {1, 2});
  EXPECT_EQ(Hex(command.GetParamByteArrayWrapper(5)), "0100000002000000");
  // Writing an empty list also removes the parameter written just before.
  oxencrypt::handshakewire::WriteIdList(command, 5, {});
  EXPECT_FALSE(command.HasParam(5));
  // Builders make type and class only: no reply-to and no command id.
  EXPECT_EQ(command.GetParams().size(), 1u);
  EXPECT_EQ(command.GetCommandClass(), 15);
}

TEST(HandshakeMessageTest, TranscriptOfBothHellosMatchesAnIndependentHash) {
  if (!HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is not available";
  const oxhelper::BCommand hello = BuildClientHello();
  const oxhelper::BCommand inner = BuildInner();
  oxencrypt::CryptoHashSHA2_512 transcript;
  // The order matters: the helper gets the two files in the same order, hello first.
  ASSERT_TRUE(oxencrypt::ClientHello(hello).FeedTranscript(transcript));
  ASSERT_TRUE(oxencrypt::ServerHelloInner(inner).FeedTranscript(transcript));
  const std::string helloFile = WriteTestFile("hello", WireOf(hello));
  const std::string innerFile = WriteTestFile("inner", WireOf(inner));
  EXPECT_EQ(RunHandshakeCheck("sha512 " + helloFile + " 10 " + innerFile + " 9"), Hex(transcript.GetHash()) + "\n");
}

}  // namespace
}  // namespace oxtest::handshake_message_test

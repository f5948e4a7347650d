/*
 * Checks the helpers that turn payloads into bytes, typed bytes, commands and log texts, and back
 * again. Tables pair a payload with the result it must give, and results are compared by content,
 * since two payloads built separately are different objects. Two numberings run through the tests:
 * types belong to CreatePayloadFromPayloadType and kinds to CreatePayloadFromByteArray, and one
 * number can mean different things in each. The last two tests cover the bytes to be signed, which
 * are gathered from a command's own parameters.
 */
#include "encryption/payload/PayloadHelpers.h"

#include "core/runtime/CException.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace oxtest::payload_helpers_test {
namespace {

using oxencrypt::PayloadPtr;

// Each call builds an equal command of type 18 and class 15, so a test can compare a parsed
// command with a fresh one.
oxhelper::BCommand SampleCommand() {
  oxhelper::BCommand command(18, 15, nullptr);
  command.AddParamByte(1, 0xAB);
  command.AddParamStringA(7, "seven");
  return command;
}

// Expected bytes come from Serialize() itself, so these tests check the round trip and do not pin
// the wire layout.
oxhelper::CByteArrayWrapper Serialized(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

TEST(PayloadHelpersTest, EveryKindBecomesTypedBytesAndBack) {
  const oxhelper::BCommand command = SampleCommand();
  const oxhelper::CCommand carrier(46, reinterpret_cast<const std::uint8_t*>("xyz"), 3);
  struct Case {
    PayloadPtr payload;
    std::uint32_t type;
    std::string bytes;
  } cases[] = {
      {oxencrypt::CreatePayloadFromPayloadType(1, HexBytes("0aff")), oxencrypt::PayloadType::ByteArray, FromHex("0aff")},
      {oxencrypt::CreateBCommandPayload(command), oxencrypt::PayloadType::BCommand, Str(Serialized(command))},
      // Only the data of a carrier command survives: its type cannot be rebuilt.
      {oxencrypt::CreateCCommandPayload(carrier), oxencrypt::PayloadType::CCommandData, "xyz"},
      {oxencrypt::CreateCCommandPayload(46, Bytes("xyz")), oxencrypt::PayloadType::CCommandData, "xyz"},
  };
  for (const Case& c : cases) {
    const auto [type, bytes] = oxencrypt::PayloadToTypedByteArray(c.payload);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Str(bytes), c.bytes);
    EXPECT_EQ(Str(oxencrypt::PayloadToByteArray(c.payload)), c.bytes);
    // The bytes "xyz" hold no trace of the command type 46, so there is no way back to check for
    // carrier data.
    if (type == oxencrypt::PayloadType::CCommandData) continue;
    const PayloadPtr again = oxencrypt::CreatePayloadFromPayloadType(type, bytes);
    // The pairs are compared instead of the pointers, which would differ even for equal contents.
    EXPECT_EQ(oxencrypt::PayloadToTypedByteArray(again), std::make_pair(type, bytes));
  }
  // The getter returns an optional, and an empty one is unequal to any command, so this also
  // proves that parsing succeeded.
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(oxencrypt::CreatePayloadFromPayloadType(2, Serialized(command))), command);
}

TEST(PayloadHelpersTest, OnlyListedTypesAndKindsGiveAPayload) {
  // These bytes parse as a command, so a null result below can only come from the number passed
  // with them.
  const auto bytes = Serialized(SampleCommand());
  EXPECT_EQ(oxencrypt::CreatePayloadFromPayloadType(oxencrypt::PayloadType::None, bytes), nullptr);
  for (std::uint32_t type : {0u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(oxencrypt::CreatePayloadFromPayloadType(type, bytes), nullptr);
  // 1 is a valid type but not a valid kind; a caller that mixes up the two numberings gets null
  // here.
  for (std::uint32_t kind : {1u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(oxencrypt::CreatePayloadFromByteArray(kind, bytes), nullptr);

  // Kinds number raw bytes 0, types number them 1.
  const PayloadPtr raw = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::ByteArray, bytes);
  // The bytes would parse as a command, yet the payload stays raw: the kind decides, not the
  // content.
  EXPECT_EQ(oxencrypt::PayloadToTypedByteArray(raw).first, oxencrypt::PayloadType::ByteArray);
  const PayloadPtr parsed = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand, bytes);
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(parsed), SampleCommand());
  // No payload counts as none of the kinds.
  EXPECT_EQ(oxencrypt::PayloadToTypedByteArray(nullptr).first, oxencrypt::PayloadType::None);
  EXPECT_EQ(oxencrypt::PayloadToString(nullptr), L"");
}

TEST(PayloadHelpersTest, BytesThatAreNotExactlyOneCommandGiveAnEmptyCommand) {
  const std::string wire = Str(Serialized(SampleCommand()));
  // The NUL is added as a char, so std::string counts it as a real extra byte. The cases are one
  // byte too many (twice), one too few, and none.
  for (const std::string& bytes : {wire + '\0', wire + 'x', wire.substr(0, wire.size() - 1), std::string()}) {
    const PayloadPtr payload = oxencrypt::CreatePayloadFromPayloadType(2, Bytes(bytes));
    // Bad bytes still give a payload of the command kind, so a null check does not detect them;
    // only the command inside is empty.
    ASSERT_TRUE(oxencrypt::IsBCommandPayload(payload));
    EXPECT_EQ(oxencrypt::GetBCommandFromPayload(payload), oxhelper::BCommand()) << bytes.size();
  }
}

TEST(PayloadHelpersTest, KindQueries) {
  const oxhelper::CCommand carrier(46, reinterpret_cast<const std::uint8_t*>("ab"), 2);
  const PayloadPtr raw = std::make_shared<oxencrypt::ByteArrayPayload>(HexBytes("0aff"));
  const PayloadPtr command = oxencrypt::CreateBCommandPayload(SampleCommand());
  // A command built without a class reports class 0, the same value as payloads that hold no
  // command, so 0 alone does not tell the two apart.
  const PayloadPtr classless = oxencrypt::CreateBCommandPayload(oxhelper::BCommand(3));
  const PayloadPtr carried = oxencrypt::CreateCCommandPayload(carrier);
  struct Case {
    PayloadPtr payload;
    bool isB, isC;
    std::uint8_t commandClass;
  } cases[] = {{raw, false, false, 0}, {command, true, false, 15}, {classless, true, false, 0},
               {carried, false, true, 0}, {nullptr, false, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(oxencrypt::IsBCommandPayload(c.payload), c.isB);
    EXPECT_EQ(oxencrypt::GetBCommandFromPayload(c.payload).has_value(), c.isB);
    EXPECT_EQ(oxencrypt::IsCCommandPayload(c.payload), c.isC);
    EXPECT_EQ(oxencrypt::GetCCommandFromPayload(c.payload).has_value(), c.isC);
    EXPECT_EQ(oxencrypt::GetBCommandClassFromPayload(c.payload), c.commandClass);
  }
  // Inside the payload object the carrier keeps its type; only the conversion to typed bytes loses
  // it.
  const auto copy = oxencrypt::GetCCommandFromPayload(carried);
  EXPECT_EQ(copy->GetCommandType(), 46);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->GetData()), copy->GetLength()), "ab");
}

TEST(PayloadHelpersTest, LogTexts) {
  oxhelper::CCommand carrier(46, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  carrier.SetPriorityClass(oxhelper::GWP_StandardRaw);
  // The bytes 0A FF split into the six-bit groups 2, 47 and 60, which Base64 writes as C, v and 8,
  // with one = as padding. An empty array leaves out the Base64 part altogether.
  const std::pair<PayloadPtr, std::wstring> cases[] = {
      {oxencrypt::CreatePayloadFromPayloadType(1, HexBytes("0aff")), L"Size=2 Base64 data: Cv8="},
      {oxencrypt::CreatePayloadFromPayloadType(1, {}), L"Size=0"},
      {oxencrypt::CreateBCommandPayload(SampleCommand()), L"CC=15 CT=18"},
      {oxencrypt::CreateCCommandPayload(carrier), L"CCMD: 46 (CMD_BUDDY), size = 3 prio = GWP_StandardRaw"},
  };
  // The stream operator must print the same text as PayloadToString, so that both ways of logging
  // agree.
  for (const auto& [payload, text] : cases) {
    EXPECT_EQ(oxencrypt::PayloadToString(payload), text);
    std::wostringstream stream;
    stream << payload;
    EXPECT_EQ(stream.str(), text);
  }
}

// A peer's payload in a log line shows its size and only the first bytes, so
// that a large or secret payload neither floods the log nor lands in it whole.
TEST(PayloadHelpersTest, LogTextsOfLargeRawPayloadsAreCapped) {
  std::string large(100000, 'k');
  // Makes the start differ from the rest while the size stays 100000, so a text showing some other
  // part of the payload would fail.
  large.replace(0, 3, "abc");
  const std::wstring text = oxencrypt::PayloadToString(
      oxencrypt::CreatePayloadFromPayloadType(1, oxhelper::CByteArrayWrapper(large.data(), large.size())));
  // 32 bytes make 44 Base64 characters. With 25 characters before them and 23 after, the whole
  // text has 92, below the bound of 120.
  const std::wstring shown = oxhelper::CByteArrayWrapper(large.data(), 32).ToBase64W();
  EXPECT_EQ(text, L"Size=100000 Base64 data: " + shown + L" ... (99968 more bytes)");
  EXPECT_LT(text.size(), 120u);

  // Exactly 32 bytes is the largest payload shown whole, without the note about more bytes.
  const std::string exact(32, 'x');
  EXPECT_EQ(oxencrypt::PayloadToString(
                oxencrypt::CreatePayloadFromPayloadType(1, oxhelper::CByteArrayWrapper(exact.data(), exact.size()))),
            L"Size=32 Base64 data: " + oxhelper::CByteArrayWrapper(exact.data(), exact.size()).ToBase64W());
}

TEST(PayloadHelpersTest, PrintByteArray) {
  // Each byte takes two upper-case digits: leading zeros stay, and 0x80 must not be sign-extended
  // into a longer number.
  for (const auto& [hex, text] : std::vector<std::pair<std::string, std::string>>{
           {"0aff", "{size=2, bytes=0AFF}"}, {"", "{size=0, bytes=}"}, {"00017f80", "{size=4, bytes=00017F80}"}}) {
    std::ostringstream stream;
    oxencrypt::PrintByteArray(HexBytes(hex), stream);
    EXPECT_EQ(stream.str(), text);
  }
}

TEST(PayloadHelpersTest, SignedParametersFollowTheListWithRepeatsAndGaps) {
  oxhelper::BCommand command(5);
  command.AddParam(1, FromHex("aa").data(), 1);
  command.AddParam(3, FromHex("bbcc").data(), 2);
  // Each entry is the id, the length as four little-endian bytes, then the value: 03 02000000
  // bbcc. Id 4 is not in the command and still gets an entry of length 0, so a gap shows in the
  // signed bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"030103", "0302000000bbcc" "0101000000aa" "0302000000bbcc"},
      {"03010304", "0302000000bbcc" "0101000000aa" "0302000000bbcc" "0400000000"},
      {"09", "090100000009"},  // the list itself
  };
  for (const auto& [list, expected] : cases) {
    // Relies on AddParam replacing the earlier list under id 9; two hex digits make one byte,
    // hence the halved size.
    command.AddParam(9, FromHex(list).data(), list.size() / 2);
    EXPECT_EQ(Hex(oxencrypt::SerializeSignedParameters(command, 9)), expected) << list;
  }
  // A missing list and an empty list both give no bytes at all, and neither is an error.
  EXPECT_TRUE(oxencrypt::SerializeSignedParameters(command, 8).IsEmpty());
  command.AddEmptyParam(8);
  EXPECT_TRUE(oxencrypt::SerializeSignedParameters(command, 8).IsEmpty());
}

TEST(PayloadHelpersTest, SignedParametersRefuseToGrowPastOneMebibyte) {
  // A 64 KiB parameter named 16 times fits exactly (16 * (5 + 65531) = 1 MiB);
  // one more mention would make the bytes grow without bound for a list of up
  // to 2^31 ids.
  oxhelper::BCommand command(5);
  const std::string big(65531, 'x');
  command.AddParam(1, big.data(), big.size());
  // Sixteen bytes of value 1, each naming parameter 1.
  command.AddParam(2, std::string(16, '\1').data(), 16);
  EXPECT_EQ(oxencrypt::SerializeSignedParameters(command, 2).GetSize(), 1024 * 1024);

  // 5000 mentions of 65536 bytes each come to 327680000, the total the message must name; the sum
  // therefore covers the whole list and does not stop where the limit is crossed.
  const std::string longList(5000, '\1');
  command.AddParam(2, longList.data(), longList.size());
  // Caught by hand because the message, the error number and the code are checked as well as the
  // type.
  try {
    oxencrypt::SerializeSignedParameters(command, 2);
    FAIL() << "no exception";
  } catch (const oxencrypt::CryptoException& e) {
    EXPECT_STREQ(e.what(), "SerializeSignedParameters: signed data too large (327680000 bytes)");
    EXPECT_EQ(e.GetErrorNumber(), 3);
    EXPECT_EQ(e.GetCode(), 5);
  }
}

}  // namespace
}  // namespace oxtest::payload_helpers_test

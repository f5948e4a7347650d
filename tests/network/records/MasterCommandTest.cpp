/*
 * Checks how a command for the master collects key and value pairs and turns them into text, into
 * request bytes and into a log line. Each test fills its own MasterCommand through the Add calls
 * and mostly compares whole strings, so key order, separators and escaping are pinned together.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network/records/MasterCommand.h"

namespace oxtest::master_command_test {

using oxhelper::MasterCommand;

namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(MasterCommandTest, KeysAreLowerCasedSortedAndTheFirstValueWins) {
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> adds;
    std::wstring text;
  };
  // A later add of the same key is dropped even when its case differs. An & inside a value becomes
  // _ because & separates the pairs, while =, space and _ pass unchanged.
  const std::vector<Case> cases = {
      {{{L"F", L"Login"}, {L"f", L"Reg"}}, L"f=Login"},
      {{{L"F", L"Login"}, {L"ClientID", L"7"}, {L"V", L"15.2"}}, L"clientid=7&f=Login&v=15.2"},
      {{{L"F", L"Login"}, {L"V", L"1"}, {L"MIDv", L"0"}, {L"MID", L"m"}, {L"IC", L"5"}, {L"ID", L"9"}},
       L"f=Login&ic=5&id=9&mid=m&midv=0&v=1"},
      {{{L"a", L"a&b"}, {L"b", L"a=b c_\u00e9"}}, L"a=a_b&b=a=b c_\u00e9"},
      {{{L"ab", L"1"}, {L"a", L"2"}, {L"B", L"3"}}, L"a=2&ab=1&b=3"},
      {{}, L""},
  };
  for (const Case& c : cases) {
    MasterCommand command;
    for (const auto& [key, value] : c.adds) command.AddString(key, value);
    EXPECT_EQ(command.ToString(), c.text);
  }
}

TEST(MasterCommandTest, NumbersAndBytesAreAddedAsText) {
  MasterCommand command;
  // The smallest int32 is built by subtraction because the literal 2147483648 does not fit a
  // 32-bit int.
  command.AddInt(L"Neg", -2147483647 - 1);
  command.AddInt(L"Zero", 0);
  // FB FF 00 regroups into the six-bit values 62, 63, 60 and 0, which gives +/8A in the standard
  // base64 alphabet, not the URL one.
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  command.AddBytes(L"Key", bytes, sizeof bytes);
  EXPECT_EQ(command.ToString(), L"key=+/8A&neg=-2147483648&zero=0");
  EXPECT_EQ(command.GetValue(L"NEG"), L"-2147483648");
  EXPECT_FALSE(command.GetValue(L"missing").has_value());
}

TEST(MasterCommandTest, TextIsRebuiltAfterEveryAddAndCopiesAreIndependent) {
  MasterCommand command;
  command.AddString(L"F", L"Login");
  EXPECT_EQ(command.ToString(), L"f=Login");
  MasterCommand copy = command;
  command.AddInt(L"ID", 5);
  EXPECT_EQ(command.ToString(), L"f=Login&id=5");
  EXPECT_EQ(copy.ToString(), L"f=Login");
  const std::uint8_t tail[] = {1, 2};
  command.SetBinary(tail, 2);
  EXPECT_TRUE(copy.GetBinary().empty());
}

TEST(MasterCommandTest, RequestBytesAreUtf8WithTheAttachmentBehindTheMarker) {
  struct Case {
    std::vector<std::uint8_t> binary;
    std::string bytes;
  };
  // The second case holds a zero byte, so its length is given: 7 bytes of pair, 8 of marker and 3
  // of attachment make 18. The & in the attachment stays, unlike one in a value.
  const std::vector<Case> cases = {
      {{}, "f=\xC3\xA9\xE2\x82\xAC"},
      {{'x', 0, '&'}, std::string("f=\xC3\xA9\xE2\x82\xAC&Binary=x\0&", 18)},
  };
  for (const Case& c : cases) {
    MasterCommand command;
    command.AddString(L"F", L"\u00e9\u20ac");
    command.SetBinary(c.binary.data(), static_cast<std::uint32_t>(c.binary.size()));
    EXPECT_EQ(AsText(command.ToRequestBytes()), c.bytes);
  }
}

// The log line of a request never shows the device's IC, a password or a key;
// the request itself still carries them.
TEST(MasterCommandTest, TheLogTextMasksTheSecrets) {
  MasterCommand command;
  command.AddString(L"F", L"Login");
  command.AddInt(L"ID", 123456789);
  command.AddInt(L"IC", 987654321);
  command.AddInt(L"GWIC", 987654321);
  command.AddString(L"Password", L"hunter2");
  command.AddString(L"SessionToken", L"t0k3n");
  command.AddString(L"PublicKey", L"AAAA");
  command.AddInt(L"MIDv", 0);
  EXPECT_EQ(command.ToLogString(),
            L"f=Login&gwic=***&ic=***&id=123456789&midv=0&password=***&publickey=***&sessiontoken=***");
  EXPECT_NE(command.ToString().find(L"ic=987654321"), std::wstring::npos);
  MasterCommand none;
  none.AddInt(L"IC", 0);
  EXPECT_EQ(none.ToLogString(), L"ic=0") << "no IC set is no secret";
}

}  // namespace oxtest::master_command_test

/*
 * Checks how the master's raw answer bytes are split into an error code, a text and a binary tail,
 * and how that text is then read by segment or masked for the log. The segment test sets the text
 * directly and so depends on no parsing. An answer without a valid code in front of an @ gives
 * code 100 with empty text and tail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "network/records/MasterResponse.h"

namespace oxtest::master_response_test {

using oxhelper::MasterResponse;

namespace {

// Passes the size along with the pointer, so zero bytes inside an answer reach the parser instead
// of ending it.
MasterResponse ParseText(const std::string& bytes) {
  return MasterResponse::Parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(MasterResponseTest, AnswersSplitIntoCodeTextAndBinaryTail) {
  struct Case {
    std::string answer;
    std::int32_t code;
    std::wstring text;
    std::string binary;
  };
  // The code ends at the first @ and must be a whole int32 with an optional sign. 4294967296 would
  // wrap to 0, which is also the code of 0@OK, so overflow has to give 100. The tail starts after
  // the last &Binary= marker, so an earlier one stays in the text.
  const std::vector<Case> cases = {
      {"0@OK", 0, L"OK", ""},
      {"0@", 0, L"", ""},
      {"7@x", 7, L"x", ""},
      {"-5@x", -5, L"x", ""},
      {"+3@x", 3, L"x", ""},
      {"2147483647@", 2147483647, L"", ""},
      {"-2147483648@", -2147483647 - 1, L"", ""},
      {"@x", 100, L"", ""},
      {"abc@x", 100, L"", ""},
      {"1 @x", 100, L"", ""},
      {"-@x", 100, L"", ""},
      {"4294967296@x", 100, L"", ""},
      {"2147483648@x", 100, L"", ""},
      {"99999999999999999999@x", 100, L"", ""},
      {"no at sign", 100, L"", ""},
      {"", 100, L"", ""},
      {"0@a@b", 0, L"a@b", ""},
      {"0@A&Binary=xy&Binary=z", 0, L"A&Binary=xy", "z"},
      {"0@&Binary=", 0, L"", ""},
      {"0@OK&Binary=0123456789abcdef", 0, L"OK", "0123456789abcdef"},
      {"0@\xC3\xA9t\xC3\xA9", 0, L"\u00e9t\u00e9", ""},
      {std::string("0@x&Binary=\0\xff", 13), 0, L"x", std::string("\0\xff", 2)},
  };
  for (const Case& c : cases) {
    const MasterResponse response = ParseText(c.answer);
    EXPECT_EQ(response.errorCode, c.code) << c.answer;
    EXPECT_EQ(response.text, c.text) << c.answer;
    EXPECT_EQ(std::string(response.binary.begin(), response.binary.end()), c.binary) << c.answer;
  }
}

TEST(MasterResponseTest, ARestShorterThanTheMarkerIsNeverSearched) {
  // "&Binary" (7 bytes) cannot hold the marker; the text stays whole.
  const MasterResponse response = ParseText("0@&Binary");
  EXPECT_EQ(response.text, L"&Binary");
  EXPECT_TRUE(response.binary.empty());
}

TEST(MasterResponseTest, SegmentsSplitAtUnderscoresAndRestoreEscapedOnes) {
  MasterResponse response(0);
  response.text = L"CONNECT@h_5_a@-@b__x";
  const std::vector<std::wstring> expected = {L"CONNECT@h", L"5", L"a_b", L"", L"x", L"", L""};
  // Segments count from 1. Number 0 and numbers past the end give empty text, and the double
  // underscore gives an empty segment of its own.
  for (std::size_t n = 1; n <= expected.size(); ++n) EXPECT_EQ(response.GetSegment(n), expected[n - 1]) << n;
  EXPECT_EQ(response.GetSegment(0), L"");
  EXPECT_EQ(response.GetSegmentInt(2), 5);
  EXPECT_EQ(response.GetSegmentInt(3), 0);
  EXPECT_EQ(response.GetSegmentInt(9), 0);

  MasterResponse single(0);
  single.text = L"OK";
  EXPECT_EQ(single.GetSegment(1), L"OK");
  EXPECT_EQ(single.GetSegment(2), L"");
  MasterResponse doubled(0);
  // Splitting has to come before the escapes are restored; in the other order the two restored
  // underscores would cut this text into empty segments.
  doubled.text = L"@-@@-@";
  EXPECT_EQ(doubled.GetSegment(1), L"__");
}

// A registration answer names the device's new IC: its log text does not.
TEST(MasterResponseTest, TheLogTextOfARegistrationAnswerMasksTheIc) {
  // Only the part from the colon to the plus, or to the end, is masked, and the function name
  // matches as Reg or reg. An IC of 0 stays readable.
  const struct {
    const char* answer;
    const wchar_t* function;
    const wchar_t* logged;
  } cases[] = {
      {"0@100000001:987654321+2+guid", L"Reg", L"100000001:***+2+guid"},
      {"0@100000001:987654321", L"reg", L"100000001:***"},
      {"0@100000001", L"Reg", L"100000001"},
      {"0@100000001:0+1", L"Reg", L"100000001:0+1"},
      {"0@RENEWIGUID", L"Reg", L"RENEWIGUID"},
      {"0@a:b+c", L"Login", L"a:b+c"},
  };
  for (const auto& c : cases) {
    const std::string answer = c.answer;
    const auto response =
        oxhelper::MasterResponse::Parse(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    EXPECT_EQ(response.TextForLog(c.function), c.logged) << c.answer;
  }
}

}  // namespace oxtest::master_response_test

/*
 * Checks how session ids are read from text, written in groups and compared. An id holds a number
 * and may instead be made from a special text, which it then gives back as its text form;
 * comparisons look at the number alone.
 */
#include "core/runtime/GenericSessionIdentifier.h"

#include <gtest/gtest.h>

namespace oxtest::generic_session_identifier_test {

using namespace oxhelper;

TEST(GenericSessionIdentifierTest, ParsesGroupedNumbers) {
  struct Case {
    const wchar_t* input;
    int32_t number;
  };
  // Blanks around the text, the case of the letter and the place of the hyphens do not matter, so
  // "m--1-2-3" is 123. A wrong or missing letter, no digits, or a number too large for int32_t
  // gives 0.
  const Case cases[] = {
      {L"M12-345-678", 12345678}, {L"  m12345678 \t", 12345678}, {L"m12-345-678", 12345678},
      {L"s12-345-678", 0},        {L"m--1-2-3", 123},            {L"mabc", 0},
      {L"m", 0},                  {L"m99999999999", 0},          {L"12345678", 0},
  };
  for (const auto& c : cases) {
    const MeetingIdentifier id{std::wstring(c.input)};
    EXPECT_EQ(id.GetNumber(), c.number) << c.input;
    // Even input that fails to parse does not count as made from text.
    EXPECT_FALSE(id.IsMadeFromText());
  }
}

TEST(GenericSessionIdentifierTest, TextForm) {
  EXPECT_EQ(MeetingIdentifier(12345678).ToString(), L"m12-345-678");
  // The number is padded to eight digits and grouped from the right: 1234 becomes 00001234, then
  // 00-001-234. A ninth digit widens the first group.
  EXPECT_EQ(SupportSessionIdentifier(1234).ToString(), L"s00-001-234");
  EXPECT_EQ(MeetingIdentifier(0).ToString(), L"m00-000-000");
  EXPECT_EQ(MeetingIdentifier(123456789).ToString(), L"m123-456-789");
  EXPECT_EQ(MeetingIdentifier(std::wstring(L"m12-345-678")).ToString(), L"m12-345-678");
}

TEST(GenericSessionIdentifierTest, SpecialText) {
  const MeetingIdentifier fresh{std::wstring(L"SPECIAL_ID_NEW_MEETING")};
  EXPECT_TRUE(fresh.IsMadeFromText());
  EXPECT_FALSE(fresh.IsValid());
  EXPECT_EQ(fresh.ToString(), L"SPECIAL_ID_NEW_MEETING");
  // The text plays no part in the comparison: the special id has the number 0 and so equals a
  // plain zero id.
  EXPECT_TRUE(fresh == MeetingIdentifier(0));
  EXPECT_TRUE(fresh == MeetingIdentifier());

  // Blank input comes back as an empty text, not as "s00-000-000".
  const GenericSessionIdentifier blank(L's', L"", std::wstring(L"   "));
  EXPECT_TRUE(blank.IsMadeFromText());
  EXPECT_EQ(blank.ToString(), L"");
  EXPECT_TRUE(GenericSessionIdentifier(L's', L"", std::wstring()).IsMadeFromText());
}

TEST(GenericSessionIdentifierTest, ComparesNumbersOnly) {
  // The letter is ignored as well, so ids of different kinds with the same number are equal.
  EXPECT_TRUE(SupportSessionIdentifier(5) == MeetingIdentifier(5));
  EXPECT_TRUE(MeetingIdentifier(-3) < SupportSessionIdentifier(2));
  EXPECT_TRUE(MeetingIdentifier(7).IsValid());
  EXPECT_EQ(kSessionConnectResultConnectAlreadyJoined, L"ConnectAlreadyJoined");
  EXPECT_EQ(kSpecialIdNewMeeting, L"SPECIAL_ID_NEW_MEETING");
}

}  // namespace oxtest::generic_session_identifier_test

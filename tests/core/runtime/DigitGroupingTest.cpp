/*
 * Checks text helpers with tables: one puts blanks into a string of digits, directly or by way of
 * an id format number, another turns a session type number and a flag into a name.
 */
#include "core/runtime/DigitGrouping.h"
#include "core/runtime/SessionTypeName.h"

#include <gtest/gtest.h>

#include <utility>

namespace oxtest::digit_grouping_test {

namespace {

// Counting from the right leaves the short group in front: the ten digits 4294967295 split as 1 +
// 3 + 3 + 3. A length that is a multiple of three gets no leading blank.
TEST(DigitGrouping, ABlankBeforeEveryGroupOfThreeFromTheRight) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"", L""},           {L"7", L"7"},           {L"777", L"777"},
      {L"1234", L"1 234"},  {L"123456", L"123 456"}, {L"123456789", L"123 456 789"},
      {L"4294967295", L"4 294 967 295"},
  };
  for (const auto& [digits, grouped] : cases) EXPECT_EQ(oxhelper::GroupDigits(digits), grouped) << digits;
}

TEST(DigitGrouping, OnlyFormatOneGroupsAnIdText) {
  EXPECT_EQ(oxhelper::FormatIdText(L"123456789", 1), L"123 456 789");
  EXPECT_EQ(oxhelper::FormatIdText(L"123456789", 0), L"123456789");
  EXPECT_EQ(oxhelper::FormatIdText(L"123456789", 2), L"123456789");
}

// Type 7 has an empty name here, which is not the same as the Unknown given for 2.
TEST(SessionTypeName, TheNamesOfTheConnectionLog) {
  const std::pair<int, const wchar_t*> cases[] = {{1, L"RemoteControl"}, {10, L"RemoteControl"}, {5, L"Filetransfer"},
                                                  {6, L"VPN"},           {7, L""},               {9, L"Meeting"},
                                                  {0, L"Unknown"},       {2, L"Unknown"},        {-1, L"Unknown"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(oxhelper::SessionTypeName(type, 1), name) << type;
}

// Of the types that both tables hold, only 1, 10 and 7 change with the flag.
TEST(SessionTypeName, WithoutTheFlagRemoteSessionsAreSupportAndTypeSevenIsThePlayer) {
  const std::pair<int, const wchar_t*> cases[] = {{1, L"RemoteSupport"}, {10, L"RemoteSupport"}, {5, L"Filetransfer"},
                                                  {6, L"VPN"},           {7, L"SessionPlayer"},  {9, L"Meeting"},
                                                  {0, L"Unknown"},       {2, L"Unknown"},        {11, L"Unknown"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(oxhelper::SessionTypeName(type, false), name) << type;
}

}  // namespace

}  // namespace oxtest::digit_grouping_test

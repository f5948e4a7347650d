#include "platform/PlatformString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace oxtest::platform_string_text_rules_test {

using oxplatform::PlatformString;

// The number a text reads as: white space and one sign before the digits,
// the digits up to the first other character, saturated at the limits.
TEST(PlatformStringTextRulesTest, IntegerValueReadsTheLeadingDigits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  \t\n-17xyz", -17},
      {"+8", 8},
      {"--3", 0},
      {"- 3", 0},
      {"12 34", 12},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"\xC2\xA0" "5", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformString::StringWithUtf8(c.text)->integerValue(), c.value) << '"' << c.text << '"';
  }
}

// The flag a text reads as: the first character after white space, a sign
// and zeros decides.
TEST(PlatformStringTextRulesTest, BoolValueLooksAtTheFirstCharacterAfterSignAndZeros) {
  const struct {
    std::string text;
    bool value;
  } cases[] = {
      {"", false},     {"0", false},    {"000", false}, {"no", false},  {"N", false},    {"false", false},
      {"1", true},     {"9", true},     {"0001", true}, {"-1", true},   {"+007", true},  {"YES", true},
      {"yes", true},   {"y", true},     {"True", true}, {"t", true},    {" \t y", true}, {"00x1", false},
      {"--1", false},  {"0.5", false},  {"-0", false},  {"abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformString::StringWithUtf8(c.text)->boolValue(), c.value) << '"' << c.text << '"';
  }
}

}  // namespace oxtest::platform_string_text_rules_test

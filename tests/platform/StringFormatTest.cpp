/*
 * Runs StringWithFormat over a table of formats with the same two arguments, "a" and "b".
 * Placeholders for objects are replaced and everything else that cannot be converted is copied
 * unchanged.
 */
#include "platform/StringFormat.h"

#include <gtest/gtest.h>

namespace oxtest::string_format_test {

using namespace oxplatform;

PlatformStringRef S(const char* text) { return text ? PlatformString::StringWithUtf8(text) : nullptr; }

TEST(StringFormatTest, ObjectPlaceholdersAndWhatIsCopiedAsItStands) {
  const std::vector<PlatformStringRef> ab{S("a"), S("b")};
  struct Case {
    const char* format;
    const char* result;
  };
  // Positions count from 1, so "%2$@ / %1$@" gives "b / a". Position 0, position 3 of two
  // arguments and a number too large for an integer have no argument, and their placeholders stay
  // in the text.
  const Case cases[] = {
      {"%@ and %@", "a and b"},
      {"%2$@ / %1$@", "b / a"},
      {"%1$@%1$@", "aa"},
      {"100%% of %@", "100% of a"},
      {"%1$@ and %3%", "a and %3%"},       // an unconverted placeholder
      {"%d %s %", "%d %s %"},               // other sequences, a last lone "%"
      {"%@ %@ %@", "a b %@"},               // no third argument: nothing is read past the list
      {"%3$@ %0$@ %99999999999999999999$@", "%3$@ %0$@ %99999999999999999999$@"},
      {"%1$", "%1$"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const PlatformStringRef result = StringWithFormat(S(c.format), ab);
    ASSERT_TRUE(result) << c.format;
    EXPECT_EQ(result->ToUtf8(), c.result) << c.format;
  }
  // A null argument still takes its place and prints as "(null)", while a null format gives no
  // string at all.
  EXPECT_EQ(StringWithFormat(S("%@ %@"), {nullptr, S("x")})->ToUtf8(), "(null) x");
  EXPECT_EQ(StringWithFormat(nullptr, ab), nullptr);
}

}  // namespace oxtest::string_format_test

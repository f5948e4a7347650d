/*
 * Checks a formatter that shows a short text as it is and replaces a longer one with an overflow
 * label. What counts is the number of characters, not the numeric value: with the default limit of
 * two, 99 is shown and 100 becomes "99+". Numbers and strings go through the same rule, while
 * other kinds of value give null.
 */
#include "ui/support/OXStringLengthFormatter.h"

#include <gtest/gtest.h>

namespace oxtest::oxstring_length_formatter_test {

using namespace oxplatform;
using namespace oxgui;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

TEST(OXStringLengthFormatterTest, CountsAboveTheLimitShowTheOverflowLabel) {
  const OXStringLengthFormatter formatter;
  struct Case {
    Object value;
    const char* shown;
  };
  const Case cases[] = {
      {Number::WithInt(7), "7"},
      {Number::WithInt(99), "99"},
      {Number::WithInt(100), "99+"},
      {Number::WithUnsignedInteger(123456), "99+"},
      {std::string("ab"), "ab"},
      {std::string("abc"), "99+"},
      {Data{1, 2, 3}, "(nil)"},
      {Object(), "(nil)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(formatter.stringForObjectValue(c.value)), c.shown) << c.shown;

  Object value;
  EXPECT_TRUE(formatter.getObjectValue(value, PlatformString::StringWithUtf8("1000"), nullptr));
  // Parsing applies the limit as well, so the value is the label and the 1000 is gone.
  EXPECT_EQ(value, Object(std::string("99+")));
}

TEST(OXStringLengthFormatterTest, TheLimitAndLabelCanBeChanged) {
  OXStringLengthFormatter formatter;
  formatter.setMaxLength(3);
  // The label is not derived from the limit, so a new limit needs a matching label.
  formatter.setOverflowLabel(PlatformString::StringWithUtf8("999+"));
  EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithInt(999))), "999");
  EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithInt(1000))), "999+");
}

}  // namespace oxtest::oxstring_length_formatter_test

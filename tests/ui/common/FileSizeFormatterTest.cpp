/*
 * Checks that byte counts become short decimal texts such as "1.5 MB", that other values give no
 * text, and that texts are not parsed back into numbers.
 */
#include "ui/common/FileSizeFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace oxtest::file_size_formatter_test {

namespace {

using oxplatform::Number;
using oxplatform::Object;

// A null result turns into "(nil)", so a missing text fails the comparison instead of being
// dereferenced.
std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

TEST(FileSizeFormatter, ByteCountsInThousandsWithOneTruncatedDecimal) {
  const oxgui::FileSizeFormatter formatter;
  struct Case {
    std::uint64_t value;
    const char* text;
  };
  // Decimals are cut, not rounded: 1999 gives 1.9, and 999999999 stays 999.9 MB. TB is the last
  // unit used, hence 2000.0 TB.
  for (const Case& c : {Case{0, "0 Bytes"}, Case{999, "999 Bytes"}, Case{1000, "1.0 kB"}, Case{1999, "1.9 kB"},
                        Case{1500000, "1.5 MB"}, Case{999999999, "999.9 MB"}, Case{1000000000000, "1.0 TB"},
                        Case{2000000000000000, "2000.0 TB"}}) {
    EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithUnsignedInteger(c.value))), c.text) << c.value;
  }
  // A number of another kind counts by its unsigned value.
  EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithDouble(1500.7))), "1.5 kB");
}

TEST(FileSizeFormatter, AnythingButANumberHasNoText) {
  const oxgui::FileSizeFormatter formatter;
  // Even a string of digits is refused; it is not converted to a number.
  for (const Object& value : {Object(std::string("1000")), Object(), Object(Object::Array{})}) {
    EXPECT_EQ(formatter.stringForObjectValue(value), nullptr);
  }
  Object back;
  EXPECT_FALSE(formatter.getObjectValue(back, oxplatform::PlatformString::StringWithUtf8("1.0 kB"), nullptr));
}

}  // namespace

}  // namespace oxtest::file_size_formatter_test

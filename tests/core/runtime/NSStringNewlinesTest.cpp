/*
 * Runs one table of texts through both newline conversions, so each input is tried in either
 * direction, and then checks the helper that appends a null character. A null string given to any
 * of the three helpers must come back as null.
 */
#include "core/runtime/NSStringNewlines.h"

#include <gtest/gtest.h>

namespace oxtest::ns_string_newlines_test {

using namespace oxhelper;
using oxplatform::PlatformString;

TEST(NSStringNewlinesTest, LineEndsBothWays) {
  struct Case {
    std::u16string text;
    std::u16string lf;
    std::u16string crlf;
  };
  const Case cases[] = {
      {u"a\r\nb\nc", u"a\nb\nc", u"a\r\nb\r\nc"},
      {u"a\rb\r\r\n", u"a\rb\r\n", u"a\rb\r\r\n"},  // a lone CR stays
      {u"\r\n\r\n", u"\n\n", u"\r\n\r\n"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    const auto text = PlatformString::Make(c.text);
    EXPECT_EQ(StringByReplacingWindowsNewlinesWithUnixNewlines(text)->Utf16(), c.lf);
    EXPECT_EQ(StringByReplacingUnixNewlinesWithWindowsNewLines(text)->Utf16(), c.crlf);
  }
  EXPECT_EQ(StringByReplacingWindowsNewlinesWithUnixNewlines(nullptr), nullptr);
  EXPECT_EQ(StringByReplacingUnixNewlinesWithWindowsNewLines(nullptr), nullptr);
}

TEST(NSStringNewlinesTest, AppendingTheNullCharacter) {
  // The explicit length keeps the trailing null in the expected text; built from the literal alone
  // it would end after "ab" and have two characters instead of three.
  EXPECT_EQ(StringByAppendingNullCharacter(PlatformString::Make(u"ab"))->Utf16(), std::u16string(u"ab\0", 3));
  EXPECT_EQ(StringByAppendingNullCharacter(nullptr), nullptr);
}

}  // namespace oxtest::ns_string_newlines_test

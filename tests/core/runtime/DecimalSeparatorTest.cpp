/*
 * Looks up the decimal separator of each locale in a table and compares it with the expected text.
 */
#include "core/runtime/DecimalSeparator.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtest::decimal_separator_test {

namespace {

TEST(DecimalSeparatorTest, TheLocalesNumberSymbolsGiveTheSeparator) {
  // The region counts: de_DE has a comma, de_CH a point.
  const struct {
    const char* locale;
    const char* separator;
  } cases[] = {
      {"en_US", "."}, {"de_DE", ","}, {"fr_FR", ","}, {"de_CH", "."}, {"ja_JP", "."}, {"C", "."}, {"de", ","},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oxhelper::DecimalSeparator(oxplatform::Locale(c.locale)), c.separator) << c.locale;
  }
}

}  // namespace
}  // namespace oxtest::decimal_separator_test

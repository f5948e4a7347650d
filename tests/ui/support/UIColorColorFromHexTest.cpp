/*
 * Checks that a text of exactly six characters makes an opaque colour, two characters per channel,
 * and that another length gives null.
 */
#include "ui/support/UIColorColorFromHex.h"

#include <gtest/gtest.h>

namespace oxtest::ui_color_color_from_hex_test {

namespace {

using oxplatform::ColorRef;

TEST(UIColorColorFromHex, SixHexadecimalDigitsMakeAnOpaqueColour) {
  struct Case {
    const char* text;
    bool exists;
    double red, green, blue;
  };
  // The length is checked but the digits are not. "GG" reads as 0, and "A-" as 10, because reading
  // stops at the first character that is not hexadecimal. The leading # makes seven characters, so
  // that text is rejected.
  for (const Case& c : {Case{"FF8000", true, 1, 128 / 255.0, 0}, Case{"#FF8000", false, 0, 0, 0},
                        Case{"ff800", false, 0, 0, 0}, Case{"GG0010", true, 0, 0, 16 / 255.0},
                        Case{"A-00zz", true, 10 / 255.0, 0, 0}}) {
    const ColorRef color = oxgui::UIColorColorFromHex::colorWithHexString(c.text);
    ASSERT_EQ(color != nullptr, c.exists) << c.text;
    if (!color) continue;
    EXPECT_DOUBLE_EQ(color->red, c.red) << c.text;
    EXPECT_DOUBLE_EQ(color->green, c.green) << c.text;
    EXPECT_DOUBLE_EQ(color->blue, c.blue) << c.text;
    EXPECT_EQ(color->alpha, 1);
  }
}

}  // namespace

}  // namespace oxtest::ui_color_color_from_hex_test

/*
 * Checks that a line survives being boxed as a value, and that unsuitable boxes yield a zero line.
 */
#include "ui/support/CGLine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace oxtest::cg_line_test {

using namespace oxgui;

TEST(CGLineTest, ALineRoundTripsThroughItsBox) {
  const CGLine line{{1.5f, -2}, {3, 4.25f}};
  const oxplatform::ValueRef box = ValueWithCGLine(line);
  EXPECT_EQ(box->objCType(), "{?={CGPoint=ff}{CGPoint=ff}}");
  // Four floats of 4 bytes each.
  EXPECT_EQ(box->size(), 16u);
  EXPECT_EQ(CGLineValue(box), line);
}

TEST(CGLineTest, ABoxOfAnythingElseGivesAZeroLine) {
  const float four[4] = {1, 2, 3, 4};
  const std::int32_t one = 7;
  const CGLine zero;
  // The size matches, but the type is another.
  EXPECT_EQ(CGLineValue(oxplatform::Value::valueWithBytes(four, sizeof four, "{CGRect={CGPoint=ff}{CGSize=ff}}")),
            zero);
  // The type matches, but 4 bytes are too few.
  EXPECT_EQ(CGLineValue(oxplatform::Value::valueWithBytes(&one, sizeof one, kCGLineObjCType)), zero);
  EXPECT_EQ(CGLineValue(nullptr), zero);
}

}  // namespace oxtest::cg_line_test

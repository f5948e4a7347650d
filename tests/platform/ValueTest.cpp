/*
 * Boxes a 32-bit integer in a Value and checks that its bytes are returned for a buffer of the
 * same size.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace oxtest::value_test {

using namespace oxplatform;

TEST(ValueTest, TheBytesComeBackOnlyAtTheirOwnSize) {
  const std::int32_t boxed = 0x01020304;
  const ValueRef value = Value::valueWithBytes(&boxed, sizeof boxed, "i");
  EXPECT_EQ(value->objCType(), "i");
  EXPECT_EQ(value->size(), 4u);
  std::int32_t out = 0;
  EXPECT_TRUE(value->getValue(&out, sizeof out));
  EXPECT_EQ(out, boxed);
  // The 7 shows that a refused read leaves the buffer untouched.
  std::int64_t wide = 7;
  EXPECT_FALSE(value->getValue(&wide, sizeof wide));
  EXPECT_EQ(wide, 7);
}

}  // namespace oxtest::value_test

/*
 * Checks the edition number, which is shared by the whole process, and the predicate for the group
 * 2, 3, 21, 25 and 27.
 */
#include <gtest/gtest.h>

#include "core/runtime/Edition.h"

namespace oxtest::edition_test {

TEST(Edition, ThisApplicationIsEdition21AndInTheScreenGroup) {
  EXPECT_EQ(oxhelper::GetEdition(), 21u);
  EXPECT_TRUE(oxhelper::IsEditionIn2_3_21_25_27());
}

TEST(Edition, PredicateTable) {
  for (std::uint32_t e = 0; e <= 40; ++e) {
    const bool expected = e == 2 || e == 3 || e == 21 || e == 25 || e == 27;
    EXPECT_EQ(oxhelper::IsEditionValueIn2_3_21_25_27(e), expected) << e;
  }
}

TEST(Edition, SetEditionKeepsASetValueAgainstZero) {
  oxhelper::SetEdition(28);
  EXPECT_EQ(oxhelper::GetEdition(), 28u);
  EXPECT_FALSE(oxhelper::IsEditionIn2_3_21_25_27());
  oxhelper::SetEdition(0);
  EXPECT_EQ(oxhelper::GetEdition(), 28u);
  // The edition outlives the test, so 21 goes back in: another test expects it as the starting
  // value.
  oxhelper::SetEdition(21);
  EXPECT_TRUE(oxhelper::IsEditionIn2_3_21_25_27());
}

}  // namespace oxtest::edition_test

/*
 * Runs rows of value, mode and expected result through the mapping function.
 */
#include "core/runtime/ConferenceInfoValue.h"

#include <gtest/gtest.h>

#include <tuple>

namespace oxtest::conference_info_value_test {

namespace {

TEST(ConferenceInfoValue, ModesZeroAndTwoAreFixedTheOthersMapTheValue) {
  // The rows with modes 1, 3 and -1 share one map: 0, 1, 2, 3 go to 0, 2, 3, 1 and the others to
  // 4.
  const std::tuple<int, int, int> cases[] = {
      {5, 0, 0},  {0, 2, 1},  {3, 2, 1},  {0, 1, 0},  {1, 1, 2},  {2, 1, 3},
      {3, 1, 1},  {4, 1, 4},  {99, 1, 4}, {-1, 1, 4}, {2, 3, 3},  {1, -1, 2},
  };
  for (const auto& [value, mode, mapped] : cases) {
    EXPECT_EQ(oxhelper::MapConferenceInfoValue(value, mode), mapped) << value << "/" << mode;
  }
}

}  // namespace

}  // namespace oxtest::conference_info_value_test

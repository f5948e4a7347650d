/*
 * Converts an index of row and section to an index path and back, and checks that an oversized row
 * is clamped.
 */
#include "ui/support/PLIndex.h"

#include <gtest/gtest.h>

#include <limits>

namespace oxtest::pl_index_test {

using namespace oxgui;

TEST(PLIndexTest, RowFirstThenSection) {
  const PLIndex index{4000000000u, 2};
  const oxplatform::IndexPath path = IndexPathWithPLindex(index);
  EXPECT_EQ(path.row, 4000000000u);
  EXPECT_EQ(path.section, 2u);
  EXPECT_EQ(PlIndex(path), index);

  oxplatform::IndexPath huge;
  // The low 32 bits of this row are all zero, so plain narrowing would give row 0.
  huge.row = size_t{1} << 40;
  EXPECT_EQ(PlIndex(huge).row, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace oxtest::pl_index_test

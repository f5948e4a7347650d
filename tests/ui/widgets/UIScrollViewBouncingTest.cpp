// Whether a scroll view bounces, as a table of offsets, sizes and insets.
#include "ui/widgets/UIScrollViewBouncing.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/MainQueue.h"
#include "platform/ui/TableView.h"

namespace oxtest::ui_scroll_view_bouncing_test {

namespace {

using oxplatform::EdgeInsets;
using oxplatform::Point;
using oxplatform::Size;

// Worked limits: content 500 high in a frame of 200 ends at offset 300, so 300 bounces and 299
// does not. At the start the pull must exceed ten points plus the inset: with a top inset of 5 the
// limit is -15, so -11 is quiet and -16 bounces. Content shorter than the frame never counts as
// past its end, but content of exactly its height ends at offset 0 and so bounces at rest.
TEST(UIScrollViewBouncingTest, AtOrPastTheEndOrPulledMoreThanTenPointsPastTheStart) {
  oxplatform::AdoptMainThread();
  struct Case {
    const char* name;
    Point offset;
    Size content;
    EdgeInsets inset;
    bool bouncing;
  };
  // The frame is 100 x 200.
  const Case cases[] = {
      {"at rest", {0, 0}, {50, 500}, {}, false},
      {"pulled down 11", {0, -11}, {50, 500}, {}, true},
      {"pulled down 10", {0, -10}, {50, 500}, {}, false},
      {"pulled down 11 within a top inset of 5", {0, -11}, {50, 500}, {5, 0, 0, 0}, false},
      {"pulled down 16 past a top inset of 5", {0, -16}, {50, 500}, {5, 0, 0, 0}, true},
      {"pulled right 11", {-11, 0}, {50, 500}, {}, true},
      {"pulled right 11 within a left inset of 2", {-11, 0}, {50, 500}, {0, 2, 0, 0}, false},
      {"just above the bottom end", {0, 299}, {50, 500}, {}, false},
      {"at the bottom end", {0, 300}, {50, 500}, {}, true},
      {"past the bottom end", {0, 320}, {50, 500}, {}, true},
      {"past the end of content shorter than the frame", {0, 50}, {99, 150}, {}, false},
      {"at the right end", {200, 0}, {300, 150}, {}, true},
      {"content exactly the frame's height, at rest", {0, 0}, {50, 200}, {}, true},
  };
  for (const Case& c : cases) {
    // A new view for each row, so no inset or offset carries over from the row before.
    oxplatform::ScrollView view(oxplatform::Rect{0, 0, 100, 200});
    view.setContentSize(c.content);
    view.setContentInset(c.inset);
    view.setContentOffset(c.offset);
    EXPECT_EQ(oxgui::isBouncing(view), c.bouncing) << c.name;
  }
}

}  // namespace

}  // namespace oxtest::ui_scroll_view_bouncing_test

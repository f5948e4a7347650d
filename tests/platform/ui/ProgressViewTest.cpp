/*
 * Sets a progress bar to values inside and outside its range, then checks the value it keeps, its
 * dump text and the rectangles it draws.
 */
#include "platform/ui/ProgressView.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "tests/support/UiDriver.h"

namespace oxtest::progress_view_test {

using namespace oxplatform;

TEST(ProgressViewTest, TheProgressStaysBetweenZeroAndOneAndFillsThatShareOfTheTrack) {
  UiDriver driver;
  const auto bar = std::make_shared<ProgressView>(Rect{10, 20, 200, 40});
  // The bar keeps its own height of 2, whatever height it is given.
  EXPECT_EQ(bar->frame().height, 2);
  EXPECT_EQ(bar->progress(), 0.0f);
  struct Case {
    float set;
    float shown;
  };
  // 1.5 is cut to 1 and -0.25 raised to 0. NaN fails every ordered comparison, so it needs its own
  // care to end as 0.
  const Case cases[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {1.5f, 1.0f}, {-0.25f, 0.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    bar->setProgress(c.set, true);
    EXPECT_EQ(bar->progress(), c.shown);
  }
  bar->setProgress(0.25f);
  EXPECT_NE(bar->describeForDump().find("progress=0.25"), std::string::npos) << bar->describeForDump();
  // The filled part is a quarter of the track.
  const std::string drawn = driver.Render(*bar);
  EXPECT_NE(drawn.find("fill (0, 0, 200, 2)"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("fill (0, 0, 50, 2)"), std::string::npos) << drawn;
}

}  // namespace oxtest::progress_view_test

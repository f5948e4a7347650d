// Paths: ovals and arcs, scaling about a point, and which points a filled
// path contains under the even-odd and the non-zero rule.
#include "platform/GraphicsContext.h"

#include <gtest/gtest.h>

#include <numbers>

namespace oxtest::path_test {

namespace {

using oxplatform::Path;
using oxplatform::Point;
using oxplatform::Rect;

TEST(PathTest, ContainmentByTheFillRule) {
  Path frame;
  frame.addRect(Rect{0, 0, 100, 100});
  frame.addOval(Rect{30, 30, 40, 40});  // a circle of radius 20 at (50, 50)
  struct Case {
    Point point;
    bool evenOdd;
    bool nonZero;
  };
  for (const Case& c : {Case{{50, 50}, false, true}, Case{{10, 10}, true, true}, Case{{150, 50}, false, false},
                        Case{{69, 50}, false, true}, Case{{71, 50}, true, true}}) {
    EXPECT_EQ(frame.containsPoint(c.point, true), c.evenOdd) << c.point.x << "," << c.point.y;
    EXPECT_EQ(frame.containsPoint(c.point, false), c.nonZero) << c.point.x << "," << c.point.y;
  }
  EXPECT_FALSE(Path().containsPoint(Point{0, 0}, true));
}

TEST(PathTest, AnArcIsClosedByItsChordAndScalesAboutAPoint) {
  // The upper half-disc of radius 25 at (50, 50), from pi to 0 clockwise.
  const Path half = Path::arc(Point{50, 50}, 25, std::numbers::pi, 0, true);
  EXPECT_TRUE(half.containsPoint(Point{50, 30}, true));
  EXPECT_FALSE(half.containsPoint(Point{50, 60}, true));  // below the chord
  EXPECT_FALSE(half.containsPoint(Point{50, 20}, true));
  // Counter-clockwise from pi to 0: the lower half.
  EXPECT_TRUE(Path::arc(Point{50, 50}, 25, std::numbers::pi, 0, false).containsPoint(Point{50, 60}, true));

  const Path smaller = half.scaled(0.8, Point{50, 50});
  EXPECT_DOUBLE_EQ(smaller.elements().front().radius, 20);
  EXPECT_FALSE(smaller.containsPoint(Point{50, 28}, true));
  EXPECT_TRUE(smaller.containsPoint(Point{50, 32}, true));
  const Path oval = Path::ovalInRect(Rect{10, 10, 20, 20}).scaled(2, Point{0, 0});
  EXPECT_EQ(oval.elements().front().rect, (Rect{20, 20, 40, 40}));
}

}  // namespace

}  // namespace oxtest::path_test

// Views shaped by masks: the overlay with round holes (its mask under the
// even-odd rule, animated changes), the view touches fall through, and the
// half-circle control (its paths, mask, drawing and 80 % touch rule). The
// test's thread is the main thread.
#include "ui/widgets/SubtractionView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/BasicAnimation.h"
#include "platform/GraphicsContext.h"
#include "platform/MainQueue.h"
#include "platform/ShapeLayer.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/View.h"
#include "ui/widgets/CircleSubtractionPath.h"
#include "ui/widgets/CustomShapeLayer.h"
#include "ui/widgets/HalfCircleView.h"
#include "ui/widgets/TouchThroughView.h"

namespace oxtest::cut_out_overlays_test {

namespace {

using oxplatform::Point;
using oxplatform::Rect;

// Whether the overlay shows at the point: inside its mask's filled area.
bool Shows(const oxgui::SubtractionView& view, Point point) {
  // The cast holds because the view's mask is its shape layer. The point is in the mask's
  // coordinates, which match the view's own because the mask's frame starts at (0, 0).
  return static_cast<const oxplatform::ShapeLayer&>(*view.layer().mask()).containsPoint(point);
}

class CutOutOverlaysTest : public ::testing::Test {
 protected:
  CutOutOverlaysTest() {
    oxplatform::AdoptMainThread();
    // Work left on the queue by an earlier test runs before this one starts; the destructor does
    // the same for the tests that follow.
    oxplatform::RunMainQueueUntilIdle();
  }
  ~CutOutOverlaysTest() override { oxplatform::RunMainQueueUntilIdle(); }
};

TEST_F(CutOutOverlaysTest, ACircleIsAHoleAndTheOverlapOfTwoIsNot) {
  const auto owner = std::make_shared<oxgui::SubtractionView>(Rect{20, 30, 100, 100});
  oxgui::SubtractionView& view = *owner;
  const auto& mask = view.maskLayer();
  ASSERT_EQ(view.layer().mask(), mask);
  EXPECT_TRUE(view.layer().masksToBounds());
  // The mask lies in the view's coordinates, so the view's origin of (20, 30) does not appear in
  // it.
  EXPECT_EQ(mask->frame(), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(mask->fillRule(), oxplatform::FillRule::EvenOdd);
  EXPECT_EQ(*mask->fillColor(), (oxplatform::Color{0, 0, 0, 1}));

  auto circle = std::make_shared<oxgui::CircleSubtractionPath>(Point{50, 50}, 20);
  // The mask's path holds the bounds and the circles, filled by the even-odd rule. A point in the
  // bounds alone is enclosed once and shows; inside one circle it is enclosed twice and is a hole;
  // inside two it is enclosed three times and shows again.
  view.addSubstractionPath(circle);
  struct Case {
    Point point;
    bool shows;
  };
  // With radius 20 about (50, 50), the point (65, 50) is 15 away and in the hole, while (71, 50)
  // is 21 away and just outside it.
  for (const Case& c : {Case{{50, 50}, false}, Case{{65, 50}, false}, Case{{10, 10}, true}, Case{{71, 50}, true}}) {
    EXPECT_EQ(Shows(view, c.point), c.shows) << c.point.x << "," << c.point.y;
  }

  // The centres are 20 apart: (60, 50) is 10 from both, (40, 50) is 10 from the first and 30 from
  // the second, (85, 50) is 35 and 15 away.
  view.addSubstractionPath(std::make_shared<oxgui::CircleSubtractionPath>(Point{70, 50}, 20));
  EXPECT_TRUE(Shows(view, Point{60, 50}));   // in both circles
  EXPECT_FALSE(Shows(view, Point{40, 50}));  // in the first only
  EXPECT_FALSE(Shows(view, Point{85, 50}));  // in the second only

  // Takes effect on the mask at once, with no call to applySubstractedPaths().
  view.clearSubtractionPaths();
  EXPECT_TRUE(view.subtractedPaths().empty());
  EXPECT_TRUE(Shows(view, Point{50, 50}));

  // The mask keeps the frame it got when the view was made.
  view.setFrame(Rect{0, 0, 200, 200});
  view.layoutIfNeeded();
  EXPECT_EQ(mask->frame(), (Rect{0, 0, 100, 100}));
  EXPECT_TRUE(Shows(view, Point{150, 150}));  // the path follows the bounds
}

TEST_F(CutOutOverlaysTest, ACirclesPathFollowsItsCentreAndMovingItAnimatesTheHole) {
  const auto owner = std::make_shared<oxgui::SubtractionView>(Rect{0, 0, 100, 100});
  oxgui::SubtractionView& view = *owner;
  auto circle = std::make_shared<oxgui::CircleSubtractionPath>(Point{50, 50}, 20);
  view.addSubstractionPath(circle);
  // Clears what adding the circle may have started, so the animation found below comes from
  // applySubstractedPaths().
  view.maskLayer()->removeAllAnimations();
  oxplatform::RunMainQueueUntilIdle();
  // The circle rebuilds its own path from the new centre and radius; applySubstractedPaths() then
  // brings it into the mask.
  circle->setCenter(Point{20, 20});
  circle->setRadius(10);
  EXPECT_TRUE(circle->path().containsPoint(Point{25, 20}, true));
  EXPECT_FALSE(circle->path().containsPoint(Point{50, 50}, true));
  view.applySubstractedPaths();
  // The mask's path already has its final value here, though the animation has not run: it only
  // shows the way there.
  EXPECT_TRUE(Shows(view, Point{50, 50}));
  EXPECT_FALSE(Shows(view, Point{20, 20}));
  const auto animation = view.maskLayer()->animationForKey("path");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->keyPath(), "path");
  EXPECT_DOUBLE_EQ(animation->duration(), 0.3);
  EXPECT_EQ(animation->timingFunction(), oxplatform::TimingFunction::EaseInEaseOut);

  oxgui::CustomShapeLayer layer;
  // A key other than the path, here the opacity, gets no action from the layer.
  EXPECT_EQ(layer.actionForKey("opacity"), nullptr);
}

TEST_F(CutOutOverlaysTest, TouchesOnTheEmptyAreaOfATouchThroughViewReachTheViewBelow) {
  const auto root = std::make_shared<oxplatform::View>(Rect{0, 0, 320, 480});
  const auto button = std::make_shared<oxplatform::Control>(Rect{10, 10, 100, 40});
  const auto overlay = std::make_shared<oxgui::TouchThroughView>(Rect{0, 0, 320, 480});
  const auto badge = std::make_shared<oxplatform::View>(Rect{200, 300, 50, 50});
  // The order matters: the overlay is added after the button and so lies in front of it, covering
  // the whole root.
  root->addSubview(button);
  root->addSubview(overlay);
  overlay->addSubview(badge);
  // The overlay contains all three points but is never the answer itself: the button behind it,
  // its own badge, and the bare root are.
  EXPECT_EQ(root->hitTest(Point{20, 20}, nullptr), button);
  EXPECT_EQ(root->hitTest(Point{210, 310}, nullptr), badge);
  EXPECT_EQ(root->hitTest(Point{150, 200}, nullptr), root);
}

TEST_F(CutOutOverlaysTest, TheHalfCircleShowsAndTakesTouchesByItsState) {
  const auto view = std::make_shared<oxgui::HalfCircleView>(Rect{0, 0, 100, 50});
  view->layoutIfNeeded();
  // Laying out again must leave the same paths.
  view->setNeedsLayout();
  view->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(view->compressedSize(), 50);
  // For 100 x 50 the outer line has radius 50 and the inner one half of that, 25. Each fill is 1
  // point smaller, 49 and 24, about the middle of the bottom edge.
  EXPECT_EQ(view->bezierOuterLineArc().elements().front().radius, 50);
  EXPECT_DOUBLE_EQ(view->bezierOuterArc().elements().front().radius, 49);
  EXPECT_DOUBLE_EQ(view->bezierInnerLineArc().elements().front().radius, 25);
  EXPECT_DOUBLE_EQ(view->bezierInnerArc().elements().front().radius, 24);
  EXPECT_EQ(view->bezierInnerArc().elements().front().point, (Point{50, 50}));

  // The limits are 80 % of the radii 25 and 50. Compressed, (50, 29) is 21 away and missed;
  // expanded, (50, 12) is 38 away and taken, (50, 9) is 41 away and missed.
  struct Case {
    bool expanded;
    Point point;
    bool taken;
  };
  // Compressed: within 20 points of (50, 50); expanded: within 40.
  for (const Case& c : {Case{false, {50, 10}, false}, Case{false, {50, 35}, true}, Case{false, {50, 29}, false},
                        Case{true, {50, 9}, false}, Case{true, {50, 12}, true}, Case{true, {20, 45}, true}}) {
    view->setExpanded(c.expanded);
    // Layout is forced after the state changes, so the hit test meets the shape of that state.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->hitTest(c.point, nullptr) == view, c.taken)
        << c.expanded << " " << c.point.x << "," << c.point.y;
  }
}

TEST_F(CutOutOverlaysTest, TheExpandedHalfCircleDrawsItsRimWithTheCopyBlendMode) {
  const auto view = std::make_shared<oxgui::HalfCircleView>(Rect{0, 0, 100, 50});
  for (const bool expanded : {false, true}) {
    view->setExpanded(expanded);
    view->setNeedsLayout();
    // The test owns this context and has to release it once the operations are read.
    oxplatform::GraphicsContext* context = oxplatform::GraphicsContext::Create();
    view->renderInContext(*context);
    std::vector<std::string> fills;
    for (const auto& op : context->operations()) {
      if (op.kind != oxplatform::DrawOperation::Kind::FillPath) continue;
      // Gives radius, alpha cut to four characters and blend mode, as in "49 0.75 copy".
      fills.push_back(std::to_string(static_cast<int>(op.path.elements().front().radius)) + " " +
                      std::to_string(op.color->alpha).substr(0, 4) +
                      (op.blendMode == oxplatform::BlendMode::Copy ? " copy" : ""));
    }
    oxplatform::ContextRelease(context);
    if (expanded) {
      // Larger discs come first, so each smaller one leaves a 1 point rim of the one beneath. The
      // 49 disc needs the copy mode: blended normally over the opaque 50 disc, its alpha of 0.75
      // would still end up opaque.
      EXPECT_EQ(fills, (std::vector<std::string>{"50 1.00", "49 0.75 copy", "25 1.00", "24 1.00"}));
    } else {
      EXPECT_EQ(fills, (std::vector<std::string>{"25 1.00", "24 1.00"}));
    }
  }
}

}  // namespace

}  // namespace oxtest::cut_out_overlays_test

// Dragging a view with a finger: the handle where it is grabbed, the cage it
// stays in, the axes it moves along, the blocks that hear the drag, the
// anchor at the finger and the 80 % rule of a shape-masked view. The pans
// come through a shown window as the device delivers them.
#include "ui/widgets/Draggable.h"

#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/Layer.h"
#include "platform/ShapeLayer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

namespace oxtest::dragging_test {

namespace {

using oxgui::Draggable;
using oxplatform::Point;
using oxplatform::Rect;
using oxplatform::View;

class DraggingTest : public ::testing::Test {
 protected:
  DraggingTest() {
    controller = std::make_shared<oxplatform::ViewController>();
    window = std::make_shared<oxplatform::Window>(Rect{0, 0, 320, 480});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    driver.Pump();
    // The cage's own superview, so that its coordinates are the superview's.
    area = std::make_shared<View>(Rect{0, 0, 320, 480});
    controller->view()->addSubview(area);
  }
  ~DraggingTest() override {
    window->setHidden(true);
    driver.Pump();
  }
  std::shared_ptr<View> MakeDraggable(Rect frame) {
    auto view = std::make_shared<View>(frame);
    area->addSubview(view);
    Draggable::enableDragging(*view);
    return view;
  }
  // Records the blocks' calls as "started", "moved", "ended".
  void Listen(View& view) {
    const auto record = [this](const char* what) {
      return [this, what](View& v) { blocks.push_back(std::string(what) + (&v == listened ? "" : " (other)")); };
    };
    listened = &view;
    Draggable::setDraggingStartedBlock(view, record("started"));
    Draggable::setDraggingMovedBlock(view, record("moved"));
    Draggable::setDraggingEndedBlock(view, record("ended"));
  }

  UiDriver driver;
  std::shared_ptr<oxplatform::ViewController> controller;
  std::shared_ptr<oxplatform::Window> window;
  std::shared_ptr<View> area;
  std::vector<std::string> blocks;
  const View* listened = nullptr;
};

void ExpectFrame(const View& view, Rect expected, const std::string& what) {
  const Rect frame = view.frame();
  EXPECT_NEAR(frame.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(frame.y, expected.y, 1e-9) << what;
  EXPECT_EQ(frame.width, expected.width) << what;
  EXPECT_EQ(frame.height, expected.height) << what;
}

}  // namespace

TEST_F(DraggingTest, EnablingMakesAOneFingerPanOverTheWholeView) {
  const auto view = MakeDraggable(Rect{30, 40, 60, 50});
  const auto pan = Draggable::panGesture(*view);
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->view(), view);
  EXPECT_EQ(pan->minimumNumberOfTouches(), 1u);
  EXPECT_EQ(pan->maximumNumberOfTouches(), 1u);
  EXPECT_TRUE(pan->cancelsTouchesInView());
  EXPECT_EQ(Draggable::handle(*view), (Rect{0, 0, 60, 50}));
  EXPECT_EQ(Draggable::cagingArea(*view), Rect{});
  EXPECT_TRUE(Draggable::shouldMoveAlongX(*view));
  EXPECT_TRUE(Draggable::shouldMoveAlongY(*view));

  // A handle is taken only within the view's own rectangle.
  struct Case {
    Rect handle;
    Rect kept;
  };
  const Case cases[] = {
      {{10, 10, 20, 20}, {10, 10, 20, 20}},
      {{0, 0, 60, 50}, {0, 0, 60, 50}},
      {{50, 0, 20, 10}, {0, 0, 60, 50}},   // past the right edge
      {{-1, 0, 10, 10}, {0, 0, 60, 50}},   // left of it
      {{0, 45, 10, 10}, {0, 0, 60, 50}},   // past the bottom
  };
  for (const Case& c : cases) {
    Draggable::setHandle(*view, Rect{0, 0, 60, 50});
    Draggable::setHandle(*view, c.handle);
    EXPECT_EQ(Draggable::handle(*view), c.kept) << c.handle.x << "," << c.handle.y;
  }

  // Enabled again, it has one recognizer: a pan moves it once.
  Draggable::enableDragging(*view);
  ASSERT_EQ(view->touchRecognizers().size(), 1u);
  EXPECT_EQ(view->touchRecognizers()[0], Draggable::panGesture(*view));
  ASSERT_TRUE(driver.Pan(*view, {10, 10}, {20, 10}));
  ExpectFrame(*view, Rect{40, 40, 60, 50}, "moved once");

  // Each view keeps its own state.
  const auto other = MakeDraggable(Rect{200, 200, 20, 20});
  Draggable::setShouldMoveAlongX(*other, false);
  EXPECT_TRUE(Draggable::shouldMoveAlongX(*view));
  EXPECT_NE(Draggable::panGesture(*other), pan);
}

TEST_F(DraggingTest, TheViewFollowsThePanStepByStepAndTheBlocksHearIt) {
  const auto view = MakeDraggable(Rect{100, 100, 40, 40});
  Listen(*view);
  // Four steps of 5: the translation starts again at each, so the view moves
  // by 20 in all.
  ASSERT_TRUE(driver.Pan(*view, {10, 10}, {30, 30}, 4));
  ExpectFrame(*view, Rect{120, 120, 40, 40}, "moved by the pan");
  EXPECT_EQ(blocks, (std::vector<std::string>{"started", "moved", "moved", "moved", "ended"}));
  // The layer turns about where the finger began the drag.
  EXPECT_EQ(view->layer().anchorPoint(), (Point{15.0 / 40, 15.0 / 40}));

  // One axis only.
  Draggable::setShouldMoveAlongY(*view, false);
  ASSERT_TRUE(driver.Pan(*view, {10, 10}, {15, 15}));
  ExpectFrame(*view, Rect{125, 120, 40, 40}, "only along x");
  Draggable::setShouldMoveAlongY(*view, true);
  Draggable::setShouldMoveAlongX(*view, false);
  ASSERT_TRUE(driver.Pan(*view, {10, 10}, {15, 15}));
  ExpectFrame(*view, Rect{125, 125, 40, 40}, "only along y");
}

TEST_F(DraggingTest, AViewInACageStopsAtItsEdges) {
  struct Case {
    const char* what;
    Point by;
    Rect frame;
  };
  const Case cases[] = {
      {"the right edge would reach 210", {20, 0}, {150, 10, 40, 40}},
      {"inside, to the left", {-20, 0}, {130, 10, 40, 40}},
      {"the right edge would touch 200", {10, 0}, {150, 10, 40, 40}},
      {"the top would reach -5, x still moves", {-5, -15}, {145, 10, 40, 40}},
      {"down inside", {0, 30}, {150, 40, 40, 40}},
  };
  for (const Case& c : cases) {
    const auto view = MakeDraggable(Rect{150, 10, 40, 40});
    Draggable::setCagingArea(*view, Rect{0, 0, 200, 200});
    // One step, within the view (where the pan begins must lie in the handle).
    const Point from{20 - c.by.x / 2, 20 - c.by.y / 2};
    ASSERT_TRUE(driver.Pan(*view, from, {from.x + c.by.x, from.y + c.by.y}));
    ExpectFrame(*view, c.frame, c.what);
    view->removeFromSuperview();
  }
}

TEST_F(DraggingTest, APanThatBeginsOutsideTheHandleMovesNothingAndRunsNoBlock) {
  const auto view = MakeDraggable(Rect{100, 100, 40, 40});
  Draggable::setHandle(*view, Rect{0, 0, 10, 10});
  Listen(*view);
  ASSERT_TRUE(driver.Pan(*view, {30, 30}, {50, 50}, 2));
  ExpectFrame(*view, Rect{100, 100, 40, 40}, "outside the handle");
  EXPECT_TRUE(blocks.empty());
  EXPECT_FALSE(Draggable::touchStartedInside(*view));

  // The pan begins at its first move, at (9, 9): within the handle.
  ASSERT_TRUE(driver.Pan(*view, {4, 4}, {24, 24}, 4));
  ExpectFrame(*view, Rect{120, 120, 40, 40}, "inside the handle");
  EXPECT_EQ(blocks, (std::vector<std::string>{"started", "moved", "moved", "moved", "ended"}));
  EXPECT_TRUE(Draggable::touchStartedInside(*view));
}

TEST_F(DraggingTest, AShapeMaskedViewIsGrabbedWithinEightyPercentOfItsShape) {
  // 100 x 50, masked to the half-disc of radius 25 about the middle of its
  // bottom edge (50, 50): 80 % of it is the half-disc of radius 20. The view
  // itself takes touches everywhere; the drag checks where the pan began
  // (at its first move).
  const auto view = MakeDraggable(Rect{100, 100, 100, 50});
  auto mask = std::make_shared<oxplatform::ShapeLayer>();
  mask->setFrame(Rect{0, 0, 100, 50});
  mask->setPath(oxplatform::Path::arc(Point{50, 50}, 25, std::numbers::pi, 0, true));
  view->layer().setMask(mask);
  struct Case {
    Point began;
    bool grabbed;
  };
  const Case cases[] = {{{50, 40}, true}, {{50, 35}, true}, {{50, 25}, false}, {{5, 45}, false}, {{72, 45}, false}};
  Rect at = view->frame();
  for (const Case& c : cases) {
    ASSERT_TRUE(driver.Pan(*view, Point{c.began.x - 1, c.began.y}, c.began));
    if (c.grabbed) at.x += 1;
    ExpectFrame(*view, at, std::to_string(c.began.x) + "," + std::to_string(c.began.y));
  }
}

}  // namespace oxtest::dragging_test

// The movable button: it follows the finger inside its superview (the lower
// bound first, so a superview narrower than the button puts it at the
// negative difference), through its frame or its constraints, along the
// axes not locked; a move is no tap; it fades to its resting transparency
// after the delay on the test's clock and is opaque again at the next touch.
#include "ui/widgets/MovableButton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "platform/ui/Control.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualClock.h"
#include "tests/support/UiDriver.h"

namespace oxtest::movable_button_test {

namespace {

using oxgui::MovableButton;
using oxplatform::Point;
using oxplatform::Rect;

class MovableButtonTest : public ::testing::Test {
 protected:
  MovableButtonTest() {
    controller = std::make_shared<oxplatform::ViewController>();
    window = std::make_shared<oxplatform::Window>(Rect{0, 0, 320, 480});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    driver.Pump();
  }
  ~MovableButtonTest() override {
    window->setHidden(true);
    driver.Pump();
  }
  // A button of the frame in a superview of the size at the window's origin.
  std::shared_ptr<MovableButton> Button(oxplatform::Size room, Rect frame) {
    superview = std::make_shared<oxplatform::View>(Rect{0, 0, room.width, room.height});
    controller->view()->addSubview(superview);
    auto button = MovableButton::initWithFrame(frame, clock->Factory());
    superview->addSubview(button);
    return button;
  }
  void Advance(double seconds) {
    clock->Advance(boost::posix_time::milliseconds(static_cast<long>(seconds * 1000)));
    driver.Pump();
  }

  UiDriver driver;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<oxplatform::ViewController> controller;
  std::shared_ptr<oxplatform::Window> window;
  std::shared_ptr<oxplatform::View> superview;
};

}  // namespace

TEST_F(MovableButtonTest, ADraggedButtonStaysInsideItsSuperview) {
  struct Case {
    const char* what;
    oxplatform::Size room;
    Rect frame;
    Point by;
    Point origin;
  };
  const Case cases[] = {
      {"inside", {320, 200}, {100, 50, 60, 40}, {30, -20}, {130, 30}},
      {"past the left and top edges", {320, 200}, {100, 50, 60, 40}, {-200, -100}, {0, 0}},
      {"past the right and bottom edges", {320, 200}, {100, 50, 60, 40}, {300, 300}, {260, 160}},
      {"a superview narrower than the button", {40, 200}, {0, 50, 60, 40}, {-5, 0}, {-20, 50}},
      {"the same, dragged right", {40, 200}, {0, 50, 60, 40}, {15, 0}, {-20, 50}},
  };
  for (const Case& c : cases) {
    const auto button = Button(c.room, c.frame);
    ASSERT_TRUE(driver.Pan(*button, {10, 10}, {10 + c.by.x, 10 + c.by.y}, 2));
    EXPECT_EQ(button->frame(), (Rect{c.origin.x, c.origin.y, c.frame.width, c.frame.height})) << c.what;
    EXPECT_EQ(button->locationInOwnView(), (Point{10, 10})) << c.what;
    superview->removeFromSuperview();
  }
}

TEST_F(MovableButtonTest, LockedAxesStayAndConstraintsTakeThePosition) {
  const auto button = Button({320, 200}, {100, 50, 60, 40});
  button->setHorizontalLock(true);
  ASSERT_TRUE(driver.Pan(*button, {10, 10}, {40, 30}));
  EXPECT_EQ(button->frame(), (Rect{100, 70, 60, 40}));
  button->setHorizontalLock(false);
  button->setVerticalLock(true);
  ASSERT_TRUE(driver.Pan(*button, {10, 10}, {40, 30}));
  EXPECT_EQ(button->frame(), (Rect{130, 70, 60, 40}));
  button->setVerticalLock(false);

  // The horizontal constraint takes x, the frame still takes y.
  using oxplatform::LayoutAttribute;
  const auto horizontal = oxplatform::LayoutConstraint::constraintWithItem(
      button, LayoutAttribute::Left, oxplatform::LayoutRelation::Equal, superview, LayoutAttribute::Left, 1, 130);
  const auto vertical = oxplatform::LayoutConstraint::constraintWithItem(
      button, LayoutAttribute::Top, oxplatform::LayoutRelation::Equal, superview, LayoutAttribute::Top, 1, 70);
  button->setConstraintHorizontal(horizontal);
  ASSERT_TRUE(driver.Pan(*button, {10, 10}, {-490, 20}));
  EXPECT_EQ(horizontal->constant(), 0);
  EXPECT_EQ(button->frame(), (Rect{130, 80, 60, 40}));

  // Both: the constants alone change.
  button->setConstraintVertical(vertical);
  ASSERT_TRUE(driver.Pan(*button, {10, 10}, {510, 510}));
  EXPECT_EQ(horizontal->constant(), 260);
  EXPECT_EQ(vertical->constant(), 160);
  EXPECT_EQ(button->frame(), (Rect{130, 80, 60, 40}));
}

TEST_F(MovableButtonTest, AMoveIsNoTap) {
  const auto button = Button({320, 200}, {100, 50, 60, 40});
  std::vector<std::string> events;
  button->addAction([&events](oxplatform::Control&) { events.push_back("up inside"); },
                    oxplatform::ControlEvent::kTouchUpInside);
  button->addAction([&events](oxplatform::Control&) { events.push_back("cancel"); },
                    oxplatform::ControlEvent::kTouchCancel);
  ASSERT_TRUE(driver.TouchView(*button, {10, 10}));
  EXPECT_EQ(events, (std::vector<std::string>{"up inside"}));
  events.clear();
  ASSERT_TRUE(driver.Pan(*button, {10, 10}, {12, 10}));
  EXPECT_EQ(events, (std::vector<std::string>{"cancel"}));
}

TEST_F(MovableButtonTest, ItFadesAfterTheDelayWithoutTouchesAndIsOpaqueAtTheNext) {
  const auto button = Button({320, 200}, {100, 50, 60, 40});
  EXPECT_EQ(button->transparency(), 1.0f);
  EXPECT_EQ(button->transparencyDelay(), 10.0);
  EXPECT_TRUE(button->transparencyActive());
  button->setTransparency(0.3f);
  EXPECT_EQ(button->alpha(), 1.0);
  Advance(9.9);
  EXPECT_EQ(button->alpha(), 1.0);
  Advance(0.1);
  EXPECT_FLOAT_EQ(button->alpha(), 0.3);

  // A touch makes it opaque; the phase runs from the touch's end.
  ASSERT_TRUE(driver.SendTouch(*button, oxplatform::TouchPhase::Began, {10, 10}));
  EXPECT_EQ(button->alpha(), 1.0);
  Advance(5);
  ASSERT_TRUE(driver.SendTouch(*button, oxplatform::TouchPhase::Ended, {10, 10}));
  Advance(9.9);
  EXPECT_EQ(button->alpha(), 1.0);  // the end due 10 s after the beginning was cancelled
  Advance(0.1);
  EXPECT_FLOAT_EQ(button->alpha(), 0.3);

  // Inactive: opaque for good.
  button->setTransparencyActive(false);
  EXPECT_EQ(button->alpha(), 1.0);
  ASSERT_TRUE(driver.TouchView(*button, {10, 10}));
  Advance(20);
  EXPECT_EQ(button->alpha(), 1.0);
  button->setTransparencyDelay(2);
  button->setTransparencyActive(true);
  EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::seconds(2));
  Advance(2);
  EXPECT_FLOAT_EQ(button->alpha(), 0.3);
  EXPECT_EQ(clock->PendingWaits(), 0u);

  // A button that goes cancels its pending end.
  {
    const auto other = MovableButton::initWithFrame(Rect{0, 0, 10, 10}, clock->Factory());
    EXPECT_EQ(clock->PendingWaits(), 1u);
  }
  EXPECT_EQ(clock->PendingWaits(), 0u);
  driver.Pump();
}

}  // namespace oxtest::movable_button_test

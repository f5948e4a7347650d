// The touch-down recognizer: recognised on the first touch, failed by a move
// or an end that comes first.
#include "ui/widgets/TouchDownGestureRecognizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

namespace oxtest::touch_down_gesture_recognizer_test {

namespace {

using oxplatform::GestureRecognizerState;
using oxplatform::Touch;

TEST(TouchDownGestureRecognizerTest, TheFirstTouchRecognisesAtOnceAMoveOrEndFails) {
  // The recognizer is driven by hand here, without a window, so the test's thread has to be made
  // the main thread first.
  oxplatform::AdoptMainThread();
  oxgui::TouchDownGestureRecognizer recognizer;
  std::vector<GestureRecognizerState> told;
  // Stores the state seen inside the action, which shows that the recognizer had already changed
  // state when it told its listeners.
  recognizer.addAction([&told](oxplatform::GestureRecognizer& r) { told.push_back(r.state()); });
  const std::vector<Touch> touch{Touch{1, oxplatform::TouchPhase::Began, {5, 5}, {}}};

  // One touch takes the recognizer from possible straight to ended, and the action runs within
  // this call.
  recognizer.touchesBegan(touch, nullptr);
  EXPECT_EQ(recognizer.state(), GestureRecognizerState::Ended);
  EXPECT_EQ(told, std::vector<GestureRecognizerState>{GestureRecognizerState::Ended});
  recognizer.touchesBegan(touch, nullptr);  // not possible any more: nothing
  EXPECT_EQ(told.size(), 1u);

  struct Case {
    bool moved;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    // Needed in each round: the first starts from the ended state, the second from failed. Without
    // the reset the second check would pass on the old failure.
    recognizer.reset();
    if (c.moved) {
      recognizer.touchesMoved(touch, nullptr);
    } else {
      recognizer.touchesEnded(touch, nullptr);
    }
    EXPECT_EQ(recognizer.state(), GestureRecognizerState::Failed) << c.moved;
  }
  EXPECT_EQ(told.size(), 1u);  // failing tells no action
}

TEST(TouchDownGestureRecognizerTest, ThroughTheWindowItFiresBeforeTheFingerLifts) {
  UiDriver driver;
  auto controller = std::make_shared<oxplatform::ViewController>();
  auto window = std::make_shared<oxplatform::Window>(oxplatform::Rect{0, 0, 320, 480});
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  auto view = std::make_shared<oxplatform::View>(oxplatform::Rect{10, 10, 100, 100});
  controller->view()->addSubview(view);
  auto recognizer = std::make_shared<oxgui::TouchDownGestureRecognizer>();
  view->addGestureRecognizer(std::shared_ptr<oxplatform::GestureRecognizer>(recognizer));
  int downs = 0;
  recognizer->addAction([&downs](oxplatform::GestureRecognizer&) { ++downs; });

  ASSERT_TRUE(driver.SendTouch(*view, oxplatform::TouchPhase::Began, {5, 5}));
  // The count is already 1 while the finger is still down; a tap recognizer would wait for the
  // lift.
  EXPECT_EQ(downs, 1);
  ASSERT_TRUE(driver.SendTouch(*view, oxplatform::TouchPhase::Moved, {9, 9}));
  ASSERT_TRUE(driver.SendTouch(*view, oxplatform::TouchPhase::Ended, {9, 9}));
  // Neither the move nor the lift after recognition fires a second time or turns the success into
  // a failure that would block the next touch.
  EXPECT_EQ(downs, 1);
  // Reset once the finger lifted: the next touch fires again.
  EXPECT_EQ(recognizer->state(), GestureRecognizerState::Possible);
  ASSERT_TRUE(driver.TouchView(*view, {5, 5}));
  EXPECT_EQ(downs, 2);
  // Takes the window off the screen and runs the queued work while the views and the counter still
  // exist.
  window->setHidden(true);
  driver.Pump();
}

}  // namespace

}  // namespace oxtest::touch_down_gesture_recognizer_test

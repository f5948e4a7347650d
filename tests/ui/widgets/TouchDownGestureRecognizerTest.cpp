// The touch-down recognizer: recognised on the first touch, failed by a move
// or an end that comes first.
#include "ui/widgets/TouchDownGestureRecognizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/MainQueue.h"

namespace oxtest::touch_down_gesture_recognizer_test {

namespace {

using oxplatform::GestureRecognizerState;
using oxplatform::Touch;

TEST(TouchDownGestureRecognizerTest, TheFirstTouchRecognisesAtOnceAMoveOrEndFails) {
  oxplatform::AdoptMainThread();
  oxgui::TouchDownGestureRecognizer recognizer;
  std::vector<GestureRecognizerState> told;
  recognizer.addAction([&told](oxplatform::GestureRecognizer& r) { told.push_back(r.state()); });
  const std::vector<Touch> touch{Touch{1, oxplatform::TouchPhase::Began, {5, 5}, {}}};

  recognizer.touchesBegan(touch, nullptr);
  EXPECT_EQ(recognizer.state(), GestureRecognizerState::Ended);
  EXPECT_EQ(told, std::vector<GestureRecognizerState>{GestureRecognizerState::Ended});
  recognizer.touchesBegan(touch, nullptr);  // not possible any more: nothing
  EXPECT_EQ(told.size(), 1u);

  struct Case {
    bool moved;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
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

}  // namespace

}  // namespace oxtest::touch_down_gesture_recognizer_test

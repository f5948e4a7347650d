// Keeping an element above the keyboard: the handler's reactions to the
// will-show and will-hide notifications (as tables of positions), its
// registration, the keyboard animation's options, the part of the window a
// docked keyboard covers and the offset an element needs. The test's thread
// is the main thread.
#include "ui/widgets/KeyboardHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "ui/widgets/KeyboardAnimation.h"
#include "ui/widgets/KeyboardNotificationHelper.h"

namespace oxtest::keyboard_handling_test {

namespace {

using oxgui::KeyboardHandler;
using oxplatform::EdgeInsets;
using oxplatform::KeyboardFrameChange;
using oxplatform::Notification;
using oxplatform::Point;
using oxplatform::Rect;
using oxplatform::View;

// Packs a frame change into the user info as the platform would deliver it. The start frame is
// fixed, so a test chooses just the end frame, the duration and the curve.
Notification KeyboardNotification(const char* name, Rect end, double duration = 0.25, int curve = 7) {
  return Notification{name, nullptr, KeyboardFrameChange{Rect{0, 600, 320, 200}, end, duration, curve}.ToUserInfo()};
}

// A window 320 x 600 at (0, 40) of the screen, a root view at its origin
// holding a scroll view, and in it the element to keep visible.
class KeyboardHandlingTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the views exist when they are nested. The
  // animation record is static and outlives a test, so it is cleared to keep earlier entries out
  // of the checks.
  KeyboardHandlingTest() {
    oxplatform::AdoptMainThread();
    window_->addSubview(root_);
    root_->addSubview(scroll_);
    scroll_->addSubview(field_);
    View::clearRecordedAnimations();
  }
  // Runs before the members are destroyed, so work still queued on the main queue finds the views
  // alive.
  ~KeyboardHandlingTest() override { oxplatform::RunMainQueueUntilIdle(); }

  // The keyboard's top at y in the root view (screen y - 40).
  static Rect KeyboardWithTopAt(double y) { return Rect{0, y + 40, 320, 640 - (y + 40)}; }

  // The window's lower edge is at screen y 640. KeyboardWithTopAt(400) gives {0, 440, 320, 200},
  // which also ends at 640, so the keyboard counts as docked.
  std::shared_ptr<oxplatform::Window> window_ = std::make_shared<oxplatform::Window>(Rect{0, 40, 320, 600});
  std::shared_ptr<View> root_ = std::make_shared<View>(Rect{0, 0, 320, 600});
  std::shared_ptr<oxplatform::ScrollView> scroll_ = std::make_shared<oxplatform::ScrollView>(Rect{0, 100, 320, 500});
  std::shared_ptr<View> field_ = std::make_shared<View>();
};

// With the keyboard's top at 400, a bottom of 430 overlaps by 30. The expected insets agree with
// the larger of overlap + 10 and overlap x factor: 40 for factors 1 and 0.5, 45 for 1.5. An
// overlap of exactly 10 still changes nothing, while 11 gives 21.
TEST_F(KeyboardHandlingTest, WillShowMovesTheContentWhenTheElementReachesMoreThanTenPointsUnderTheKeyboard) {
  struct Case {
    double elementBottom;  // in the root view
    float factor;
    double inset;          // 0: nothing changes
  };
  for (const Case& c : {Case{405, 1, 0}, Case{410, 1, 0}, Case{430, 1, 40}, Case{430, 0.5f, 40}, Case{430, 1.5f, 45},
                        Case{411, 1, 21}, Case{300, 2, 0}}) {
    // The scroll view and the animation record are shared by all rows. Without this reset the 21
    // left by the 411 row would fail the last row, which expects 0.
    scroll_->setContentInset({});
    scroll_->setScrollIndicatorInsets({});
    scroll_->setContentOffset({0, 0});
    View::clearRecordedAnimations();
    // The field's superview is the scroll view at y 100 of the root view.
    field_->setFrame(Rect{10, c.elementBottom - 100 - 30, 200, 30});
    // The handler is called directly and never registered, so this table doesn't depend on the
    // notification center.
    KeyboardHandler handler(root_, field_, scroll_, c.factor);
    // The duration 0.4 differs from the helper's default of 0.25, so finding 0.4 in the record
    // shows that it was read from the notification.
    handler.keyboardWillShow(
        KeyboardNotification(oxplatform::kKeyboardWillShowNotification, KeyboardWithTopAt(400), 0.4, 7));
    const EdgeInsets expected{0, 0, c.inset, 0};
    EXPECT_EQ(scroll_->contentInset(), expected) << c.elementBottom << " x" << c.factor;
    EXPECT_EQ(scroll_->scrollIndicatorInsets(), expected) << c.elementBottom;
    EXPECT_EQ(scroll_->contentOffset(), (Point{0, c.inset})) << c.elementBottom;
    if (c.inset > 0) {
      EXPECT_EQ(View::recordedAnimationDurations(), std::vector<double>{0.4});
      // The keyboard's curve goes into the animation options from bit 16 upwards, which is where
      // UIKit keeps the curve.
      EXPECT_EQ(View::recordedAnimationOptions(), std::vector<unsigned>{7u << 16});
    } else {
      // Below the threshold no animation may be started at all, not even one that would change
      // nothing.
      EXPECT_TRUE(View::recordedAnimationDurations().empty());
    }
  }
}

TEST_F(KeyboardHandlingTest, WillHideResetsInsetsAndOffsetInStepWithTheKeyboard) {
  // This constructor takes no element: hiding resets the scroll view whatever was covered. The
  // insets and the offset are set by hand below, so no earlier show is needed.
  KeyboardHandler handler(root_, scroll_);
  scroll_->setContentInset({0, 0, 40, 0});
  scroll_->setScrollIndicatorInsets({0, 0, 40, 0});
  scroll_->setContentOffset({0, 40});
  handler.keyboardWilllHide(KeyboardNotification(oxplatform::kKeyboardWillHideNotification, Rect{0, 640, 320, 216}, 0.25, 7));
  EXPECT_EQ(scroll_->contentInset(), EdgeInsets{});
  EXPECT_EQ(scroll_->scrollIndicatorInsets(), EdgeInsets{});
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 0}));
  EXPECT_EQ(View::recordedAnimationOptions(), std::vector<unsigned>{7u << 16});
}

TEST_F(KeyboardHandlingTest, RegistersOnceAndEndsItsObservationsWithItself) {
  field_->setFrame(Rect{10, 300, 200, 30});  // bottom 430 in the root view
  auto handler = std::make_unique<KeyboardHandler>(root_, field_, scroll_);
  EXPECT_FALSE(handler->isRegistered());
  // Unregistering before any registration must be harmless.
  handler->unregisterForKeyboardNotifications();  // nothing to end
  handler->registerForKeyboardNotfications();
  handler->registerForKeyboardNotfications();
  EXPECT_TRUE(handler->isRegistered());
  // The end frame's top is at screen y 440, above the 640 passed in, so this acts as a show. The
  // reverse change further down ends at 640 and acts as a hide.
  KeyboardFrameChange{Rect{0, 640, 320, 240}, KeyboardWithTopAt(400), 0.3, 7}.PostShowOrHide(640);
  EXPECT_EQ(View::recordedAnimationDurations().size(), 1u);  // observed once
  // The element overlaps by 30, and 30 + 10 = 40, as in the table above with factor 1.
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 40}));

  KeyboardFrameChange{KeyboardWithTopAt(400), Rect{0, 640, 320, 240}, 0.3, 7}.PostShowOrHide(640);
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 0}));

  handler->unregisterForKeyboardNotifications();
  EXPECT_FALSE(handler->isRegistered());
  KeyboardFrameChange{Rect{0, 640, 320, 240}, KeyboardWithTopAt(400), 0.3, 7}.PostShowOrHide(640);
  // The offset was already 0, so a callback that still arrived would show here as 40.
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 0}));

  // Registered and gone without unregistering: never called back.
  handler->registerForKeyboardNotfications();
  // Destroys the handler while it is registered. Its destruction has to end the observations, or
  // the next post would reach a dead object.
  handler.reset();
  KeyboardFrameChange{Rect{0, 640, 320, 240}, KeyboardWithTopAt(400), 0.3, 7}.PostShowOrHide(640);
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 0}));
}

TEST_F(KeyboardHandlingTest, AHandlerWhoseViewsAreGoneDoesNothing) {
  // Default construction gives the handler no root view, element or scroll view, so both reactions
  // must cope with their absence.
  KeyboardHandler handler;
  handler.keyboardWillShow(KeyboardNotification(oxplatform::kKeyboardWillShowNotification, KeyboardWithTopAt(400)));
  handler.keyboardWilllHide(KeyboardNotification(oxplatform::kKeyboardWillHideNotification, KeyboardWithTopAt(400)));
  EXPECT_FLOAT_EQ(handler.intersectionFactor(), 1.0f);
  EXPECT_TRUE(View::recordedAnimationDurations().empty());
}

TEST_F(KeyboardHandlingTest, OnlyADockedKeyboardCoversPartOfTheWindow) {
  // In the scroll view's coordinates (y 100 of the window at screen y 40).
  const Rect docked = oxgui::KeyboardNotificationHelper::intersectionRectFromNotification(
      KeyboardNotification(oxplatform::kKeyboardWillShowNotification, Rect{0, 424, 320, 216}), *scroll_);
  // 424 + 216 = 640 reaches the window's lower edge, so the keyboard is docked. Its top in the
  // scroll view is 424 - 40 - 100 = 284.
  EXPECT_EQ(docked, (Rect{0, 284, 320, 216}));
  // This keyboard ends at 300 + 216 = 516, short of 640, so it counts as floating although it
  // overlaps the window.
  const Rect floating = oxgui::KeyboardNotificationHelper::intersectionRectFromNotification(
      KeyboardNotification(oxplatform::kKeyboardWillShowNotification, Rect{0, 300, 320, 216}), *scroll_);
  EXPECT_TRUE(floating.isNull());
  // A notification without a keyboard frame gives the null rectangle too, so callers need a single
  // check for both cases.
  EXPECT_TRUE(oxgui::KeyboardNotificationHelper::intersectionRectFromNotification(
                  Notification{oxplatform::kKeyboardWillShowNotification, nullptr, {}}, *scroll_)
                  .isNull());
}

TEST_F(KeyboardHandlingTest, TheOffsetAnElementNeedsIsHowFarItReachesUnderTheKeyboard) {
  const auto controller = std::make_shared<oxplatform::ViewController>();
  controller->view()->setFrame(Rect{0, 0, 320, 600});
  window_->addSubview(controller->view());
  // The scroll view now hangs under the controller's view, which has the same frame as the
  // fixture's root view, so the 100 in the conversions still holds.
  controller->view()->addSubview(scroll_);
  const Notification keyboard = KeyboardNotification(oxplatform::kKeyboardWillShowNotification, KeyboardWithTopAt(400));
  struct Case {
    double bottom;  // in the controller's view
    double oldOffset;
    double needed;
  };
  // The result is bottom + old offset - 400, and never below 0: 390 + 20 - 400 = 10. Unlike the
  // handler, this function adds no margin of 10, so touching the keyboard at 400 needs nothing.
  for (const Case& c : {Case{425, 0, 25}, Case{380, 0, 0}, Case{400, 0, 0}, Case{390, 20, 10}}) {
    field_->setFrame(Rect{10, c.bottom - 100 - 30, 200, 30});
    EXPECT_DOUBLE_EQ(oxgui::calculateNeededOffsetForUIElement(*controller, *field_, keyboard, c.oldOffset), c.needed)
        << c.bottom << " " << c.oldOffset;
  }
  // Without a keyboard frame there is nothing to clear, so the answer is 0.
  EXPECT_DOUBLE_EQ(oxgui::calculateNeededOffsetForUIElement(
                       *controller, *field_, Notification{oxplatform::kKeyboardWillShowNotification, nullptr, {}}, 0),
                   0);
}

}  // namespace

}  // namespace oxtest::keyboard_handling_test

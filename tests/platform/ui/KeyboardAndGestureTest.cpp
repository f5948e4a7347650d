/*
 * Sends keyboard frame changes, taps and back-button presses and checks who receives them. The
 * keyboard's data travels as the user info of a notification and is read back into a
 * KeyboardFrameChange, a tap runs from a view through its recognizer to a target, and the back
 * button acts on the navigation stack.
 */
#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace oxtest::keyboard_and_gesture_test {

using namespace oxplatform;

class KeyboardAndGestureTest : public ::testing::Test {
 protected:
  UiDriver driver;
};

TEST_F(KeyboardAndGestureTest, TheKeyboardsFrameChangeReachesItsObserversWithItsFramesAndTiming) {
  std::optional<KeyboardFrameChange> seen;
  // Declared after seen and so destroyed before it, since its callback writes to seen.
  ObservationGroup observations;
  observations.Observe(kKeyboardWillChangeFrameNotification,
                       [&](const Notification& n) { seen = KeyboardFrameChange::FromUserInfo(n.userInfo); });
  // The keyboard rises by its own height: 667 - 216 = 451.
  const KeyboardFrameChange change{{0, 667, 375, 216}, {0, 451, 375, 216}, 0.25, 7};
  driver.ChangeKeyboardFrame(change);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->begin, change.begin);
  EXPECT_EQ(seen->end, change.end);
  EXPECT_EQ(seen->duration, 0.25);
  EXPECT_EQ(seen->curve, 7);

  UserInfo broken = change.ToUserInfo();
  // A missing key or a value of the wrong type gives no result at all, never a half-filled one.
  broken.erase(kKeyboardFrameEndUserInfoKey);
  EXPECT_FALSE(KeyboardFrameChange::FromUserInfo(broken));
  broken = change.ToUserInfo();
  broken[kKeyboardFrameBeginUserInfoKey] = Object("not a rectangle");
  EXPECT_FALSE(KeyboardFrameChange::FromUserInfo(broken));
}

TEST_F(KeyboardAndGestureTest, ATapRecognizerRunsItsActionsForItsViewOnly) {
  struct Target {
    void Act() { ++calls; }
    int calls = 0;
  };
  auto target = std::make_shared<Target>();
  auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->addTarget(target, &Target::Act);
  tap->setCancelsTouchesInView(false);
  EXPECT_FALSE(tap->recognizeTap());  // on no view
  view->addGestureRecognizer(tap);
  EXPECT_EQ(tap->view(), view);
  ASSERT_TRUE(driver.TapView(*view));
  EXPECT_EQ(target->calls, 1);
  view->setHidden(true);
  // The recognizer refuses while its view is hidden, just as it does without a view, and a refused
  // tap leaves the target's count at 1.
  EXPECT_FALSE(tap->recognizeTap());
  view->setHidden(false);
  view->removeGestureRecognizer(tap);
  EXPECT_FALSE(tap->view());
  EXPECT_FALSE(tap->recognizeTap());
  EXPECT_EQ(target->calls, 1);
}

TEST_F(KeyboardAndGestureTest, ANavigationBarShowsItsRightItemsAndABackButtonThatPops) {
  auto root = std::make_shared<ViewController>();
  auto pushed = std::make_shared<ViewController>();
  auto navigation = NavigationController::withRootViewController(root);
  auto window = std::make_shared<Window>();
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  navigation->pushViewController(pushed, false);
  driver.Pump();
  const auto bar = navigation->navigationBar();
  EXPECT_TRUE(bar->showsBackButton());
  auto first = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Trash);
  auto second = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Compose);
  pushed->navigationItem()->setRightBarButtonItems({first, nullptr, second});
  // The null entry is dropped, and the first of the remaining items also serves as the single
  // right item.
  EXPECT_EQ(pushed->navigationItem()->rightBarButtonItems().size(), 2u);
  EXPECT_EQ(pushed->navigationItem()->rightBarButtonItem(), first);
  // Even an item with a null title counts as a left item and hides the back button.
  pushed->navigationItem()->setLeftBarButtonItem(BarButtonItem::itemWithTitle(nullptr, BarButtonItemStyle::Plain));
  EXPECT_FALSE(bar->showsBackButton());  // a left item takes its place
  EXPECT_FALSE(bar->tapBackButton());
  pushed->navigationItem()->setLeftBarButtonItem(nullptr);
  // Clearing the left item brings the back button back. Its tap pops to the root, where there is
  // nothing to return to and the button goes away.
  ASSERT_TRUE(bar->tapBackButton());
  EXPECT_EQ(navigation->topViewController(), root);
  EXPECT_FALSE(bar->showsBackButton());
  window->setHidden(true);
}

}  // namespace oxtest::keyboard_and_gesture_test

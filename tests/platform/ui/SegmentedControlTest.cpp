// The segmented control (value-changed only on a user's touch), the
// transition between two children, and a navigation controller made with a
// bar class of its own. The test's thread is the main thread.
#include "platform/ui/SegmentedControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/PlatformException.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace oxtest::segmented_control_test {

namespace {

using namespace oxplatform;

TEST(SegmentedControlTest, OnlyAUsersTouchThatChangesTheSelectionSendsValueChanged) {
  AdoptMainThread();
  const auto control = std::make_shared<SegmentedControl>();
  int changes = 0;
  // Counts the events. The calls made in code below must leave it at 0, and only touchSegment may
  // raise it.
  control->addAction([&changes](Control&) { ++changes; }, ControlEvent::kValueChanged);
  EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);
  control->insertSegmentWithTitle("b", 0, false);
  control->insertSegmentWithTitle("c", 5, false);  // past the end: appended
  // Inserting at 0 pushes the others along: b, then b c, then a b c.
  control->insertSegmentWithTitle("a", 0, false);
  ASSERT_EQ(control->numberOfSegments(), 3u);
  EXPECT_EQ(control->titleForSegmentAtIndex(0), "a");
  EXPECT_EQ(control->titleForSegmentAtIndex(2), "c");

  control->setSelectedSegmentIndex(1);
  EXPECT_EQ(control->selectedSegmentIndex(), 1);
  // Three segments have the indices 0 to 2, so 3 is out of range and clears the selection instead
  // of keeping 1.
  control->setSelectedSegmentIndex(3);
  EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);
  EXPECT_EQ(changes, 0);

  // The result says whether the touch was taken, not whether it changed anything: touching segment
  // 2 again still gives true but sends no second event.
  EXPECT_TRUE(control->touchSegment(2));
  EXPECT_EQ(control->selectedSegmentIndex(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(control->touchSegment(2));  // no change, no event
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(control->touchSegment(3));
  control->setEnabled(false);
  EXPECT_FALSE(control->touchSegment(0));
  EXPECT_EQ(control->selectedSegmentIndex(), 2);
  EXPECT_EQ(changes, 1);
}

TEST(ViewControllerTransitionTest, PutsTheNewViewInPlaceAndCompletesOnALaterPass) {
  AdoptMainThread();
  const auto parent = std::make_shared<ViewController>();
  const auto from = std::make_shared<ViewController>();
  const auto to = std::make_shared<ViewController>();
  const auto stranger = std::make_shared<ViewController>();
  parent->addChildViewController(from);
  parent->addChildViewController(to);
  // The views on either side show that the new view takes the old one's place in the order and is
  // not just added on top.
  const auto behind = std::make_shared<View>();
  const auto front = std::make_shared<View>();
  parent->view()->addSubview(behind);
  parent->view()->addSubview(from->view());
  parent->view()->addSubview(front);

  // Both controllers must be children of the parent. The stranger was never added, so the call
  // throws and the valid transition below still finds the old view in place.
  EXPECT_THROW(parent->transitionFromViewController(from, stranger, 0, 0, {}, {}), PlatformException);

  // The record belongs to the class and not to one view, so entries left by earlier work have to
  // go first.
  View::clearRecordedAnimations();
  std::vector<bool> completions;
  parent->transitionFromViewController(from, to, 0, 0, {}, [&completions](bool finished) {
    completions.push_back(finished);
  });
  EXPECT_EQ(parent->view()->subviews(), (std::vector<std::shared_ptr<View>>{behind, to->view(), front}));
  EXPECT_EQ(from->view()->superview(), nullptr);
  // A duration of 0 is still recorded as one animation.
  EXPECT_EQ(View::recordedAnimationDurations(), std::vector<double>{0});
  // The views have already changed places when the call returns, but the completion waits for the
  // main queue to run.
  EXPECT_TRUE(completions.empty());
  RunMainQueueUntilIdle();
  EXPECT_EQ(completions, std::vector<bool>{true});
}

// Adds nothing to its base. It exists so that a dynamic cast can tell a bar made by the factory
// from the default one.
class OwnBar : public NavigationBar {
 public:
  using NavigationBar::NavigationBar;
};

TEST(NavigationControllerBarClassTest, MakesItsBarWithTheFactory) {
  AdoptMainThread();
  const auto owner = std::make_shared<NavigationController>(
      [](Rect frame) -> std::shared_ptr<NavigationBar> { return std::make_shared<OwnBar>(frame); });
  NavigationController& navigation = *owner;
  const auto bar = navigation.navigationBar();
  EXPECT_NE(std::dynamic_pointer_cast<OwnBar>(bar), nullptr);
  EXPECT_EQ(bar->frame().height, 44);
  // The factory's bar is kept: asking again gives the same object.
  EXPECT_EQ(navigation.navigationBar(), bar);
  EXPECT_EQ(std::dynamic_pointer_cast<OwnBar>(std::make_shared<NavigationController>()->navigationBar()), nullptr);
}

}  // namespace

}  // namespace oxtest::segmented_control_test

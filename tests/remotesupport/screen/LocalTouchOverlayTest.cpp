/*
 * Feeds hand-made touch events to the touch detection and follows them to the indicators drawn
 * over the captured screen. The detection turns touch phases into delegate calls and keeps the
 * identifiers of the fingers that are down. The first tests put a recording delegate behind it;
 * the last one uses the image manager, which makes itself the delegate when it is created. There a
 * touch becomes an image, and fetching the image list also clears away the touches that have
 * ended.
 */
#include "remotesupport/screen/OXRemoteScreenImageManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "remotesupport/screen/LocalTouchDetection.h"
#include "tests/support/ManualClock.h"
#include "tests/support/UiDriver.h"

namespace oxtest::local_touch_overlay_test {

using oxplatform::Event;
using oxplatform::Point;
using oxplatform::Touch;
using oxplatform::TouchPhase;
using oxremotesupport::LocalTouchDetection;
using oxremotesupport::LocalTouchDetectionDelegate;
using oxremotesupport::OXRemoteScreenImageManager;

// Without a window the location is reported as it stands; with one, the window's origin is added.
Touch At(std::uint64_t id, TouchPhase phase, Point location, const std::shared_ptr<oxplatform::Window>& window = {}) {
  return Touch{id, phase, location, window};
}

// Leaves the event's type at its default, which the detection handles as a touch event.
Event Touches(std::vector<Touch> touches) {
  Event event;
  event.allTouches = std::move(touches);
  return event;
}

// Every delegate call as "began 1 (10, 20)".
class RecordingDelegate : public LocalTouchDetectionDelegate {
 public:
  void touchBegan(std::uint64_t touch, Point p) override { Record("began", touch, p); }
  void touchMoved(std::uint64_t touch, Point p) override { Record("moved", touch, p); }
  void touchEnd(std::uint64_t touch, Point p) override { Record("end", touch, p); }
  std::vector<std::string> calls;

 private:
  // Coordinates are cut to whole numbers, so a fraction would not show in the recorded text.
  void Record(const char* what, std::uint64_t touch, Point p) {
    calls.push_back(std::string(what) + " " + std::to_string(touch) + " (" + std::to_string(int(p.x)) + ", " +
                    std::to_string(int(p.y)) + ")");
  }
};

class LocalTouchOverlayTest : public ::testing::Test {
 protected:
  UiDriver driver_;
  // Declared before the detection, which is constructed with it and must be destroyed first.
  oxplatform::NotificationCenter center_;
  std::shared_ptr<LocalTouchDetection> detection_ = std::make_shared<LocalTouchDetection>(center_);
};

// Positions in screen points: the location in the window moved by its origin.
TEST_F(LocalTouchOverlayTest, PhasesBecomeCallsAndKeepTheCurrentTouches) {
  const auto delegate = std::make_shared<RecordingDelegate>();
  const auto window = std::make_shared<oxplatform::Window>(oxplatform::Rect{0, 100, 320, 380});
  // Comes before any delegate is set, so this finger is not even remembered.
  detection_->processEvent(Touches({At(1, TouchPhase::Began, {1, 1})}));
  EXPECT_TRUE(detection_->currentTouches().empty());
  detection_->setDelegate(delegate);

  // The window's origin is (0, 100), so (10, 20) is reported as (10, 120); touch 2 has no window
  // and stays at (5, 5).
  detection_->processEvent(Touches({At(1, TouchPhase::Began, {10, 20}, window), At(2, TouchPhase::Began, {5, 5})}));
  // A stationary touch makes no call but still counts as down.
  detection_->processEvent(Touches({At(1, TouchPhase::Moved, {11, 21}, window), At(2, TouchPhase::Stationary, {5, 5})}));
  EXPECT_EQ(detection_->currentTouches(), (std::vector<std::uint64_t>{1, 2}));
  // Cancelled is reported as an end, at the location the event carries.
  detection_->processEvent(Touches({At(2, TouchPhase::Cancelled, {6, 6})}));
  // The type decides before the phases do: this motion event carries an Ended touch, yet touch 1
  // stays down and no call is made.
  Event motion;
  motion.type = oxplatform::EventType::Motion;
  motion.allTouches = {At(1, TouchPhase::Ended, {0, 0})};
  detection_->processEvent(motion);
  EXPECT_EQ(detection_->currentTouches(), (std::vector<std::uint64_t>{1}));
  detection_->processEvent(Touches({At(1, TouchPhase::Ended, {12, 22}, window)}));
  EXPECT_TRUE(detection_->currentTouches().empty());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"began 1 (10, 120)", "began 2 (5, 5)", "moved 1 (11, 121)",
                                                        "end 2 (6, 6)", "end 1 (12, 122)"}));
}

TEST_F(LocalTouchOverlayTest, ResigningActiveEndsEveryFingerDown) {
  const auto delegate = std::make_shared<RecordingDelegate>();
  detection_->setDelegate(delegate);
  detection_->processEvent(Touches({At(1, TouchPhase::Began, {10, 20}), At(2, TouchPhase::Began, {30, 40})}));
  // The notification carries no positions, so the ends are reported where each finger was last
  // seen. The touches are already gone when the post returns.
  center_.PostNotification(oxplatform::kApplicationWillResignActiveNotification);
  EXPECT_TRUE(detection_->currentTouches().empty());
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"began 1 (10, 20)", "began 2 (30, 40)", "end 1 (10, 20)", "end 2 (30, 40)"}));

  // Without a delegate nothing is reported, and the touches go all the same.
  detection_->processEvent(Touches({At(3, TouchPhase::Began, {1, 1})}));
  detection_->setDelegate(nullptr);
  center_.PostNotification(oxplatform::kApplicationWillResignActiveNotification);
  EXPECT_TRUE(detection_->currentTouches().empty());
  // Four calls from before plus "began 3"; the end of touch 3 had nobody to go to.
  EXPECT_EQ(delegate->calls.size(), 5u);
}

// A tap that begins and ends between two captures is in the first overlay
// list and gone from the second; a finger that comes back under the same
// identifier before the capture keeps its indicator.
TEST_F(LocalTouchOverlayTest, AShortTapShowsInOneCapturedList) {
  boost::asio::io_context io;
  const auto clock = ManualClock::Create();
  // The service is never run and the clock never advanced in this test, so the removals seen below
  // do not come from a timer.
  const auto manager = OXRemoteScreenImageManager::Create(detection_, &io, clock->Factory());
  EXPECT_EQ(detection_->delegate(), manager);

  detection_->processEvent(Touches({At(7, TouchPhase::Began, {100, 200})}));
  detection_->processEvent(Touches({At(7, TouchPhase::Moved, {110, 210})}));
  detection_->processEvent(Touches({At(7, TouchPhase::Ended, {110, 210})}));
  // The end only marks the indicator for removal. Removing it at once would lose a tap that falls
  // between two captures.
  EXPECT_EQ(manager->touchesToRemoveAfterUse(), (std::vector<oxremotesupport::ImageIdentifier>{7}));
  const auto first = manager->imagesForScreen();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->uniqueIdentifier(), 7u);
  // The last two numbers are the shift, here the position of the last move and not that of the
  // beginning.
  EXPECT_EQ(first[0]->transform(), (oxplatform::AffineTransform{1, 0, 0, 1, 110, 210}));
  ASSERT_TRUE(first[0]->image()) << "the bundle's localTouchIndicator.png";
  // The centre of the 44 x 44 indicator.
  EXPECT_EQ(first[0]->hotspot(), (Point{22, 22}));
  EXPECT_EQ(first[0]->zOrder(), 0u);
  // The call above used up the mark and dropped the indicator, so reading the list changes the
  // manager's state.
  EXPECT_TRUE(manager->imagesForScreen().empty());

  detection_->processEvent(Touches({At(8, TouchPhase::Began, {1, 2})}));
  detection_->processEvent(Touches({At(8, TouchPhase::Ended, {1, 2})}));
  // Beginning again takes identifier 8 off the removal list. With the mark left in place, the
  // second of the two calls below would find nothing.
  detection_->processEvent(Touches({At(8, TouchPhase::Began, {3, 4})}));
  EXPECT_TRUE(manager->touchesToRemoveAfterUse().empty());
  EXPECT_EQ(manager->imagesForScreen().size(), 1u);
  EXPECT_EQ(manager->imagesForScreen().size(), 1u);
}

}  // namespace oxtest::local_touch_overlay_test

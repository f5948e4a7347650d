// Layer animations on a manual platform clock: an animation ends on the
// first pass of the main queue after its time ran out, never before; one
// removed earlier is reported as unfinished on a later pass.
#include "platform/BasicAnimation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Layer.h"
#include "platform/MainQueue.h"

namespace oxtest::basic_animation_test {

namespace {

using namespace oxplatform;

// Keeps the key path and the finished flag of each stop, in order of arrival; false marks an
// animation that was removed or replaced before its end.
struct Recorder : AnimationDelegate {
  std::vector<std::pair<std::string, bool>> stops;
  void animationDidStop(const BasicAnimation& animation, bool finished) override {
    stops.emplace_back(animation.keyPath(), finished);
  }
};

class BasicAnimationTest : public ::testing::Test {
 protected:
  BasicAnimationTest() {
    AdoptMainThread();
    // Runs what earlier tests left in the queue while the previous clock is still installed, so it
    // cannot mix with this test's time.
    RunMainQueueUntilIdle();
    previous_ = SetClock(clock_);
  }
  ~BasicAnimationTest() override {
    // Drains the queue while the manual clock is still in place, so nothing queued by this test
    // runs on the restored one.
    RunMainQueueUntilIdle();
    SetClock(previous_);
  }
  // Moves the clock in one jump and runs the queue only afterwards, so an animation due in the
  // middle of the jump is reported at its end.
  void Advance(double seconds) {
    clock_->AdvanceMicroseconds(static_cast<int64_t>(seconds * 1e6));
    RunMainQueueUntilIdle();
  }
  BasicAnimation Make(const std::string& keyPath, double duration, float repeatCount, bool removedOnCompletion) {
    BasicAnimation animation;
    animation.setKeyPath(keyPath);
    animation.setDuration(duration);
    animation.setRepeatCount(repeatCount);
    animation.setRemovedOnCompletion(removedOnCompletion);
    animation.setDelegate(recorder_);
    return animation;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<const IClock> previous_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(BasicAnimationTest, EndsOnThePassAfterItsCyclesRanOutAndStaysWhenNotRemoved) {
  Layer layer;
  layer.addAnimation(Make("opacity", 5, 2, true), "fade");
  layer.addAnimation(Make("transform.rotation", 5, 2, false), "turn");
  // Two cycles of 5 seconds last 10 seconds, so one millisecond is still missing here.
  Advance(9.999);
  EXPECT_TRUE(recorder_->stops.empty());
  EXPECT_EQ(layer.animationKeys().size(), 2u);

  // Reaching exactly 10 seconds is enough to end. Both animations report finished, but only "fade"
  // leaves the layer, because "turn" was made with removedOnCompletion off.
  Advance(0.001);
  EXPECT_EQ(recorder_->stops, (std::vector<std::pair<std::string, bool>>{{"opacity", true}, {"transform.rotation", true}}));
  EXPECT_EQ(layer.animationForKey("fade"), nullptr);
  ASSERT_NE(layer.animationForKey("turn"), nullptr);

  // Ended already: neither a later pass nor its removal reports it again.
  Advance(100);
  layer.removeAnimationForKey("turn");
  RunMainQueueUntilIdle();
  EXPECT_EQ(recorder_->stops.size(), 2u);
  EXPECT_TRUE(layer.animationKeys().empty());
}

TEST_F(BasicAnimationTest, ARemovedOrReplacedAnimationIsReportedUnfinishedOnALaterPass) {
  Layer layer;
  layer.addAnimation(Make("position", 1, 1, true), "move");
  layer.addAnimation(Make("bounds", 1, 1, true), "move");  // replaces the first
  layer.addAnimation(Make("opacity", 1, std::numeric_limits<float>::infinity(), true), "forever");
  EXPECT_TRUE(recorder_->stops.empty());  // never inside the call
  RunMainQueueUntilIdle();
  // Only the replaced animation is reported. Its successor holds the key "move" and has not run
  // out, since the clock has not moved.
  EXPECT_EQ(recorder_->stops, (std::vector<std::pair<std::string, bool>>{{"position", false}}));
  EXPECT_EQ(layer.animationForKey("move")->keyPath(), "bounds");

  layer.removeAllAnimations();
  // The time would have let "bounds" finish, but it was removed before the clock moved and so
  // counts as unfinished. The matcher leaves the order of the two removals open.
  Advance(1000);
  EXPECT_THAT(recorder_->stops, ::testing::UnorderedElementsAre(std::pair<std::string, bool>{"position", false},
                                                                std::pair<std::string, bool>{"bounds", false},
                                                                std::pair<std::string, bool>{"opacity", false}));
}

TEST_F(BasicAnimationTest, ARepeatingAnimationNeverEndsAndAGoneLayerEndsNothing) {
  {
    Layer layer;
    layer.addAnimation(Make("opacity", 1, std::numeric_limits<float>::infinity(), true), "forever");
    // A million one-second cycles pass without a stop, because the repeat count is infinite.
    Advance(1e6);
    EXPECT_TRUE(recorder_->stops.empty());
    ASSERT_NE(layer.animationForKey("forever"), nullptr);
    Layer gone;
    // The layer is destroyed at the closing brace with this animation still running. The ten
    // seconds after it go past its one-second duration, yet no stop is reported, not even an
    // unfinished one.
    gone.addAnimation(Make("position", 1, 1, true), "move");
  }
  Advance(10);
  EXPECT_TRUE(recorder_->stops.empty());
}

}  // namespace

}  // namespace oxtest::basic_animation_test

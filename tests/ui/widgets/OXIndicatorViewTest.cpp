// The busy indicator: its making, the rotation it starts, and its end, on a
// manual platform clock (the main queue ends animations that ran out).
#include "ui/widgets/OXIndicatorView.h"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/BasicAnimation.h"
#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/MainQueue.h"

namespace oxtest::ox_indicator_view_test {

namespace {

using oxgui::OXIndicatorView;
using oxplatform::Rect;

// Keeps the calls in order, so a test can check both how often and in which sequence the indicator
// reported.
struct Listener : oxgui::OXIndicatorDelegate {
  std::vector<std::string> heard;
  void startAnimation() override { heard.push_back("started"); }
  void stoppedAnimation() override { heard.push_back("stopped"); }
};

class OXIndicatorViewTest : public ::testing::Test {
 protected:
  // The queue is drained before the manual clock is installed, so work left by earlier tests
  // doesn't run on this test's time. SetClock hands back the clock it replaces, which the
  // destructor needs.
  OXIndicatorViewTest() {
    oxplatform::AdoptMainThread();
    oxplatform::RunMainQueueUntilIdle();
    previous_ = oxplatform::SetClock(clock_);
  }
  // Drains the queue while the manual clock is still in place, then restores the earlier clock for
  // the tests that follow.
  ~OXIndicatorViewTest() override {
    oxplatform::RunMainQueueUntilIdle();
    oxplatform::SetClock(previous_);
  }
  // Moving the clock alone ends nothing: the main queue has to run afterwards to notice the
  // animations that ran out.
  void Advance(double seconds) {
    clock_->AdvanceMicroseconds(static_cast<int64_t>(seconds * 1e6));
    oxplatform::RunMainQueueUntilIdle();
  }
  std::shared_ptr<OXIndicatorView> Make(float repeatCount) {
    auto view = OXIndicatorView::initWithFrame(Rect{10, 20, 30, 30},
                                               oxplatform::Image::imageWithSize({30, 30}, "turning"), repeatCount);
    view->setDelegate(listener_);
    return view;
  }

  std::shared_ptr<oxplatform::ManualClock> clock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(OXIndicatorViewTest, TheInitialisersMakeAHiddenStoppedTurningImage) {
  // Both initialisers must give the same defaults. The 200 x 100 passed to initWithCoder leaves
  // the frame at 50 x 50.
  for (const auto& view : {OXIndicatorView::init(), OXIndicatorView::initWithCoder(Rect{5, 5, 200, 100})}) {
    EXPECT_EQ(view->frame(), (Rect{0, 0, 50, 50}));  // a storyboard's frame is not used
    ASSERT_NE(view->imageView()->image(), nullptr);
    EXPECT_EQ(view->imageView()->frame(), (Rect{0, 0, 50, 50}));
    EXPECT_EQ(view->imageView()->contentMode(), oxplatform::ContentMode::Center);
    EXPECT_TRUE(std::isinf(view->repeatCount()));
    EXPECT_DOUBLE_EQ(view->duration(), 5.0);
    EXPECT_TRUE(view->hidesWhenStopped());
    EXPECT_TRUE(view->isHidden());
    EXPECT_FALSE(view->isAnimating());
  }
  // Leaving out the repeat count means endless turning, and a null image is accepted.
  EXPECT_TRUE(std::isinf(OXIndicatorView::initWithFrame(Rect{}, nullptr)->repeatCount()));
  const auto counted = Make(2);
  EXPECT_EQ(counted->frame(), (Rect{10, 20, 30, 30}));
  EXPECT_EQ(counted->imageView()->frame(), (Rect{10, 20, 30, 30}));
  EXPECT_EQ(counted->imageView()->superview(), counted);
  EXPECT_FLOAT_EQ(counted->repeatCount(), 2);

  // Stopping an indicator that was never started must not be reported to the delegate.
  counted->stopAnimating();
  EXPECT_TRUE(listener_->heard.empty());
}

TEST_F(OXIndicatorViewTest, StartingAddsOneLinearCumulativeRotationAndShowsTheView) {
  const auto view = Make(std::numeric_limits<float>::infinity());
  view->startAnimating();
  EXPECT_EQ(listener_->heard, std::vector<std::string>{"started"});
  EXPECT_FALSE(view->isHidden());
  EXPECT_TRUE(view->isAnimating());
  ASSERT_EQ(view->imageView()->layer().animationKeys(), std::vector<std::string>{"rotationAnimation"});
  const auto rotation = view->imageView()->layer().animationForKey("rotationAnimation");
  EXPECT_EQ(rotation->keyPath(), "transform.rotation");
  EXPECT_DOUBLE_EQ(std::any_cast<double>(rotation->fromValue()), 0.0);
  // Five full turns of 2 pi, written with the precision of a float, over 5 seconds: one turn per
  // second. Being linear and cumulative, each repeat goes on from where the last one ended,
  // without a jerk.
  EXPECT_DOUBLE_EQ(std::any_cast<double>(rotation->toValue()), 5 * 6.2831855);
  EXPECT_DOUBLE_EQ(rotation->duration(), 5.0);
  EXPECT_TRUE(std::isinf(rotation->repeatCount()));
  EXPECT_TRUE(rotation->isCumulative());
  EXPECT_EQ(rotation->timingFunction(), oxplatform::TimingFunction::Linear);
  // The finished rotation stays on the layer until someone removes it, so stopping has to take it
  // off explicitly.
  EXPECT_FALSE(rotation->isRemovedOnCompletion());
  // The animation delegate compares this tag to tell the indicator's own rotation from others.
  EXPECT_EQ(std::any_cast<std::string>(rotation->valueForKey("identifier")), "oxCustomRotation");
  const auto animationDelegate =
      std::dynamic_pointer_cast<oxgui::OXIndicatorAnimationDelegate>(rotation->delegate());
  ASSERT_NE(animationDelegate, nullptr);
  // The rotation reports to a separate delegate object, which leads back to the view it has to
  // stop.
  EXPECT_EQ(animationDelegate->indicatorView(), view);

  // Forever: an hour later it still turns.
  Advance(3600);
  // 3600 seconds are 720 runs of 5 seconds, and the infinite repeat count outlasts them.
  EXPECT_TRUE(view->isAnimating());

  // Again: stopped, started, and still one rotation, from angle 0.
  view->startAnimating();
  // A second start first stops the running rotation, so the listener hears the stop before the new
  // start.
  EXPECT_EQ(listener_->heard, (std::vector<std::string>{"started", "stopped", "started"}));
  EXPECT_EQ(view->imageView()->layer().animationKeys().size(), 1u);
  oxplatform::RunMainQueueUntilIdle();  // the replaced rotation's unfinished stop ends nothing
  EXPECT_TRUE(view->isAnimating());

  view->stopAnimating();
  // The view hides because hidesWhenStopped is true by default.
  EXPECT_TRUE(view->isHidden());
  EXPECT_FALSE(view->isAnimating());
  EXPECT_TRUE(view->imageView()->layer().animationKeys().empty());
  EXPECT_EQ(listener_->heard.back(), "stopped");
}

// Two repeats of 5 seconds make 10 seconds, so the indicator still turns at 9.9 and has ended at
// 10.0.
TEST_F(OXIndicatorViewTest, AFiniteRotationEndsTheIndicatorWhenItRanOut) {
  const auto view = Make(2);
  view->startAnimating();
  Advance(9.9);
  EXPECT_TRUE(view->isAnimating());
  EXPECT_FALSE(view->isHidden());
  Advance(0.1);
  EXPECT_FALSE(view->isAnimating());
  EXPECT_TRUE(view->isHidden());
  // The natural end is reported once, just like a call to stopAnimating.
  EXPECT_EQ(listener_->heard, (std::vector<std::string>{"started", "stopped"}));
  EXPECT_TRUE(view->imageView()->layer().animationKeys().empty());
}

// Works without the fixture: the delegate is called by hand, so no clock has to move. Both
// conditions must hold for a stop, the right identifier and a finished animation.
TEST(OXIndicatorAnimationDelegateTest, EndsOnlyAFinishedRotationOfItsOwnIdentifier) {
  auto view = OXIndicatorView::initWithFrame(Rect{0, 0, 10, 10}, nullptr, 1);
  view->startAnimating();
  oxgui::OXIndicatorAnimationDelegate delegate;
  delegate.setIndicatorView(view);
  oxplatform::BasicAnimation other;
  other.setValueForKey(std::string("someoneElse"), "identifier");
  delegate.animationDidStop(other, true);
  EXPECT_TRUE(view->isAnimating());
  oxplatform::BasicAnimation own;
  own.setValueForKey(std::string("oxCustomRotation"), "identifier");
  // An unfinished stop is what a replaced rotation reports. Acting on it would end the rotation
  // that took its place.
  delegate.animationDidStop(own, false);
  EXPECT_TRUE(view->isAnimating());
  delegate.animationDidStop(own, true);
  EXPECT_FALSE(view->isAnimating());
  // Its indicator gone: nothing to end.
  view.reset();
  delegate.animationDidStop(own, true);
  // Runs what this test queued, so that none of it is left for a later test.
  oxplatform::RunMainQueueUntilIdle();
}

}  // namespace

}  // namespace oxtest::ox_indicator_view_test

/*
 * Lets a finger drag a button about its superview and fades the button after a spell without
 * touches. The touch methods share the grip point, recorded when a touch begins and read on each
 * move, and a single timer, which they all restart through beginTransparencyPhase. If the timer
 * runs out, endTransparencyPhase does the fading. Buttons should come from initWithFrame or
 * initWithCoder, since the constructor alone starts no phase.
 */
#include "ui/widgets/MovableButton.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include "platform/MainQueue.h"
#include "platform/ui/View.h"

namespace oxgui {

namespace {

// The phase's length as the timer takes it: none below 0 (or not a number),
// no end for an infinite one.
boost::posix_time::time_duration PhaseLength(double seconds) {
  // The comparison is negated so that NaN, which compares false with everything, takes this branch
  // too.
  if (!(seconds > 0)) return boost::posix_time::microseconds(0);
  // Infinity has to be caught before the rounding below, as llround gives no defined result for
  // it. A finite 0.25 becomes 250000 microseconds.
  if (std::isinf(seconds)) return boost::posix_time::pos_infin;
  return boost::posix_time::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
}

// Kept at 0 at least first and at `most` at most then: a negative `most`
// wins.
double KeepInside(double value, double most) { return std::min(std::max(value, 0.0), most); }

}  // namespace

MovableButton::MovableButton(oxplatform::Rect frame, oxhelper::DeadlineTimerFactory timers)
    : Button(oxplatform::ButtonType::Custom, frame),
      phaseEnd_(oxhelper::MakeDeadlineTimer(oxplatform::MainQueue(), timers)) {}

MovableButton::~MovableButton() = default;

std::shared_ptr<MovableButton> MovableButton::initWithFrame(oxplatform::Rect frame,
                                                            oxhelper::DeadlineTimerFactory timers) {
  auto button = std::make_shared<MovableButton>(frame, std::move(timers));
  // Begun here and not in the constructor: weak_from_this is empty until a shared pointer owns the
  // button, and the timer's handler would then find nothing to fade.
  button->beginTransparencyPhase();
  return button;
}

std::shared_ptr<MovableButton> MovableButton::initWithCoder(oxplatform::Rect storyboardFrame,
                                                            oxhelper::DeadlineTimerFactory timers) {
  return initWithFrame(storyboardFrame, std::move(timers));
}

void MovableButton::setTransparencyActive(bool active) {
  transparencyActive_ = active;
  if (active) {
    beginTransparencyPhase();
  } else {
    // A pending timer is left running; if it fires, endTransparencyPhase sees the cleared flag and
    // does not fade.
    AnimateAlpha(1.0);
  }
}

void MovableButton::beginTransparencyPhase() {
  if (!transparencyActive_) return;
  phaseEnd_->Cancel();
  // The handler holds the button weakly, so a pending phase does not keep it alive.
  const std::weak_ptr<oxplatform::Responder> weak = weak_from_this();
  phaseEnd_->AsyncWait(PhaseLength(transparencyDelay_), [weak](const boost::system::error_code& error) {
    if (error) return;
    if (const auto self = weak.lock()) std::static_pointer_cast<MovableButton>(self)->endTransparencyPhase();
  });
  AnimateAlpha(1.0);
}

void MovableButton::endTransparencyPhase() {
  if (!transparencyActive_) return;
  AnimateAlpha(transparency_);
}

void MovableButton::AnimateAlpha(double alpha) {
  oxplatform::View::animateWithDuration(kAnimationDuration, [this, alpha] { setAlpha(alpha); });
}

void MovableButton::touchesBegan(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) {
  Button::touchesBegan(touches, event);
  // Remembers where the button was gripped, so that a drag keeps that point under the finger and
  // the button's corner does not jump to it.
  if (!touches.empty()) locationInOwnView_ = oxplatform::TouchLocationInView(touches.front(), this);
  beginTransparencyPhase();
}

void MovableButton::touchesMoved(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) {
  Button::touchesMoved(touches, event);
  cancelTrackingWithEvent(event);
  const std::shared_ptr<oxplatform::View> superview = this->superview();
  if (superview && !touches.empty()) {
    const oxplatform::Point finger = oxplatform::TouchLocationInView(touches.front(), superview.get());
    const oxplatform::Rect room = superview->bounds();
    const oxplatform::Rect own = bounds();
    oxplatform::Rect moved = frame();
    if (!horizontalLock_) {
      // With the finger at 300 and the grip at 20 the left edge would be 280; in a superview 320
      // wide, a button 60 wide is held at 260.
      const double x = KeepInside(finger.x - locationInOwnView_.x, room.width - own.width);
      if (constraintHorizontal_) {
        // The constant is set directly, outside the animation block below, which carries only the
        // frame.
        constraintHorizontal_->setConstant(x);
      } else {
        moved.x = x;
      }
    }
    if (!verticalLock_) {
      const double y = KeepInside(finger.y - locationInOwnView_.y, room.height - own.height);
      if (constraintVertical_) {
        constraintVertical_->setConstant(y);
      } else {
        moved.y = y;
      }
    }
    // With just one constraint the frame still places the other axis, so it is set; the
    // constrained axis keeps its present value in `moved`.
    if (!(constraintHorizontal_ && constraintVertical_)) {
      oxplatform::View::animateWithDuration(kAnimationDuration, [this, moved] { setFrame(moved); });
    }
  }
  beginTransparencyPhase();
}

void MovableButton::touchesEnded(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) {
  Button::touchesEnded(touches, event);
  // Restarted on release as well, so the delay counts from when the finger lifts and not from its
  // last move.
  beginTransparencyPhase();
}

void MovableButton::touchesCancelled(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) {
  Button::touchesCancelled(touches, event);
  beginTransparencyPhase();
}

}  // namespace oxgui

#pragma once
// A button the user moves with a finger inside its superview, through its
// frame or through the two layout constraints that place it, and that fades
// to its resting transparency when it has not been touched for a while:
// every touch (and its creation) begins a phase at full opacity whose end,
// `transparencyDelay` seconds later on the timer seam, fades it; the next
// touch cancels a pending end. A move is no tap: it cancels the tracking.
//
// A move keeps the button inside the superview: the position is first kept
// at 0 at least and then at the superview's size minus the button's at most,
// so in a superview smaller than the button it stands at that (negative)
// difference. Main thread only.

#include <memory>

#include "core/runtime/DeadlineTimer.h"
#include "platform/Geometry.h"
#include "platform/ui/Control.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Touch.h"

namespace oxgui {

class MovableButton : public oxplatform::Button {
 public:
  // The fades and the moves of the frame run in animation blocks of this
  // duration (seconds).
  static constexpr double kAnimationDuration = 0.2;

  // Made with the frame; the phase begins at once. The timers are the
  // default factory's unless given.
  static std::shared_ptr<MovableButton> initWithFrame(oxplatform::Rect frame,
                                                      oxhelper::DeadlineTimerFactory timers = {});
  // As a storyboard makes it, with its frame there.
  static std::shared_ptr<MovableButton> initWithCoder(oxplatform::Rect storyboardFrame,
                                                      oxhelper::DeadlineTimerFactory timers = {});
  MovableButton(oxplatform::Rect frame, oxhelper::DeadlineTimerFactory timers);
  ~MovableButton() override;

  // The alpha when resting; 1.0 unless set.
  float transparency() const { return transparency_; }
  void setTransparency(float transparency) { transparency_ = transparency; }
  // Seconds without a touch before it fades; 10 unless set.
  double transparencyDelay() const { return transparencyDelay_; }
  void setTransparencyDelay(double delay) { transparencyDelay_ = delay; }
  // Whether it fades at all; YES begins a phase, NO makes it opaque for good.
  bool transparencyActive() const { return transparencyActive_; }
  void setTransparencyActive(bool active);
  // The axes it does not move along; neither unless set.
  bool verticalLock() const { return verticalLock_; }
  void setVerticalLock(bool lock) { verticalLock_ = lock; }
  bool horizontalLock() const { return horizontalLock_; }
  void setHorizontalLock(bool lock) { horizontalLock_ = lock; }
  // The constraints whose constants place it (none: its frame does).
  const std::shared_ptr<oxplatform::LayoutConstraint>& constraintVertical() const { return constraintVertical_; }
  void setConstraintVertical(std::shared_ptr<oxplatform::LayoutConstraint> constraint) {
    constraintVertical_ = std::move(constraint);
  }
  const std::shared_ptr<oxplatform::LayoutConstraint>& constraintHorizontal() const { return constraintHorizontal_; }
  void setConstraintHorizontal(std::shared_ptr<oxplatform::LayoutConstraint> constraint) {
    constraintHorizontal_ = std::move(constraint);
  }
  // Where the current touch began, in the button.
  oxplatform::Point locationInOwnView() const { return locationInOwnView_; }
  void setLocationInOwnView(oxplatform::Point location) { locationInOwnView_ = location; }
  // Kept for the owner's use.
  float originalTransparency() const { return originalTransparency_; }
  void setOriginalTransparency(float transparency) { originalTransparency_ = transparency; }

  // Opaque now, the end of the phase scheduled anew (only while active).
  void beginTransparencyPhase();
  // Fades to the resting transparency (only while active).
  void endTransparencyPhase();

  void touchesBegan(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) override;
  void touchesMoved(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) override;
  void touchesEnded(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) override;
  void touchesCancelled(const std::vector<oxplatform::Touch>& touches, const oxplatform::Event* event) override;

 private:
  void AnimateAlpha(double alpha);

  float transparency_ = 1.0f;
  double transparencyDelay_ = 10.0;
  bool transparencyActive_ = true;
  bool verticalLock_ = false;
  bool horizontalLock_ = false;
  std::shared_ptr<oxplatform::LayoutConstraint> constraintVertical_;
  std::shared_ptr<oxplatform::LayoutConstraint> constraintHorizontal_;
  oxplatform::Point locationInOwnView_;
  float originalTransparency_ = 1.0f;
  // The end of the current phase; destroying it cancels a pending end.
  std::unique_ptr<oxhelper::IDeadlineTimer> phaseEnd_;
};

}  // namespace oxgui

/*
 * Runs the caller's view changes with the timing read from the keyboard notification's user info.
 */
#include "ui/widgets/KeyboardAnimation.h"

#include "platform/ui/KeyboardFrameChange.h"
#include "platform/ui/View.h"

namespace oxgui {

void KeyboardAnimation::animateWithKeyboardNotification(const oxplatform::Notification& notification,
                                                        const std::function<void()>& animations) {
  const double duration = oxplatform::KeyboardFrameChange::DurationFromUserInfo(notification.userInfo);
  const auto curve = static_cast<unsigned>(oxplatform::KeyboardFrameChange::CurveFromUserInfo(notification.userInfo));
  // The curve number goes in from bit 16 of the options up: curve 2 becomes 0x20000.
  oxplatform::View::animateWithDuration(duration, 0, curve << 16, animations, {});
}

}  // namespace oxgui

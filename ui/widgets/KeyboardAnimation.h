#pragma once
// Changes animated in step with the keyboard: the view animation takes the
// keyboard notification's duration, and its curve shifted left by 16 bits as
// the animation options; no delay, no completion.

#include <functional>

#include "platform/NotificationCenter.h"

namespace oxgui {

struct KeyboardAnimation {
  static void animateWithKeyboardNotification(const oxplatform::Notification& notification,
                                              const std::function<void()>& animations);
};

}  // namespace oxgui

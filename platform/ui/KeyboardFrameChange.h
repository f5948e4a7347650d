#pragma once
// The keyboard's will-change-frame notification, posted on the default
// centre when the keyboard comes up, goes down or changes its size: the
// keyboard's frames before and after (in screen points, each an array of x,
// y, width and height) and the animation's duration and curve, under the
// platform's user-info keys.
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"

#include <optional>

namespace oxplatform {

inline constexpr char kKeyboardWillChangeFrameNotification[] = "UIKeyboardWillChangeFrameNotification";
inline constexpr char kKeyboardFrameBeginUserInfoKey[] = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr char kKeyboardFrameEndUserInfoKey[] = "UIKeyboardFrameEndUserInfoKey";
inline constexpr char kKeyboardAnimationDurationUserInfoKey[] = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr char kKeyboardAnimationCurveUserInfoKey[] = "UIKeyboardAnimationCurveUserInfoKey";

struct KeyboardFrameChange {
  Rect begin;
  Rect end;
  double duration = 0.25;
  int curve = 7;

  UserInfo ToUserInfo() const;
  // None when a key is missing or holds something else.
  static std::optional<KeyboardFrameChange> FromUserInfo(const UserInfo& userInfo);
  // Posts the notification on the default centre, on the calling thread.
  void Post() const;
};

}  // namespace oxplatform

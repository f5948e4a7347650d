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
// Posted after the will-change-frame one when the keyboard comes up or moves
// on screen (will-show) or leaves the screen (will-hide), with the same keys.
inline constexpr char kKeyboardWillShowNotification[] = "UIKeyboardWillShowNotification";
inline constexpr char kKeyboardWillHideNotification[] = "UIKeyboardWillHideNotification";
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
  // Single keys of a notification's user info: the end frame (none when
  // missing or malformed), the duration and the curve (0 when missing).
  static std::optional<Rect> EndFrameFromUserInfo(const UserInfo& userInfo);
  static double DurationFromUserInfo(const UserInfo& userInfo);
  static int CurveFromUserInfo(const UserInfo& userInfo);
  // Posts the notification on the default centre, on the calling thread.
  void Post() const;
  // Whether the end frame leaves the keyboard on a screen `screenHeight`
  // high: its top above the screen's bottom.
  bool EndsOnScreen(double screenHeight) const { return end.height > 0 && end.y < screenHeight; }
  // Posts the will-show or will-hide notification (by EndsOnScreen) on the
  // default centre, on the calling thread.
  void PostShowOrHide(double screenHeight) const;
};

}  // namespace oxplatform

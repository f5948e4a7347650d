/*
 * Packs a keyboard frame change into a notification's user info and reads it back. Both ways of
 * posting take their entries from ToUserInfo, so their notifications carry the same four keys.
 * Reading goes through two lookups that answer with nothing for a missing or wrongly typed entry:
 * the full read then gives up as a whole, while the single-key reads look at their own entry
 * alone.
 */
#include "platform/ui/KeyboardFrameChange.h"

namespace oxplatform {
namespace {

Object RectObject(const Rect& rect) {
  return Object(Object::Array{Object(Number::WithDouble(rect.x)), Object(Number::WithDouble(rect.y)),
                              Object(Number::WithDouble(rect.width)), Object(Number::WithDouble(rect.height))});
}

// An array of three or five parts, or one with a part that is no number, gives none rather than a
// partly filled rectangle.
std::optional<Rect> RectOf(const UserInfo& userInfo, const char* key) {
  const auto it = userInfo.find(key);
  if (it == userInfo.end()) return std::nullopt;
  const Object::Array* parts = it->second.AsArray();
  if (!parts || parts->size() != 4) return std::nullopt;
  double values[4];
  for (size_t i = 0; i < 4; ++i) {
    const Number* number = (*parts)[i].AsNumber();
    if (!number) return std::nullopt;
    values[i] = number->doubleValue();
  }
  return Rect{values[0], values[1], values[2], values[3]};
}

const Number* NumberOf(const UserInfo& userInfo, const char* key) {
  const auto it = userInfo.find(key);
  return it == userInfo.end() ? nullptr : it->second.AsNumber();
}

}  // namespace

UserInfo KeyboardFrameChange::ToUserInfo() const {
  return UserInfo{{kKeyboardFrameBeginUserInfoKey, RectObject(begin)},
                  {kKeyboardFrameEndUserInfoKey, RectObject(end)},
                  {kKeyboardAnimationDurationUserInfoKey, Object(Number::WithDouble(duration))},
                  {kKeyboardAnimationCurveUserInfoKey, Object(Number::WithInt(curve))}};
}

std::optional<KeyboardFrameChange> KeyboardFrameChange::FromUserInfo(const UserInfo& userInfo) {
  const auto begin = RectOf(userInfo, kKeyboardFrameBeginUserInfoKey);
  const auto end = RectOf(userInfo, kKeyboardFrameEndUserInfoKey);
  const Number* duration = NumberOf(userInfo, kKeyboardAnimationDurationUserInfoKey);
  const Number* curve = NumberOf(userInfo, kKeyboardAnimationCurveUserInfoKey);
  // The pointers are tested, not the numbers, so a stored duration or curve of 0 passes.
  if (!begin || !end || !duration || !curve) return std::nullopt;
  return KeyboardFrameChange{*begin, *end, duration->doubleValue(), curve->intValue()};
}

std::optional<Rect> KeyboardFrameChange::EndFrameFromUserInfo(const UserInfo& userInfo) {
  return RectOf(userInfo, kKeyboardFrameEndUserInfoKey);
}

double KeyboardFrameChange::DurationFromUserInfo(const UserInfo& userInfo) {
  const Number* duration = NumberOf(userInfo, kKeyboardAnimationDurationUserInfoKey);
  // This 0 can't be told from a stored 0; FromUserInfo keeps the two apart.
  return duration ? duration->doubleValue() : 0;
}

int KeyboardFrameChange::CurveFromUserInfo(const UserInfo& userInfo) {
  const Number* curve = NumberOf(userInfo, kKeyboardAnimationCurveUserInfoKey);
  return curve ? curve->intValue() : 0;
}

void KeyboardFrameChange::Post() const {
  NotificationCenter::DefaultCenter().PostNotification(kKeyboardWillChangeFrameNotification, nullptr, ToUserInfo());
}

void KeyboardFrameChange::PostShowOrHide(double screenHeight) const {
  // On a screen 800 high, an end frame at y 500 and 300 high posts will-show, one at y 800
  // will-hide. Post isn't called here, so a caller that wants both notifications calls it first.
  NotificationCenter::DefaultCenter().PostNotification(
      EndsOnScreen(screenHeight) ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, nullptr,
      ToUserInfo());
}

}  // namespace oxplatform

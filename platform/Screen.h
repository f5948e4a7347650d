#pragma once
// The main screen, from the device profile: its bounds in points for the
// application's status-bar orientation (width and height swapped in
// landscape), its native bounds in pixels (always portrait) and its scales.
// Callable from any thread. Screens other than the main one (numbered from
// 1, of the main screen's size) stand for a second display; screens are the
// same when their numbers are.
#include "platform/Geometry.h"

namespace oxplatform {

class Screen {
 public:
  // The main screen as it is now.
  static Screen mainScreen();
  // Screen `number` (0: the main screen).
  static Screen screenWithNumber(int number);

  int number() const { return number_; }
  bool isMainScreen() const { return number_ == 0; }
  bool operator==(const Screen& other) const { return number_ == other.number_; }

  Rect bounds() const { return bounds_; }
  Rect nativeBounds() const { return nativeBounds_; }
  double scale() const { return scale_; }
  double nativeScale() const { return nativeScale_; }

 private:
  Rect bounds_;
  Rect nativeBounds_;
  double scale_ = 1;
  double nativeScale_ = 1;
  int number_ = 0;
};

}  // namespace oxplatform

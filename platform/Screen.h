#pragma once
// The main screen, from the device profile: its bounds in points for the
// application's status-bar orientation (width and height swapped in
// landscape), its native bounds in pixels (always portrait) and its scales.
// Callable from any thread.
#include "platform/Geometry.h"

namespace oxplatform {

class Screen {
 public:
  // The main screen as it is now.
  static Screen mainScreen();

  Rect bounds() const { return bounds_; }
  Rect nativeBounds() const { return nativeBounds_; }
  double scale() const { return scale_; }
  double nativeScale() const { return nativeScale_; }

 private:
  Rect bounds_;
  Rect nativeBounds_;
  double scale_ = 1;
  double nativeScale_ = 1;
};

}  // namespace oxplatform

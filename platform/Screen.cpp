/*
 * Builds Screen values as snapshots of the device profile and the status-bar orientation, so a
 * Screen that is kept does not follow a later rotation. A numbered screen is the main screen's
 * snapshot with only the number changed.
 */
#include "platform/Screen.h"

#include "platform/Application.h"
#include "platform/DeviceProfile.h"

namespace oxplatform {

Screen Screen::mainScreen() {
  const ScreenInfo info = GetDeviceProfile().screen;
  Screen screen;
  screen.scale_ = info.scale;
  screen.nativeScale_ = info.nativeScale;
  screen.nativeBounds_ = Rect{0, 0, info.width * info.nativeScale, info.height * info.nativeScale};
  if (IsLandscape(Application::Shared().statusBarOrientation())) {
    screen.bounds_ = Rect{0, 0, info.height, info.width};
  } else {
    screen.bounds_ = Rect{0, 0, info.width, info.height};
  }
  return screen;
}

Screen Screen::screenWithNumber(int number) {
  Screen screen = mainScreen();
  screen.number_ = number;
  return screen;
}

}  // namespace oxplatform

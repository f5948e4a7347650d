/*
 * Computes the top inset for content beneath the bars, starting from the navigation bar's height
 * and adding the status bar's. Everything is read at the call, so ask again after a rotation or a
 * status bar change.
 */
#include "ui/widgets/UINavigationBarInsets.h"

#include <cmath>

#include "core/settings/DeviceDescription.h"
#include "platform/DeviceProfile.h"
#include "platform/Screen.h"

namespace oxgui {

oxplatform::EdgeInsets UINavigationBarInsets::getInsetsForNavigationAndStatusBar(
    oxplatform::InterfaceOrientation orientation) {
  // The profile is read each time, so that a changed device is seen.
  const UIDeviceOSVersion::Version version =
      UIDeviceOSVersion::ParseSystemVersion(oxplatform::GetDeviceProfile().systemVersion);
  if (UIDeviceOSVersion::Compare(version, 7, 0) < 0) return {};
  double height = 44;
  const bool portrait = orientation == oxplatform::InterfaceOrientation::Portrait ||
                        orientation == oxplatform::InterfaceOrientation::PortraitUpsideDown;
  // Portrait and tablets keep 44; only a phone in another orientation, an unknown one included,
  // reaches the screen check.
  if (!portrait && !UIDeviceDeviceType::isIPad()) {
    const double screenHeight = oxplatform::Screen::mainScreen().bounds().height;
    height = std::fabs(screenHeight - 414) <= 1.1920929e-7 ? 44 : 32;
  }
  oxplatform::EdgeInsets insets;
  // A landscape phone with a 375-point-high screen gets 32 + 20 = 52, or 32 with the status bar
  // hidden.
  insets.top = oxplatform::Application::Shared().isStatusBarHidden() ? height : height + 20;
  return insets;
}

}  // namespace oxgui

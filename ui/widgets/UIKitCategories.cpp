/*
 * Stateless helpers that fit screens to the device. Storyboard names and bar insets are worked out
 * from the device type, system version and status bar at the moment of the call, so a stored
 * result can go stale. Font fitting measures the label it is given and then changes its font.
 */
#include "ui/widgets/UIKitCategories.h"

#include <cmath>

#include "core/settings/DeviceDescription.h"
#include "platform/DeviceProfile.h"
#include "platform/Screen.h"

namespace oxgui {

std::shared_ptr<oxplatform::Storyboard> UIStoryboardAdaptive::adaptiveStoryboardWithName(
    const std::string& name, const std::shared_ptr<oxplatform::Bundle>& bundle) {
  std::string adapted = name;
  if (UIDeviceDeviceType::isIPad()) {
    adapted += "_iPad";
  } else if (UIDeviceDeviceType::isIPhone()) {
    adapted += "_iPhone";
  }
  return oxplatform::Storyboard::storyboardWithName(adapted, bundle);
}

oxplatform::EdgeInsets UINavigationBarInsets::getInsetsForNavigationAndStatusBar(
    oxplatform::InterfaceOrientation orientation) {
  // The profile is read each time, so that a changed device is seen.
  const UIDeviceOSVersion::Version version =
      UIDeviceOSVersion::ParseSystemVersion(oxplatform::GetDeviceProfile().systemVersion);
  // From 7.0 on, content extends beneath the bars and needs the inset; on earlier systems it
  // starts below them.
  if (UIDeviceOSVersion::Compare(version, 7, 0) < 0) return {};
  double height = 44;
  const bool portrait = orientation == oxplatform::InterfaceOrientation::Portrait ||
                        orientation == oxplatform::InterfaceOrientation::PortraitUpsideDown;
  if (!portrait && !UIDeviceDeviceType::isIPad()) {
    const double screenHeight = oxplatform::Screen::mainScreen().bounds().height;
    // A screen height of 414 keeps 44, while 375 gives 32. The tolerance replaces an exact
    // floating-point comparison.
    height = std::fabs(screenHeight - 414) <= 1.1920929e-7 ? 44 : 32;
  }
  oxplatform::EdgeInsets insets;
  // With the status bar shown, 44 becomes 64 and 32 becomes 52.
  insets.top = oxplatform::Application::Shared().isStatusBarHidden() ? height : height + 20;
  return insets;
}

void UILabelFontThatFit::setFontThatFitsWithMin(oxplatform::Label& label, double minimum, double maximum,
                                                oxplatform::Rect rect) {
  // Stays the result when no tried size fits, and also when the maximum is below the minimum and
  // the loop never runs.
  double chosen = minimum;
  const oxplatform::FontRef current = label.font();
  // Sizes descend, so the first fit is the largest tried. Steps are one whole point from the
  // maximum: 17.5 down to 12 tries 17.5, 16.5 and so on to 12.5, then falls back to 12 unmeasured.
  for (double size = maximum; size >= minimum; size -= 1) {
    // The wrapping width comes from the label's frame, the height limit from the rectangle; the
    // rectangle's width plays no part.
    const oxplatform::Size measured = current->fontWithSize(size)->boundingSizeOfText(label.text(), label.frame().width);
    if (measured.height <= rect.height) {
      chosen = size;
      break;
    }
  }
  label.setFont(oxplatform::Font::systemFontOfSize(chosen));
}

oxplatform::ColorRef UIColorKindquay::KQGrayColor() { return oxplatform::ColorWithRGB255(70, 70, 70); }

}  // namespace oxgui

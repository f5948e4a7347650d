/*
 * Maps a base name to the device's own storyboard by suffix, so "Main" becomes "Main_iPad" on a
 * tablet.
 */
#include "ui/widgets/UIStoryboardAdaptive.h"

#include "core/settings/DeviceDescription.h"

namespace oxgui {

std::shared_ptr<oxplatform::Storyboard> UIStoryboardAdaptive::adaptiveStoryboardWithName(
    const std::string& name, const std::shared_ptr<oxplatform::Bundle>& bundle) {
  std::string adapted = name;
  if (UIDeviceDeviceType::isIPad()) {
    adapted += "_iPad";
  } else if (UIDeviceDeviceType::isIPhone()) {
    adapted += "_iPhone";
  }
  // Only the adapted name is looked up; there is no second try with the plain one.
  return oxplatform::Storyboard::storyboardWithName(adapted, bundle);
}

}  // namespace oxgui

/*
 * Gathers the device profile, main screen and preferred languages and passes them through the base
 * class's setters into its document. Sizes are turned from points into whole pixels on the way.
 */
#include "remotesupport/screen/CDeviceInfoiOS.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "platform/DeviceProfile.h"
#include "platform/Locale.h"
#include "platform/Screen.h"

namespace oxremotesupport {

namespace {

// Pixels of `points` at `scale`, the fraction dropped; a value that is no
// pixel count of a screen (not finite, negative or past 32 bits) gives 0.
std::int32_t Pixels(double scale, double points) {
  // For example, scale 3 and 390.5 points give 1171.5, which the cast cuts to 1171.
  const float product = static_cast<float>(scale) * static_cast<float>(points);
  // The negated test also catches NaN, which fails every comparison; from 2147483648 on, the cast
  // to 32 bits would be undefined.
  if (!(product >= 0.0F) || product >= 2147483648.0F) return 0;
  return static_cast<std::int32_t>(product);
}

}  // namespace

void CDeviceInfoiOS::Collect() {
  const oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  SetHostname(oxhelper::StringToWString(profile.name));
  SetManufacturer(L"Apple");
  SetModelName(oxhelper::StringToWString(UIDeviceModelName::modelName()));
  SetOS(L"iOS");
  SetOSVersion(oxhelper::StringToWString(profile.systemVersion));

  const oxplatform::Screen screen = oxplatform::Screen::mainScreen();
  const std::int32_t width = Pixels(screen.scale(), screen.bounds().width);
  const std::int32_t height = Pixels(screen.scale(), screen.bounds().height);
  if (IsIPadDevice()) {
    SetResolution(height, width);
  } else {
    SetResolution(width, height);
  }
  SetDpi(UIScreenDPI::dpi());

  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  // front() on an empty list is undefined, so no languages gives an empty string.
  SetLanguage(languages.empty() ? std::wstring() : oxhelper::StringToWString(languages.front()));
}

}  // namespace oxremotesupport

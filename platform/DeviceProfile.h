#pragma once
// Facts about the device the application runs on: model, system version,
// user-interface idiom, screen and vendor identifier. The defaults describe a
// phone with a fixed system version; tests set their own profile.
#include <optional>
#include <string>

namespace oxplatform {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

// Whether the application may read the photo library: the user's answer
// (allowed, denied) or a restriction the user cannot lift.
enum class PhotoLibraryAccess { Authorized = 0, Denied = 1, Restricted = 2 };

struct ScreenInfo {
  // Bounds in points and the scale from points to pixels.
  double width = 375.0;
  double height = 667.0;
  double scale = 2.0;
  double nativeScale = 2.0;
};

struct DeviceProfile {
  // The user-visible device name; the host name unless set.
  std::string name;
  // The model text of the device (hardware model identifier).
  std::string model = "iPhone8,1";
  // The machine text of uname.
  std::string machine = "iPhone8,1";
  std::string systemName = "iOS";
  std::string systemVersion = "9.3.2";
  std::string systemBuild = "13F69";
  UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
  ScreenInfo screen;
  // The vendor identifier in upper-case UUID text; none when the device gives none.
  std::optional<std::string> vendorIdentifier;
  // Name of the Wi-Fi network the device is on; empty when none.
  std::string wifiName;
  bool multitaskingSupported = true;
  // The mail composer can send (an account is set up).
  bool canSendMail = true;
  // The system presents popovers (popover presentation controllers exist).
  bool popoverPresentation = true;
  PhotoLibraryAccess photoLibraryAccess = PhotoLibraryAccess::Authorized;
};

// The profile in effect: the default one unless a test set another.
DeviceProfile GetDeviceProfile();
void SetDeviceProfile(const DeviceProfile& profile);
// Back to the default profile.
void ResetDeviceProfile();
// The default profile: the host name as name and a vendor identifier derived
// from the machine id of this system (stable across runs).
DeviceProfile DefaultDeviceProfile();

}  // namespace oxplatform

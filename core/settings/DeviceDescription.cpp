/*
 * Answers questions about the device, its screen and the application's folders by reading the
 * platform layer. Model, machine and version texts pass through helpers that take the text as an
 * argument, so they give results for any device text and not just the current one. The system
 * version is kept after its first parse, while screen, orientation and folder answers are fetched
 * again on each call. The orientation functions without an argument ask the shared application for
 * its status-bar orientation and pass it to the overload or function that takes one.
 */
#include "core/settings/DeviceDescription.h"

#include "core/runtime/StringConversion.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Screen.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Heights come from a division, so they are compared with a tolerance of about 0.00000012 points
// instead of ==.
bool ScreenHeightIs(double points) {
  return std::fabs(UIDeviceDeviceType::MainScreenHeight() - points) < std::numeric_limits<float>::epsilon();
}

// Giving rfind the start position 0 lets it match only at index 0, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Reading stops at the first character that is not a digit: "4.1" gives 4, and an empty text gives
// 0.
unsigned LeadingNumber(const std::string& part) {
  unsigned long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFul) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(value);
}

// call_once makes concurrent first callers wait for a single parse. A later change of the
// profile's version text is not seen.
UIDeviceOSVersion::Version CurrentVersion() {
  static std::once_flag once;
  static UIDeviceOSVersion::Version version;
  std::call_once(once, [] {
    version = UIDeviceOSVersion::ParseSystemVersion(oxplatform::GetDeviceProfile().systemVersion);
  });
  return version;
}

// Sets only the four linear members; the others keep their defaults. For pi/2 this gives b = 1 and
// c = -1, with a and d within rounding of 0, so don't compare them with == 0.
AffineTransform Rotation(double angle) {
  AffineTransform t;
  t.a = std::cos(angle);
  t.b = std::sin(angle);
  t.c = -std::sin(angle);
  t.d = std::cos(angle);
  return t;
}

}  // namespace

bool UIDeviceDeviceType::isIPad() {
  return oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Pad;
}
// Defined as the negation, so an idiom other than Pad counts as iPhone and exactly one of the two
// tests is true.
bool UIDeviceDeviceType::isIPhone() { return !isIPad(); }
bool UIDeviceDeviceType::isIPhone568h() { return ScreenHeightIs(568); }
bool UIDeviceDeviceType::isIPhone667h() { return ScreenHeightIs(667); }
bool UIDeviceDeviceType::isIPhone736h() { return ScreenHeightIs(736); }

double UIDeviceDeviceType::MainScreenHeight() {
  const oxplatform::Screen screen = oxplatform::Screen::mainScreen();
  // The test also keeps a zero scale out of the division. A native height of 1334 with a scale of
  // 2 gives 667, the value isIPhone667h looks for.
  if (screen.nativeScale() > 0) return screen.nativeBounds().height / screen.nativeScale();
  return screen.bounds().height;
}

bool IsIPadDevice() { return UIDeviceDeviceType::isIPad(); }

std::string UIDeviceModelName::modelName() { return ModelNameForModel(oxplatform::GetDeviceProfile().model); }

std::string UIDeviceModelName::ModelNameForModel(const std::string& model) {
  if (model == "iPhone1,1") return "iPhone 1G";
  if (model == "iPhone1,2") return "iPhone 3G";
  static const std::pair<const char*, const char*> kPrefixes[] = {
      {"iPhone2", "iPhone 3GS"}, {"iPhone3", "iPhone 4"},       {"iPhone4", "iPhone 4S"},
      {"iPhone5", "iPhone 5"},   {"iPod1", "iPod touch 1G"},    {"iPod2", "iPod touch 2G"},
      {"iPod3", "iPod touch 3G"}, {"iPod4", "iPod touch 4G"},   {"iPad1", "iPad 1G"},
      {"iPad2", "iPad 2G"},      {"iPad3", "iPad 3G"},          {"iPad4", "iPad 4G"},
      {"iPad mini", "iPad mini"}, {"iPhone", "iPhone"},         {"iPod", "iPod"},
      {"iPad", "iPad"},
  };
  // The first matching prefix wins, so the numbered rows must stay ahead of the bare family names.
  // "iPhone3,1" stops at "iPhone3" and gives "iPhone 4"; "iPhone8,1" matches no numbered row and
  // falls to "iPhone".
  for (const auto& [prefix, name] : kPrefixes) {
    if (StartsWith(model, prefix)) return name;
  }
  return "Unknown iOS device";
}

int UIScreenDPI::dpi() {
  const std::string machine = oxplatform::GetDeviceProfile().machine;
  // An empty machine text is turned into no value, which gives 326; passed on as an empty string
  // it would match nothing and give 0.
  return DpiForMachine(machine.empty() ? std::nullopt : std::optional<std::string>(machine));
}

int UIScreenDPI::DpiForMachine(const std::optional<std::string>& machine) {
  if (!machine) return 326;
  static const std::pair<std::vector<const char*>, int> kTable[] = {
      {{"iPhone1,2", "iPhone2,1", "iPod1,1", "iPod2,1", "iPod3,1", "iPad2,5", "iPad2,6", "iPad2,7"}, 163},
      {{"iPhone3,1", "iPhone3,2", "iPhone4,1", "iPhone5,1", "iPhone8,4", "iPod4,1", "iPod5,1"}, 326},
      {{"iPad1,1", "iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}, 132},
      {{"iPad3,1", "iPad3,2", "iPad3,3", "iPad3,4"}, 264},
      {{"iPhone7,1", "iPhone8,2"}, 401},
  };
  // Whole names are compared here, not prefixes, because one family can mix densities: "iPad2,1"
  // gives 132 but "iPad2,5" gives 163. The exceptions must be looked up before the family fallback
  // below, or "iPhone7,1" would give 326 instead of 401.
  for (const auto& [names, dpi] : kTable) {
    for (const char* name : names) {
      if (*machine == name) return dpi;
    }
  }
  if (machine->find("iPhone") != std::string::npos || machine->find("iPod") != std::string::npos) return 326;
  if (machine->find("iPad") != std::string::npos) return 264;
  return 0;
}

UIDeviceOSVersion::Version UIDeviceOSVersion::ParseSystemVersion(const std::string& text) {
  Version version;
  const std::size_t dot = text.find('.');
  // Without a dot, substr takes the whole text and minor keeps its 0. For "8.4.1" the parts are
  // "8" and "4.1", and the second one is read as 4.
  version.major = LeadingNumber(text.substr(0, dot));
  if (dot != std::string::npos) version.minor = LeadingNumber(text.substr(dot + 1));
  return version;
}

// The minor number counts only when the majors are equal: 8.4 against (9, 0) gives -1, against (8,
// 1) it gives 1. Comparing numbers rather than text puts 10.0 above 9.3.
int UIDeviceOSVersion::Compare(Version version, unsigned major, unsigned minor) {
  if (version.major != major) return version.major < major ? -1 : 1;
  if (version.minor != minor) return version.minor < minor ? -1 : 1;
  return 0;
}

bool UIDeviceOSVersion::systemVersionIsEqualTo(unsigned major, unsigned minor) {
  return Compare(CurrentVersion(), major, minor) == 0;
}
bool UIDeviceOSVersion::systemVersionIsGreaterThan(unsigned major, unsigned minor) {
  return Compare(CurrentVersion(), major, minor) > 0;
}
bool UIDeviceOSVersion::systemVersionIsLessThan(unsigned major, unsigned minor) {
  return Compare(CurrentVersion(), major, minor) < 0;
}
bool UIDeviceOSVersion::systemVersionIsGreaterThenOrEqualTo(unsigned major, unsigned minor) {
  return Compare(CurrentVersion(), major, minor) >= 0;
}
bool UIDeviceOSVersion::systemVersionIsLessThenOrEqualTo(unsigned major, unsigned minor) {
  return Compare(CurrentVersion(), major, minor) <= 0;
}

ScreenRect UIScreenScreenFrame::boundsForOrientation(InterfaceOrientation) {
  return oxplatform::Screen::mainScreen().bounds();
}

ScreenRect UIScreenScreenFrame::boundsForCurrentStatusBarOrientation() {
  return boundsForOrientation(oxplatform::Application::Shared().statusBarOrientation());
}

AffineTransform UIScreenScreenFrame::orientationMatrix() {
  return orientationMatrix(oxplatform::Application::Shared().statusBarOrientation());
}

AffineTransform UIScreenScreenFrame::orientationMatrix(InterfaceOrientation orientation) {
  switch (orientation) {
    case InterfaceOrientation::PortraitUpsideDown:
      return Rotation(std::numbers::pi);
    case InterfaceOrientation::LandscapeRight:
      return Rotation(-std::numbers::pi / 2);
    case InterfaceOrientation::LandscapeLeft:
      return Rotation(std::numbers::pi / 2);
    default:
      return AffineTransform{};
  }
}

std::wstring GetDocumentsDirectory() {
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  // Without this return an empty path would become "/", which names the root folder.
  if (documents.empty()) return std::wstring();
  return oxhelper::StringToWString(documents.string()) + L"/";
}

bool HasDocuments() {
  std::error_code ec;
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  // With the error code, a folder that is missing or can't be opened sets ec instead of throwing,
  // and the answer is false. A default-built iterator is the end position, so differing from it
  // means a first entry exists; hidden files count as well.
  std::filesystem::directory_iterator it(documents, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

std::wstring GetBundleDirectory() {
  return oxhelper::StringToWString(oxplatform::Bundle::mainBundle()->bundlePath().string()) + L"/";
}

#pragma once
// What kind of device the application runs on, from the device profile: the
// family and screen height, the model name, the screen's dots per inch, the
// system version, the screen bounds and the rotation of an interface
// orientation; and the application's directories as wide text.

#include "platform/Application.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

class UIDeviceDeviceType {
 public:
  static bool isIPad();
  static bool isIPhone();
  // The main screen's height in points is 568, 667 or 736 (within the
  // single-precision epsilon).
  static bool isIPhone568h();
  static bool isIPhone667h();
  static bool isIPhone736h();
  // The screen height in points: the native height (height times native
  // scale) divided by the native scale, or the bounds height without one.
  static double MainScreenHeight();
};

// isIPad of the current device, for the core.
bool IsIPadDevice();

class UIDeviceModelName {
 public:
  // The name of the current device's model text.
  static std::string modelName();
  // "iPhone1,1" "iPhone 1G", ..., "Unknown iOS device".
  static std::string ModelNameForModel(const std::string& model);
};

class UIScreenDPI {
 public:
  // The dots per inch of the current device's machine text.
  static int dpi();
  // No machine text gives 326; unknown texts 326 (iPhone, iPod), 264 (iPad) or 0.
  static int DpiForMachine(const std::optional<std::string>& machine);
};

class UIDeviceOSVersion {
 public:
  struct Version {
    unsigned major = 0;
    unsigned minor = 0;
  };
  // "9" is 9.0; "8.4.1" is 8.4; each part's leading digits count (none: 0).
  static Version ParseSystemVersion(const std::string& text);

  // The current device's version, parsed once per process.
  static bool systemVersionIsEqualTo(unsigned major, unsigned minor);
  static bool systemVersionIsGreaterThan(unsigned major, unsigned minor);
  static bool systemVersionIsLessThan(unsigned major, unsigned minor);
  static bool systemVersionIsGreaterThenOrEqualTo(unsigned major, unsigned minor);
  static bool systemVersionIsLessThenOrEqualTo(unsigned major, unsigned minor);

  // Comparison of a version (M, m) with (a, b): -1, 0 or 1.
  static int Compare(Version version, unsigned major, unsigned minor);
};

using InterfaceOrientation = oxplatform::InterfaceOrientation;

using ScreenRect = oxplatform::Rect;
using AffineTransform = oxplatform::AffineTransform;

class UIScreenScreenFrame {
 public:
  // The main screen's bounds whatever the orientation given: the screen
  // already reports them for the status-bar orientation.
  static ScreenRect boundsForOrientation(InterfaceOrientation orientation);
  // The bounds for the shared application's status-bar orientation.
  static ScreenRect boundsForCurrentStatusBarOrientation();
  // Portrait and unknown values: identity; upside down: rotation by pi;
  // landscape right: by -pi/2; landscape left: by +pi/2.
  static AffineTransform orientationMatrix(InterfaceOrientation orientation);
  // The rotation of the shared application's status-bar orientation.
  static AffineTransform orientationMatrix();
};

// The Documents folder of the application home with "/" appended.
std::wstring GetDocumentsDirectory();
// The Documents folder holds at least one entry.
bool HasDocuments();
// The main bundle's folder with "/" appended.
std::wstring GetBundleDirectory();

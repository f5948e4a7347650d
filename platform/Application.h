#pragma once
// The shared application object: what the interface reports about itself,
// for now the orientation of the status bar. Tests set it.
#include <atomic>

namespace oxplatform {

enum class InterfaceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};

class Application {
 public:
  // The one application object of the process.
  static Application& Shared();

  // Portrait until set.
  InterfaceOrientation statusBarOrientation() const;
  void setStatusBarOrientation(InterfaceOrientation orientation);

 private:
  Application() = default;
  std::atomic<InterfaceOrientation> statusBarOrientation_{InterfaceOrientation::Portrait};
};

}  // namespace oxplatform

#pragma once
// What the connect screen (not part of the file-transfer screens) is handed
// by the clipboard bar: the factories of its models, and the screen's side of
// the hand-over.
#include <memory>

namespace oxgui {

class FTConnectViewModelFactoriesInterface {
 public:
  virtual ~FTConnectViewModelFactoriesInterface() = default;
};

// A screen that takes the factories before it is shown.
class FTConnectViewModelFactoriesReceiver {
 public:
  virtual ~FTConnectViewModelFactoriesReceiver() = default;
  virtual void setViewModelFactories(std::shared_ptr<FTConnectViewModelFactoriesInterface> factories) = 0;
};

}  // namespace oxgui

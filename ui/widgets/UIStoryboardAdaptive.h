#pragma once
// Storyboards chosen by device.

#include <memory>
#include <string>

#include "platform/Bundle.h"
#include "platform/ui/Storyboard.h"

namespace oxgui {

class UIStoryboardAdaptive {
 public:
  // The storyboard name + "_iPad" on a tablet, name + "_iPhone" on a phone,
  // the name itself elsewhere; null when it is not registered.
  static std::shared_ptr<oxplatform::Storyboard> adaptiveStoryboardWithName(
      const std::string& name, const std::shared_ptr<oxplatform::Bundle>& bundle = nullptr);
};

}  // namespace oxgui

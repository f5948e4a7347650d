#pragma once
// Hands out the screen grabber a screen module uses: a layer grabber.
#include <memory>

#include "remotesupport/screen/OXSDKLayerScreenGrabber.h"

namespace oxremotesupport {

class ScreenGrabMethodSelector {
 public:
  // A new grabber, owned by the caller.
  static std::shared_ptr<OXSDKLayerScreenGrabber> newScreenGrabber();
};

}  // namespace oxremotesupport

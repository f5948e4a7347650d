/*
 * Each call makes a separate layer grabber; nothing here keeps a reference to it.
 */
#include "remotesupport/screen/ScreenGrabMethodSelector.h"

namespace oxremotesupport {

std::shared_ptr<OXSDKLayerScreenGrabber> ScreenGrabMethodSelector::newScreenGrabber() {
  return OXSDKLayerScreenGrabber::Create();
}

}  // namespace oxremotesupport

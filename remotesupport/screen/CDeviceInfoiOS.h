#pragma once
// This device's description, from the platform's device facts: the name,
// the constant maker and system names, the model's marketing name, the
// system version, the main screen in pixels (on a tablet width and height
// are exchanged), its density and the first preferred language.

#include "remotesupport/screen/CDeviceInfo.h"

namespace oxremotesupport {

class CDeviceInfoiOS : public CDeviceInfo {
 public:
  void Collect() override;
};

}  // namespace oxremotesupport

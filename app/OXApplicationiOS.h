#pragma once
// The application object's answers for the phone's platform: the main
// thread's dispatcher and the settings facade (the platform's user defaults
// over the user settings). In editions 21 and 27 the device offers no chat
// to this machine: the user setting is cleared before any GUI object reads
// it.

#include <memory>

#include "app/OXApplication.h"

namespace oxapplication {

class OXApplicationiOS : public OXApplication {
 public:
  ~OXApplicationiOS() override;

 protected:
  OXApplicationiOS(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring);

  std::shared_ptr<oxclientbase::IDispatcher> CreateMainThreadDispatcher() override;
  void InitSettingsFacade() override;
};

}  // namespace oxapplication

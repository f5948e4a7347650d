#pragma once
// The application object's answers for the phone's platform: the main
// thread's dispatcher and the settings facade (the platform's user defaults
// over the user settings). In editions 21 and 27 the device offers no chat
// to this machine: the user setting is cleared before any GUI object reads
// it. Its Init adds, after the common part, the main-window handler on the
// endpoint (the login's visibility question) and the process's one
// notification centre (the interface's subscription to the event hub).

#include <memory>

#include "app/OXApplication.h"

namespace oxgui {
class MainWindowGuiCommandHandler;
class OXNotificationCenter;
}  // namespace oxgui

namespace oxapplication {

class OXApplicationiOS : public OXApplication {
 public:
  ~OXApplicationiOS() override;

  bool Init() override;
  oxgui::OXNotificationCenter* NotificationCenter() const { return m_notificationCenter.get(); }

 protected:
  OXApplicationiOS(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring);

  std::shared_ptr<oxclientbase::IDispatcher> CreateMainThreadDispatcher() override;
  void InitSettingsFacade() override;
  // In editions 21 and 27 the network side's chat to this machine is off as
  // well: the GUI side's change came before the channel that would carry it.
  void AdjustNetworkSettings(oxhelper::ISettings& machineSettings) override;
  void ReleaseGuiObjects() override;

 private:
  std::shared_ptr<oxgui::MainWindowGuiCommandHandler> m_mainWindowHandler;
  std::unique_ptr<oxgui::OXNotificationCenter> m_notificationCenter;
};

}  // namespace oxapplication

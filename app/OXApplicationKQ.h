#pragma once
// The product's application object: its backend root is the model
// locator's; its Init adds the GUI states with their manager on the endpoint
// (the status text, the ID label's content, the device's state, which the
// main screen shows), then makes and launches the wiring's GUI side. The one
// application object of the process.

#include <memory>

#include "app/OXApplicationiOS.h"

namespace oxgui {
class CGUIStateManager;
}

namespace oxapplication {

class OXApplicationKQ : public OXApplicationiOS {
 public:
  explicit OXApplicationKQ(NetworkSettingsAdjustment adjust = {}, DeviceWiring::Parameters wiring = {});
  ~OXApplicationKQ() override;

  bool Init() override;

 protected:
  void CreateBackendRoot(const std::shared_ptr<oxclientbase::IDispatcher>& dispatcher) override;
  void ShutdownBackendRoot() override;
  void ReleaseGuiObjects() override;

 private:
  std::shared_ptr<oxgui::CGUIStateManager> m_guiStateManager;
};

}  // namespace oxapplication

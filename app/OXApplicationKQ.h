#pragma once
// The product's application object: its backend root is the model
// locator's. The one application object of the process.

#include <memory>

#include "app/OXApplicationiOS.h"

namespace oxapplication {

class OXApplicationKQ : public OXApplicationiOS {
 public:
  explicit OXApplicationKQ(NetworkSettingsAdjustment adjust = {}, DeviceWiring::Parameters wiring = {});
  ~OXApplicationKQ() override;

 protected:
  void CreateBackendRoot(const std::shared_ptr<oxclientbase::IDispatcher>& dispatcher) override;
  void ShutdownBackendRoot() override;
};

}  // namespace oxapplication

#pragma once
// The network configuration object that the application hands to the network
// start: through it the network side's start and stop reach the application.
// Its three acting operations create (once), start, and stop and destroy the
// process's configuration controller, each under the controller's facade
// lock. The network side's other platform hooks have empty bodies on this
// platform and are not declared.

#include <memory>

#include "network/startup/NetworkStartup.h"

namespace oxconfig {

class OXNetwork final : public oxnetwork::IOXNetwork {
 public:
  void CreateConfigurationController(const std::shared_ptr<oxencrypt::SecureNetwork>& secureNetwork) override;
  void StartConfigurationController() override;
  void StopAndDestroyConfigurationController() override;
};

}  // namespace oxconfig

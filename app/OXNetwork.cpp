#include "app/OXNetwork.h"

namespace oxconfig {

// No configuration controller exists yet: nothing to create, start or stop.
void OXNetwork::CreateConfigurationController(const std::shared_ptr<oxencrypt::SecureNetwork>& /*secureNetwork*/) {}

void OXNetwork::StartConfigurationController() {}

void OXNetwork::StopAndDestroyConfigurationController() {}

}  // namespace oxconfig

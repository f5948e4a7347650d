/*
 * Forwards the network start's three calls to the configuration controller's static functions; the
 * object has no state of its own, so the caller keeps the order create, start, stop.
 */
#include "app/OXNetwork.h"

#include "encryption/securenetwork/SecureNetwork.h"
#include "ipc/ConfigurationController.h"

namespace oxconfig {

void OXNetwork::CreateConfigurationController(const std::shared_ptr<oxencrypt::SecureNetwork>& secureNetwork) {
  oxconfiguration::ConfigurationController::Create(secureNetwork);
}

void OXNetwork::StartConfigurationController() { oxconfiguration::ConfigurationController::Init(); }

void OXNetwork::StopAndDestroyConfigurationController() { oxconfiguration::ConfigurationController::Shutdown(); }

}  // namespace oxconfig

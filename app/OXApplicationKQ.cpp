#include "app/OXApplicationKQ.h"

#include <utility>

#include "app/ModelLocator.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/IDispatcher.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"

namespace oxapplication {

OXApplicationKQ::OXApplicationKQ(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : OXApplicationiOS(std::move(adjust), std::move(wiring)) {}

OXApplicationKQ::~OXApplicationKQ() = default;

void OXApplicationKQ::CreateBackendRoot(const std::shared_ptr<oxclientbase::IDispatcher>& dispatcher) {
  oxmodellocator::ModelLocator::CreateBackendRoot(dispatcher, UserSettingsInstance.Get(), oxhelper::GetIOService());
}

void OXApplicationKQ::ShutdownBackendRoot() { oxmodellocator::ModelLocator::ShutdownBackendRoot(); }

}  // namespace oxapplication

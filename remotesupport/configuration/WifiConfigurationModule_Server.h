#pragma once
// The Wi-Fi configuration module (type 6): the supporter adds a Wi-Fi network to the
// device. Operation command RSCmdWifiConfigurationOperation, answered by RSCmdWifiConfigurationOperationResponse on the
// configuration stream; the rest is ConfigurationModuleServer's.

#include <cstdint>
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/configuration/ConfigurationModuleServer.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

class WifiConfigurationModule_Server : public ConfigurationModuleServer<ProvidedFeatures::ModuleWifiConfiguration,
                                                                        WifiConfigurationProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 6;

  // The server's constants.
  static const Constants& Table();

  // Without a receiver the process-wide CWifiConfigurationReceiver_ServeriOS is taken.
  WifiConfigurationModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                 std::weak_ptr<RSModuleManager_Base> manager,
                                 std::shared_ptr<IWifiConfigurationReceiver_Server> receiver = {});

  void Received_WifiConfiguration(const oxhelper::BCommand& command, const SessionPtr& session) {
    ReceivedOperation(command, session);
  }
};

}  // namespace oxremotesupport

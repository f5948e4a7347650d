#pragma once
// The Exchange configuration module (type 8): the supporter adds an Exchange account to the
// device. Operation command RSCmdExchangeConfigurationOperation, answered by
// RSCmdExchangeConfigurationOperationResponse on the configuration stream; the rest is ConfigurationModuleServer's.

#include <cstdint>
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/configuration/ConfigurationModuleServer.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

class CExchangeConfigurationModule_Server
    : public ConfigurationModuleServer<ProvidedFeatures::ModuleExchangeConfiguration,
                                       ExchangeConfigurationProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 8;

  // The server's constants.
  static const Constants& Table();

  // Without a receiver the process-wide CExchangeConfigurationReceiver_ServeriOS is taken.
  CExchangeConfigurationModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                      std::weak_ptr<RSModuleManager_Base> manager,
                                      std::shared_ptr<IExchangeConfigurationReceiver_Server> receiver = {});

  void Received_ExchangeConfiguration(const oxhelper::BCommand& command, const SessionPtr& session) {
    ReceivedOperation(command, session);
  }
};

}  // namespace oxremotesupport

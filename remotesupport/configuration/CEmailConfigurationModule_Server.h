#pragma once
// The e-mail configuration module (type 7): the supporter adds a mail account to the
// device. Operation command RSCmdEmailConfigurationOperation, answered by RSCmdEmailConfigurationOperationResponse on
// the configuration stream; the rest is ConfigurationModuleServer's.

#include <cstdint>
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/configuration/ConfigurationModuleServer.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

class CEmailConfigurationModule_Server : public ConfigurationModuleServer<ProvidedFeatures::ModuleMailConfiguration,
                                                                          MailConfigurationProvidedFeatureHelper> {
 public:
  static constexpr std::int32_t kModuleType = 7;

  // The server's constants.
  static const Constants& Table();

  // Without a receiver the process-wide CEmailConfigurationReceiver_ServeriOS is taken.
  CEmailConfigurationModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                   std::weak_ptr<RSModuleManager_Base> manager,
                                   std::shared_ptr<IEmailConfigurationReceiver_Server> receiver = {});

  void Received_EmailConfiguration(const oxhelper::BCommand& command, const SessionPtr& session) {
    ReceivedOperation(command, session);
  }
};

}  // namespace oxremotesupport

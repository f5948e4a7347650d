/*
 * Gives the shared configuration module its Wi-Fi data. Table holds the constants, and the
 * constructor passes them to ConfigurationModuleServer with the flags, the manager and a receiver;
 * handling of a received operation stays in that base class.
 */
#include "remotesupport/configuration/WifiConfigurationModule_Server.h"

#include <utility>

#include "core/commands/RSCommandHelper.h"
#include "remotesupport/configuration/CWifiConfigurationReceiver_ServeriOS.h"

namespace oxremotesupport {

const WifiConfigurationModule_Server::Constants& WifiConfigurationModule_Server::Table() {
  // The values match the fields of Constants by position, so a change of order there must be
  // repeated here.
  static const Constants constants{
      kModuleType,
      {1, 2, 3, 21, 22, 23, 102},
      oxhelper::RSCmdWifiConfigurationOperation,
      oxhelper::RSCmdWifiConfigurationOperationResponse,
      "IDS_WLAN_ADDED",
      L"WifiConfigurationModule_Server::Received_WifiConfiguration received a not subscribed operation",
      L"SystemLogModule_Server: error occurred while sending command: %1% error:%2%",
      true,
  };
  return constants;
}

// Table() runs before the base class is constructed, which works because it is static and touches
// no member.
WifiConfigurationModule_Server::WifiConfigurationModule_Server(
    std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
    std::shared_ptr<IWifiConfigurationReceiver_Server> receiver)
    : ConfigurationModuleServer(Table(), flagsA, flagsB, std::move(manager),
                                receiver ? std::move(receiver) : CWifiConfigurationReceiver_ServeriOS::GetInstance()) {}

}  // namespace oxremotesupport

/*
 * Supplies the constants and the default receiver that turn ConfigurationModuleServer into the
 * Exchange server; the command handling stays in that base.
 */
#include "remotesupport/configuration/CExchangeConfigurationModule_Server.h"

#include <utility>

#include "core/commands/RSCommandHelper.h"
#include "remotesupport/configuration/CExchangeConfigurationReceiver_ServeriOS.h"

namespace oxremotesupport {

const CExchangeConfigurationModule_Server::Constants& CExchangeConfigurationModule_Server::Table() {
  // The base keeps a reference to this table, so it must outlive each module, hence the static.
  // Values match the members of Constants by position. Features 1 to 6 are the field numbers of
  // CExchangeConfigurationParser, 102 is the add operation. The final false lets an empty document
  // reach the receiver.
  static const Constants constants{
      kModuleType,
      {1, 2, 3, 4, 5, 6, 102},
      oxhelper::RSCmdExchangeConfigurationOperation,
      oxhelper::RSCmdExchangeConfigurationOperationResponse,
      "IDS_EXCHANGE_CREATED",
      L"CExchangeConfigurationModule_Server::Received_ExchangeConfiguration received a not subscribed operation",
      L"EmailConfigurationModule_Server: error occurred while sending command: %1% error:%2%",
      false,
  };
  return constants;
}

CExchangeConfigurationModule_Server::CExchangeConfigurationModule_Server(
    std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
    std::shared_ptr<IExchangeConfigurationReceiver_Server> receiver)
    : ConfigurationModuleServer(
          Table(), flagsA, flagsB, std::move(manager),
          receiver ? std::move(receiver) : CExchangeConfigurationReceiver_ServeriOS::GetInstance()) {}

}  // namespace oxremotesupport

/*
 * Supplies the shared configuration server with the constants and the receiver for e-mail
 * accounts; the command handling itself is left to the base class.
 */
#include "remotesupport/configuration/CEmailConfigurationModule_Server.h"

#include <utility>

#include "core/commands/RSCommandHelper.h"
#include "remotesupport/configuration/CEmailConfigurationReceiver_ServeriOS.h"

namespace oxremotesupport {

const CEmailConfigurationModule_Server::Constants& CEmailConfigurationModule_Server::Table() {
  // The values are positional, so their order must follow the members of Constants, with the
  // request command before its response. Being static, the table outlives every module that refers
  // to it.
  static const Constants constants{
      kModuleType,
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 30, 31, 32, 33, 34, 50, 51, 102},
      oxhelper::RSCmdEmailConfigurationOperation,
      oxhelper::RSCmdEmailConfigurationOperationResponse,
      "IDS_MAIL_ACCOUNT_CREATED",
      L"CEmailConfigurationModule_Server::Received_EmailConfiguration received a not subscribed operation",
      L"EmailConfigurationModule_Server: error occurred while sending command: %1% error:%2%",
      false,
  };
  return constants;
}

// An empty receiver is replaced by the process-wide one. The module factory passes only three
// arguments, so the modules it makes all share that receiver.
CEmailConfigurationModule_Server::CEmailConfigurationModule_Server(
    std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
    std::shared_ptr<IEmailConfigurationReceiver_Server> receiver)
    : ConfigurationModuleServer(Table(), flagsA, flagsB, std::move(manager),
                                receiver ? std::move(receiver) : CEmailConfigurationReceiver_ServeriOS::GetInstance()) {
}

}  // namespace oxremotesupport

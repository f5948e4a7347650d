/*
 * Routes each remote-support command by its type to processes of the session through the IPC
 * handler, after noting in the session record that the set-up is complete where the type says so.
 */
#include "network/streams/RSCommandReceiver.h"

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformation.h"

namespace oxnetwork {
namespace {

constexpr std::uint32_t kRSReceiverGui = 2;
constexpr std::uint32_t kRSReceiverGuiAndDesktop = 6;
constexpr std::uint8_t kRSSetupComplete = 5;
constexpr std::uint8_t kRSSetupCompleteResponse = 6;

}  // namespace

std::uint32_t RSCommandReceiver::ProcessMaskFor(std::uint8_t type) const {
  switch (type) {
    case 2:
    case 4:
    case kRSSetupComplete:
    case 8:
    case 11:
    case 14:
    case 15:
    case 16:
    case 17:
    case 50: return kRSReceiverGui;
    case 12:
    case 13: return kRSReceiverGuiAndDesktop;
    // A session kind of 0 gives mask 0 here, which HandleCommand treats as nobody to send to.
    default: return static_cast<std::uint32_t>(GetSession().sessionKind);
  }
}

bool RSCommandReceiver::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint8_t type = command.GetCommandType();
  // Set before the routing, so the mark stands even when no process takes the command or no IPC
  // handler exists.
  if (type == kRSSetupComplete || type == kRSSetupCompleteResponse) session.remoteSupportSetup = true;
  const std::uint32_t mask = ProcessMaskFor(type);
  if (mask == 0) return false;
  const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler();
  return ipc && ipc->SendCommand(std::make_shared<oxhelper::BCommand>(command), mask, false);
}

}  // namespace oxnetwork

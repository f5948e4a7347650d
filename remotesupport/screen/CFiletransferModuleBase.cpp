/*
 * Passes file-transfer commands from the module's streams to a receiver that may be replaced or
 * disappear at any time. The type is checked first, then the weak receiver is resolved under the
 * lock and called outside it.
 */
#include "remotesupport/screen/CFiletransferModuleBase.h"

#include <boost/format.hpp>

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

namespace oxremotesupport {

CFiletransferModuleBase::CFiletransferModuleBase(std::uint32_t flagsA, std::uint32_t flagsB,
                                                 std::weak_ptr<RSModuleManager_Base> manager)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)) {}

bool CFiletransferModuleBase::IsForwarded(std::uint8_t commandType) {
  // Type 8 or 199 is refused, for instance; the upper end, 255, needs no test because the type is
  // 8 bits wide.
  return commandType == kCommandInfo || commandType == kCommandChunk || commandType >= kFirstFileTransferCommand;
}

bool CFiletransferModuleBase::ProcessStreamCommand(const CommandPtr& command, const SessionPtr&) {
  if (!command || !IsForwarded(command->GetCommandType())) return false;
  return ForwardToReceiver(command);
}

bool CFiletransferModuleBase::ForwardToReceiver(const CommandPtr& command) {
  std::shared_ptr<IFTModuleUIReceiverBase> receiver;
  {
    std::lock_guard lock(m_mutex);
    // The strong reference keeps the receiver alive through the call below, after the lock is
    // released.
    receiver = m_receiver.lock();
  }
  if (!receiver) {
    oxhelper::LogFormatted(boost::wformat(L"FT UIReceiver: m_UIReceiver is NULL. %1%") %
                               static_cast<int>(command->GetCommandType()),
                           100);
    return false;
  }
  receiver->ReceiveFTModuleCommand(command);
  return true;
}

void CFiletransferModuleBase::SetFTModuleUIReceiver(std::weak_ptr<IFTModuleUIReceiverBase> receiver) {
  std::weak_ptr<IFTModuleUIReceiverBase> earlier;
  {
    std::lock_guard lock(m_mutex);
    // The old reference leaves the lock in a local and is released after it.
    earlier = std::exchange(m_receiver, std::move(receiver));
  }
}

}  // namespace oxremotesupport

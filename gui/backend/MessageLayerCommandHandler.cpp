/*
 * Moves commands from the endpoint's dispatch thread into a posted job and sorts them there.
 * HandleIpcCommand posts, HandleCommand filters by type and kind, and HandleMasterMessage reads
 * the mode and fires the matching signal. The job shares ownership of the command, so the command
 * outlives the call that delivered it.
 */
#include "gui/backend/MessageLayerCommandHandler.h"

#include <boost/format.hpp>

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/IDispatcher.h"
#include "core/runtime/Logging.h"

namespace oxguibackend::Detail {

MessageLayerCommandHandler::MessageLayerCommandHandler(std::shared_ptr<oxclientbase::IDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

MessageLayerCommandHandler::~MessageLayerCommandHandler() = default;

void MessageLayerCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kCommandClass][kPriority].insert(kMessageToClientType);
}

bool MessageLayerCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Taken before the null checks, so an object without a shared owner throws here even when there
  // is nothing to post.
  const std::weak_ptr<MessageLayerCommandHandler> self = shared_from_this();
  if (m_dispatcher && command) {
    m_dispatcher->Post([self, command] {
      if (const std::shared_ptr<MessageLayerCommandHandler> handler = self.lock()) handler->HandleCommand(command);
    });
  }
  return true;
}

void MessageLayerCommandHandler::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (command->GetCommandType() != kMessageToClientType) return;
  if (command->GetParamInt(kKindParam).second != kMasterMessageKind) return;
  HandleMasterMessage(command);
}

void MessageLayerCommandHandler::HandleMasterMessage(const std::shared_ptr<oxhelper::BCommand>& command) {
  const auto [size, mode] = command->GetParamInt(kModeParam);
  // The size, not the value, tells a missing parameter from one that was sent: a mode of 0 with a
  // non-zero size goes on to the switch and is logged as invalid.
  if (size == 0) {
    oxhelper::LogText(L"MessageLayerCommandHandler::HandleMasterMessage(): No mode info in MasterMessage.", 100);
    return;
  }
  switch (mode) {
    case kMessageMode:
      m_messageSignal(command);
      break;
    case kAnswerMode:
      m_answerSignal(command, oxclientbase::CBCommandCallback::Result_Answer);
      break;
    default:
      oxhelper::LogFormatted(
          boost::wformat(L"MessageLayerCommandHandler::HandleMasterMessage(): Invalid mode (%1%) in MasterMessage.") %
              mode,
          100);
      break;
  }
}

}  // namespace oxguibackend::Detail

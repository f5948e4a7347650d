/*
 * Takes forwarded commands from the endpoint, moves them to the dispatcher and there sorts them by
 * type into two signals. HandleIpcCommand posts the job, HandleCommand picks the branch, and
 * HandleMessageToClientCommand unwraps the command nested inside a type 31 one.
 */
#include "gui/backend/InvitationCommandHandler.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/IDispatcher.h"
#include "core/runtime/Logging.h"

namespace oxguibackend::Detail {

InvitationCommandHandler::InvitationCommandHandler(std::shared_ptr<oxclientbase::IDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

InvitationCommandHandler::~InvitationCommandHandler() = default;

void InvitationCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // Adds to the entry of this class and priority, so types already registered there stay.
  registrations[kCommandClass][kPriority].insert({kMessageToClientType, kDirectInvitationType});
}

bool InvitationCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::weak_ptr<InvitationCommandHandler> self = shared_from_this();
  if (m_dispatcher && command) {
    // The job shares ownership of the command, which therefore outlives this call.
    m_dispatcher->Post([self, command] {
      if (const std::shared_ptr<InvitationCommandHandler> handler = self.lock()) handler->HandleCommand(command);
    });
  }
  // True also when nothing was posted, for a null command or dispatcher.
  return true;
}

void InvitationCommandHandler::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  switch (command->GetCommandType()) {
    case kDirectInvitationType:
      m_directSignal(command);
      break;
    case kMessageToClientType:
      HandleMessageToClientCommand(*command);
      break;
    default:
      break;
  }
}

void InvitationCommandHandler::HandleMessageToClientCommand(const oxhelper::BCommand& command) {
  if (command.GetParamInt(kKindParam).second != kInvitationKind) return;
  const oxhelper::ByteArrayTuple bytes = command.GetParam(kNestedCommandParam);
  auto nested = std::make_shared<oxhelper::BCommand>();
  try {
    nested->Deserialize(bytes);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"InvitationCommandHandler::HandleMessageToClientCommand(): deserialize Pennyfold command",
                           e);
    return;
  }
  // Outside the try, so that an exception from a slot is not logged as a parse failure.
  m_invitationSignal(nested);
}

}  // namespace oxguibackend::Detail

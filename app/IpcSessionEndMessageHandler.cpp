/*
 * Passes a session-end command to the sessions it names and tells the user about two of the end
 * reasons. HandleIpcCommand first lets the endpoints of both directions terminate, then picks a
 * text by reason and hands it to ShowMessage. The two steps are independent: the message depends
 * on the command alone, not on a session being found.
 */
#include "app/IpcSessionEndMessageHandler.h"

#include <string_view>
#include <utility>

#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/DefaultIpcCommandHandler.h"

namespace oxapplication {

std::shared_ptr<IpcSessionEndMessageHandler> IpcSessionEndMessageHandler::Create(
    std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
    std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages) {
  auto handler = std::make_shared<IpcSessionEndMessageHandler>(std::move(manager), std::move(messages));
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

IpcSessionEndMessageHandler::IpcSessionEndMessageHandler(std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
                                                         std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages)
    : m_manager(std::move(manager)), m_messages(std::move(messages)) {}

void IpcSessionEndMessageHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority].insert(kSessionEndType);
}

bool IpcSessionEndMessageHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Class and type are checked again despite the registration, so a direct call with another
  // command is declined and left to others.
  if (!command || command->GetCommandClass() != kCommandClass || command->GetCommandType() != kSessionEndType) {
    return false;
  }
  const std::int32_t sessionId = command->GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second;
  if (const std::shared_ptr<oxsessionmanagement::ISessionManager> manager = m_manager.lock()) {
    for (const auto& session :
         {manager->GetOutgoingSessionObject(sessionId), manager->GetIncomingSessionObject(sessionId)}) {
      if (!session) continue;
      // A session may have no endpoint; it is then skipped and the other direction is still tried.
      if (const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint()) {
        endpoint->HandleSessionTerminate(*command);
      }
    }
  }
  // Runs also when the manager is gone or knows no such session. Reason 23 shows the kicked text,
  // 27 the locked-meeting text, and 5, for example, shows nothing.
  switch (command->GetParamInt(kReasonParam).second) {
    case kReasonLockedMeeting:
      ShowMessage("IDS_LOCKED_MEETING_REJECTED");
      break;
    case kReasonKicked:
      ShowMessage("IDS_YOU_GOT_KICKED");
      break;
    default:
      break;
  }
  return true;
}

void IpcSessionEndMessageHandler::ShowMessage(const char* textId) const {
  std::shared_ptr<oxgui::IMessageBoxHandlerGUI> messages = m_messages;
  if (!messages) messages = oxgui::COXMessageBoxHandlerGUI::GetInstance();
  // With neither a given handler nor one of the process, the message is dropped, yet the command
  // still counts as handled.
  if (!messages) return;
  messages->ShowSimpleMessageBox(oxhelper::LoadLocalizedString(std::string_view(textId)),
                                 oxhelper::LoadLocalizedString(std::string_view("IDS_OXBRINDLE_TITLE")), 0, 0);
}

}  // namespace oxapplication

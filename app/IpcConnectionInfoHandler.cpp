/*
 * Passes one connection-information command on to whatever the session manager holds under the
 * command's session ID. HandleIpcCommand serves running sessions first, through their endpoints,
 * and then at most one entry still pending, whose connection parameters are updated directly. The
 * handler keeps no state between commands beyond the manager, settings and hub given at
 * construction. Create is the way to make a registered handler; the constructor alone does not
 * register.
 */
#include "app/IpcConnectionInfoHandler.h"

#include <utility>

#include "app/sessions/BaseSessionInformation.h"
#include "app/sessions/IOutgoingSessionEntry.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionManager.h"
#include "app/sessions/SessionState.h"
#include "core/commands/BCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "network/session/CConnectParam.h"

namespace oxapplication {

std::shared_ptr<IpcConnectionInfoHandler> IpcConnectionInfoHandler::Create(
    std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, std::shared_ptr<oxhelper::ISettings> settings,
    std::shared_ptr<oxshared::CEventHub> hub) {
  auto handler = std::make_shared<IpcConnectionInfoHandler>(std::move(manager), std::move(settings), std::move(hub));
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

IpcConnectionInfoHandler::IpcConnectionInfoHandler(std::weak_ptr<oxsessionmanagement::ISessionManager> manager,
                                                   std::shared_ptr<oxhelper::ISettings> settings,
                                                   std::shared_ptr<oxshared::CEventHub> hub)
    : m_manager(std::move(manager)), m_settings(std::move(settings)), m_hub(std::move(hub)) {}

void IpcConnectionInfoHandler::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // insert adds to the types already listed at this class and priority instead of replacing them.
  registrations[kCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority].insert(kConnectionInfoType);
}

bool IpcConnectionInfoHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != kCommandClass || command->GetCommandType() != kConnectionInfoType) {
    return false;
  }
  const std::shared_ptr<oxsessionmanagement::ISessionManager> manager = m_manager.lock();
  // Answers true although nothing was updated, so the command still counts as handled.
  if (!manager) return true;
  const std::int32_t sessionId = command->GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second;
  const bool hasText = command->HasParam(kTextParam);
  const std::wstring text = hasText ? command->GetParamString(kTextParam).second : std::wstring();

  // Both directions are tried because either lookup may come back null; a session without an
  // endpoint is passed over as well.
  for (const auto& session : {manager->GetOutgoingSessionObject(sessionId), manager->GetIncomingSessionObject(sessionId)}) {
    if (!session) continue;
    const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint();
    if (!endpoint) continue;
    if (oxbasesession::BaseSessionInformation* information = endpoint->GetBaseSessionInformation()) {
      information->HandleConnectionInfo(*command);
    }
    // Only a command that carries the text changes it. One without it leaves the earlier text
    // standing instead of blanking it.
    if (hasText) {
      if (const std::shared_ptr<oxshared::CConnectParam> param = endpoint->GetConnectParam()) {
        param->SetConnectionInfoText9(text);
      }
    }
  }

  std::shared_ptr<oxshared::CConnectParam> pending;
  const auto outgoing = manager->GetOutgoingSession(sessionId);
  // A pending outgoing entry wins. The incoming one is looked at when the outgoing entry is absent
  // or past Pending: with outgoing running and incoming pending, the incoming parameters are
  // updated.
  if (outgoing && outgoing->GetState() == oxsessionmanagement::SessionState::Pending) {
    pending = outgoing->GetConnectParam();
  } else {
    const auto incoming = manager->GetIncomingSession(sessionId);
    if (incoming && incoming->GetState() == oxsessionmanagement::SessionState::Pending) pending = incoming->GetConnectParam();
  }
  if (pending) {
    const std::shared_ptr<oxhelper::ISettings> settings =
        m_settings ? m_settings : std::shared_ptr<oxhelper::ISettings>(oxclientbase::GetClientSettingsInstance());
    const std::shared_ptr<oxshared::CEventHub> hub = m_hub ? m_hub : oxshared::CEventHub::GetInstance();
    oxbasesession::BaseSessionInformation::UpdateConnectParamWithConnectionInfo(pending, *command, settings, hub);
  }
  return true;
}

}  // namespace oxapplication

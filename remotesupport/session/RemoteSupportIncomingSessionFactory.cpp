#include "remotesupport/session/RemoteSupportIncomingSessionFactory.h"

#include <utility>

#include "authentication/records/RCAccessControl.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/RCAccessControlSettings.h"
#include "app/sessions/RunningIncomingSession.h"
#include "ipc/CPseudoSocket.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"
#include "remotesupport/session/RemoteSupportEndpointServer.h"
#include "remotesupport/session/RemoteSupportSession.h"

namespace oxremotesupportsession {

RemoteSupportIncomingSessionFactory::RemoteSupportIncomingSessionFactory(
    std::shared_ptr<void> context, std::weak_ptr<oxsessionmanagement::ISessionManager> owner,
    std::shared_ptr<oxremotesupport::IRSModuleFactory> moduleFactory,
    std::weak_ptr<oxclientbase::ClientSettings> settings, RunningSessionMaker makeRunningSession, Options options)
    : m_context(std::move(context)),
      m_owner(std::move(owner)),
      m_moduleFactory(std::move(moduleFactory)),
      m_settings(std::move(settings)),
      m_makeRunningSession(makeRunningSession ? std::move(makeRunningSession) : RunningSessionMaker(
          [](const std::shared_ptr<RemoteSupportEndpointServer>& endpoint) {
            return std::make_shared<oxsessionmanagement::RunningIncomingSession>(endpoint);
          })),
      m_options(std::move(options)) {}

RemoteSupportIncomingSessionFactory::~RemoteSupportIncomingSessionFactory() = default;

void RemoteSupportIncomingSessionFactory::CreateSession(const std::shared_ptr<oxshared::CConnectParam>& parameters,
                                                        const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                                        const std::weak_ptr<oxshared::INetworkSideChannel>& channel) {
  CreateSessionOn(parameters, socket, channel);
}

void RemoteSupportIncomingSessionFactory::CreateSessionOn(const std::shared_ptr<oxshared::CConnectParam>& parameters,
                                                          const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                                                          const std::weak_ptr<oxshared::INetworkSideChannel>& channel) {
  if (!parameters) return;
  const std::shared_ptr<oxclientbase::ClientSettings> settings = m_settings.lock();
  // 1. The connection's profile is the device side's.
  oxclientbase::RCAccessControl profile(oxclientbase::RCAccessControl::DenyAccess);
  if (settings) {
    oxshared::RCAccessControlSettings::Load(profile, oxshared::RCAccessControlSettings::Server, settings);
  } else {
    oxshared::RCAccessControlSettings::Load(profile, oxshared::RCAccessControlSettings::Server);
  }
  parameters->SetAccessControl(profile);
  // 2. Without the owner or the settings nothing is made.
  const std::shared_ptr<oxsessionmanagement::ISessionManager> owner = m_owner.lock();
  if (!owner || !settings) return;
  // 3. The remote-support session over the socket.
  const std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> remoteSupport =
      oxremotesupport::CSessionIncomingRemoteSupport::Create(socket, parameters, m_moduleFactory,
                                                             m_options.deviceInfo, m_options.collaborators);
  // 4. The broadcast reaches the owner while it lives.
  oxbasesession::BroadcastFunction broadcast =
      [weakOwner = m_owner](const std::shared_ptr<oxhelper::BCommand>& command, oxbasesession::BroadcastFilter filter) {
        if (const auto manager = weakOwner.lock()) manager->Broadcast(command, filter);
      };
  // 5., 6. The base session and its endpoint.
  const std::shared_ptr<RemoteSupportSession> session =
      RemoteSupportSession::Create(parameters, socket, remoteSupport, m_context, std::move(broadcast),
                                   m_options.transceivers);
  const std::shared_ptr<RemoteSupportEndpointServer> endpoint =
      RemoteSupportEndpointServer::Create(session, settings, channel, m_options.endpointCollaborators);
  // 7. The device's own ID in this session.
  std::int32_t ownId = 0;
  if (parameters->IsDirectConnection()) {
    ownId = static_cast<std::int32_t>(oxhelper::SelectLocalAddress());
  } else {
    ownId = settings->GetInt(oxclientbase::ClientSettingsKeys::ClientIdOfSession);
  }
  if (ownId == 0) {
    oxhelper::LogText(L"RemoteSupportIncomingSessionFactory::CreateSession: own Wendrake ID not available", 300);
  }
  // 8. The participant manager learns who this device is in the session.
  if (const auto manager = parameters->GetParticipantManager()) {
    manager->SetMyParticipantIdentifier(oxhelper::ParticipantIdentifier(parameters->GetSessionID(), ownId));
  } else {
    oxhelper::LogText(L"RemoteSupportIncomingSessionFactory::CreateSession: ParticipantManager is not available!", 300);
  }
  // 9. The owner registers the running session; then the endpoint starts
  // (its owner's part once it is initialised). Only now: the session's
  // synchronisation, which the start asks for, may complete at once (the
  // network side's manager is often ready), and its report names the
  // session by the participant the manager was told above.
  if (endpoint) {
    if (const auto running = m_makeRunningSession(endpoint)) owner->AddIncomingSession(running);
    endpoint->Start();
  }
}

}  // namespace oxremotesupportsession

#pragma once
// Makes everything one admitted incoming remote-support connection needs:
// the device's remote-support session over the connection's socket, its base
// session and server endpoint (initialised, and started once registered),
// the running incoming session that the owner (the session manager)
// registers, and the device's own participant identifier for the session. The connection parameters get the device
// side's access-control profile first. Nothing is made when the owner or the
// client settings are gone.
//
// Threads: any; CreateSession calls the owner holding no lock.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/sessions/BaseSession.h"
#include "app/sessions/ISessionFactory.h"
#include "app/sessions/ISessionManager.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "app/sessions/BaseSessionEndpointServer.h"

namespace oxclientbase {
class ClientSettings;
}

namespace oxremotesupport {
class IRSModuleFactory;
}

namespace oxremotesupportsession {

class RemoteSupportEndpointServer;

// What the sessions the factory makes are given besides the connection.
struct RemoteSupportIncomingSessionOptions {
  // The device-information document of each session.
  oxremotesupport::CSessionIncomingRemoteSupport::DeviceInfoMaker deviceInfo =
      oxremotesupport::CSessionIncomingRemoteSupport::ThisDeviceInfo();
  // The remote-support sessions' service, timers, channel and hub; empty
  // members: the product's.
  oxremotesupport::RemoteSupportSessionCollaborators collaborators;
  // The endpoints' GUI-backend helpers.
  oxbasesession::ServerEndpointCollaborators endpointCollaborators;
  // Makes each session's data-transceiver manager; empty: the product's.
  oxbasesession::DataTransceiverManagerMaker transceivers;
};

class RemoteSupportIncomingSessionFactory : public oxbasesession::ISessionFactory {
 public:
  // The remote-support session type.
  static constexpr std::uint32_t kSessionType = 4;
  // The argument of the local-address selection for a direct connection.
  static constexpr std::int32_t kLocalAddressSelector = 7;

  // Wraps a new endpoint in the entry the owner registers; none: the
  // running incoming session.
  using RunningSessionMaker = std::function<oxsessionmanagement::ISessionManager::IncomingEntryPtr(
      const std::shared_ptr<RemoteSupportEndpointServer>& endpoint)>;

  using Options = RemoteSupportIncomingSessionOptions;

  // `context` is handed unchanged to every base session.
  RemoteSupportIncomingSessionFactory(std::shared_ptr<void> context,
                                      std::weak_ptr<oxsessionmanagement::ISessionManager> owner,
                                      std::shared_ptr<oxremotesupport::IRSModuleFactory> moduleFactory,
                                      std::weak_ptr<oxclientbase::ClientSettings> settings,
                                      RunningSessionMaker makeRunningSession, Options options = {});
  RemoteSupportIncomingSessionFactory(const RemoteSupportIncomingSessionFactory&) = delete;
  RemoteSupportIncomingSessionFactory& operator=(const RemoteSupportIncomingSessionFactory&) = delete;
  ~RemoteSupportIncomingSessionFactory() override;

  std::uint32_t GetSessionType() const override { return kSessionType; }
  void CreateSession(const std::shared_ptr<oxshared::CConnectParam>& parameters,
                     const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                     const std::weak_ptr<oxshared::INetworkSideChannel>& channel) override;
  // The same over any socket (the pseudo socket's base).
  void CreateSessionOn(const std::shared_ptr<oxshared::CConnectParam>& parameters,
                       const std::shared_ptr<oxshared::CGeneralSocket>& socket,
                       const std::weak_ptr<oxshared::INetworkSideChannel>& channel);

 private:
  const std::shared_ptr<void> m_context;
  const std::weak_ptr<oxsessionmanagement::ISessionManager> m_owner;
  const std::shared_ptr<oxremotesupport::IRSModuleFactory> m_moduleFactory;
  const std::weak_ptr<oxclientbase::ClientSettings> m_settings;
  const RunningSessionMaker m_makeRunningSession;
  const Options m_options;
};

}  // namespace oxremotesupportsession

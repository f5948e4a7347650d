#pragma once
// An incoming remote-support session made the way the application makes it:
// the incoming-session factory builds the remote-support session, its base
// session, its server endpoint and the running entry that a session manager
// registers. Around it, as in the negotiation world: the partner at the other
// end of a pipe socket (the scripted partner through PipeRsTransport), both
// sides' participant managers on the StreamBroker, the command channel and
// a hub of the test's own, the device side's profile from client settings
// the world installs, modules from a recording factory and timers on a
// manual clock. The I/O service runs only inside Drain, on the calling
// thread. Header-only and free of the test framework.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/SessionManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/session/RemoteSupportEndpointServer.h"
#include "remotesupport/session/RemoteSupportIncomingSessionFactory.h"
#include "remotesupport/session/RemoteSupportSession.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/StreamBroker.h"

namespace oxtest::rssession {

// The session manager of the application as far as the factory uses it:
// the register and the broadcast.
class RegisterOnlySessionManager : public oxsessionmanagement::SessionManager,
                                   public std::enable_shared_from_this<RegisterOnlySessionManager> {
 public:
  RegisterOnlySessionManager() : SessionManager(nullptr) {}
  std::shared_ptr<void> GetExtensionObject() override { return nullptr; }
  bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>&,
                            const std::shared_ptr<oxshared::CConnectParam>&) override {
    return false;
  }
  void HandleIncomingConnection(const CommandPtr&) override {}
  std::shared_ptr<oxsessionmanagement::ISessionManager> GetSharedSelf() override { return shared_from_this(); }
};

class IncomingRemoteSupportWorld {
 public:
  static constexpr std::int32_t kSessionId = 7;
  static constexpr std::int32_t kOwnClient = 123456789;
  static constexpr std::int32_t kPartnerClient = 987654321;
  static constexpr std::int32_t kPartnerSessionId = 9;

  struct Options {
    std::int32_t connectionKind = 10;
    std::int32_t ownClient = kOwnClient;
    std::int32_t serverProfile = oxclientbase::RCAccessControl::FullAccess;
    std::shared_ptr<oxremotesupport::IRSModuleFactory> moduleFactory;
  };

  IncomingRemoteSupportWorld() : IncomingRemoteSupportWorld(Options()) {}
  explicit IncomingRemoteSupportWorld(const Options& options)
      : clock(ManualClock::Create()),
        hub(std::make_shared<oxshared::CEventHub>()),
        channel(std::make_shared<RecordingNetworkSideChannel>()),
        partnerChannel(std::make_shared<RecordingNetworkSideChannel>()),
        socket(std::make_shared<PipeSocket>(kSessionId)),
        moduleFactory(std::make_shared<RecordingModuleFactory>()),
        broker(StreamBroker::Options{true, 1401}),
        manager(std::make_shared<RegisterOnlySessionManager>()),
        m_owner(std::make_shared<ChannelOwner>(channel)),
        m_partnerOwner(std::make_shared<ChannelOwner>(partnerChannel)) {
    settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{2, 0},
                                                             oxclientbase::ClientSettings::ConverterList{}, 0);
    settings->SetProperty(oxclientbase::ClientSettingsKeys::AccessControl_AC_Server_AccessControlType,
                          std::int32_t{options.serverProfile}, true, oxhelper::ChangedByUser);
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, std::int32_t{options.ownClient}, true,
                          oxhelper::ChangedByUser);
    oxclientbase::SetClientSettingsInstance(settings);
    manager->Initialise();

    param = oxshared::CConnectParam::Create(m_owner, options.connectionKind, false);
    param->SetSessionID(kSessionId);
    param->SetConnectionType(10);  // remote support, as the login leaves it
    partnerParam = oxshared::CConnectParam::Create(m_partnerOwner, 10, true);
    partnerParam->SetSessionID(kPartnerSessionId);
    partnerParam->GetParticipantManager()->SetMyParticipantIdentifier(Partner());
    if (param->GetParticipantManager()) {
      param->GetParticipantManager()->SetMyParticipantIdentifier(Own());
      broker.Join(channel, param->GetParticipantManager(), Own(), L"Device");
      broker.Join(partnerChannel, partnerParam->GetParticipantManager(), Partner(), L"Ann");
    }

    oxremotesupportsession::RemoteSupportIncomingSessionFactory::Options factoryOptions;
    factoryOptions.deviceInfo = [] { return std::wstring(L"{\n   \"os\" : \"System\"\n}\n"); };
    factoryOptions.collaborators.service = &io;
    factoryOptions.collaborators.timers = clock->Factory();
    factoryOptions.collaborators.channel = channel;
    factoryOptions.collaborators.hub = hub;
    connectors = std::make_shared<int>(41);
    factory = std::make_shared<oxremotesupportsession::RemoteSupportIncomingSessionFactory>(
        connectors, manager, options.moduleFactory ? options.moduleFactory : moduleFactory, settings,
        nullptr,
        std::move(factoryOptions));
  }
  ~IncomingRemoteSupportWorld() {
    transport.reset();
    if (const auto entry = Entry()) manager->RemoveIncomingSession(kSessionId);
    Drain();
    oxremotesupport::RSModuleManager_Server::RemoveInstanceForSession(kSessionId);
    Drain();
    channel->Clear();
    partnerChannel->Clear();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }
  IncomingRemoteSupportWorld(const IncomingRemoteSupportWorld&) = delete;
  IncomingRemoteSupportWorld& operator=(const IncomingRemoteSupportWorld&) = delete;

  static oxhelper::ParticipantIdentifier Own() { return {kSessionId, kOwnClient}; }
  static oxhelper::ParticipantIdentifier Partner() { return {kSessionId, kPartnerClient}; }

  void Drain() { DrainService(io); }

  // The factory's work, as the session manager's hand-over asks for it.
  void CreateSession() {
    factory->CreateSessionOn(param, socket, channel);
    Drain();
  }
  oxsessionmanagement::ISessionManager::IncomingEntryPtr Entry() const {
    return manager->GetIncomingSession(kSessionId);
  }
  std::shared_ptr<oxremotesupportsession::RemoteSupportEndpointServer> Endpoint() const {
    const auto entry = Entry();
    return entry ? std::dynamic_pointer_cast<oxremotesupportsession::RemoteSupportEndpointServer>(entry->GetSession())
                 : nullptr;
  }
  std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> RemoteSupport() const {
    const auto endpoint = Endpoint();
    return endpoint ? endpoint->GetRemoteSupportSession() : nullptr;
  }

  // Both managers synchronised, the device's stream 14 made (the factory
  // started the endpoint), and the scripted partner's stream over the socket.
  void Start() {
    broker.Synchronise();
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, kSessionId);
    hub->FireEvent(oxshared::EventParticipantManagerSynchronized, properties);
    Drain();
    const auto remoteSupport = RemoteSupport();
    transport = std::make_unique<PipeRsTransport>(
        socket, [remoteSupport] { remoteSupport->NewSocketData(); }, [this] { Drain(); });
  }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<oxshared::CEventHub> hub;
  std::shared_ptr<RecordingNetworkSideChannel> channel;
  std::shared_ptr<RecordingNetworkSideChannel> partnerChannel;
  std::shared_ptr<PipeSocket> socket;
  std::shared_ptr<RecordingModuleFactory> moduleFactory;
  StreamBroker broker;
  std::shared_ptr<oxclientbase::ClientSettings> settings;
  std::shared_ptr<RegisterOnlySessionManager> manager;
  std::shared_ptr<void> connectors;

 private:
  std::shared_ptr<ChannelOwner> m_owner;
  std::shared_ptr<ChannelOwner> m_partnerOwner;

 public:
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxshared::CConnectParam> partnerParam;
  std::shared_ptr<oxremotesupportsession::RemoteSupportIncomingSessionFactory> factory;
  std::unique_ptr<PipeRsTransport> transport;
};

}  // namespace oxtest::rssession

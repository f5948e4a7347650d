/*
 * Adapts the network side's own objects to the narrow interfaces that the hub, the logger and the
 * start sequence call. DefaultNetworkStartParts fills a table of callables that the start and the
 * stop run step by step, and MakeHubCollaborators fills the hub's set before the
 * addHubCollaborators part adds the session side's share. Several adapters keep no target but look
 * up the process-wide object at each call, so they follow a replacement and do nothing while there
 * is none. What the create and register parts put into process-wide seams stays there until the
 * matching release part runs at the stop.
 */
#include "network/startup/NetworkStartServices.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/commands/BCommand.h"
#include "core/settings/MID.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CNetWatchdogIOS.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "ipc/ConfigurationIPCCommandHandler.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/keepalive/KeepAliveNetworkStart.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/master/MasterLoginClient.h"
#include "network/keepalive/IKeepAliveTerminalServer.h"
#include "network/routing/CommandHandlerRoutingLan.h"
#include "network/routing/LanAcceptServerRegistry.h"
#include "network/session/CTerminalServer.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkHubSender.h"
#include "network/session/SecureNetworkIPCAdapter.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/master/MasterKeyResponses.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/routing/InstantSupportCommandHandler.h"
#include "network/session/SessionHubCollaborators.h"
#include "network/session/WriteIncomingConnectionLine.h"
#include "network/startup/COnlineNotificationDispatcher.h"
#include "network/startup/InitializeClientMID.h"
#include "network/startup/NetworkStartup.h"
#include "network/startup/OXRouterClockSubscriptions.h"
#include "network/startup/OXStartStatistics.h"
#include "network/startup/OXVersionChanged.h"
#include "network/statistics/CStatisticManager.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/IIncomingConnectionLog.h"
#include "transport/connection/CAsioStatistics.h"

namespace oxnetwork {

namespace {

// Null when no client is installed, and also when the installed one is of another class, because
// the cast then fails; callers have to check.
std::shared_ptr<CKeepAliveClientClient> StartServicesKeepAliveClient() {
  return std::dynamic_pointer_cast<CKeepAliveClientClient>(
      Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
}

// Both calls only queue a transition for the start's worker, so the state may still be the old one
// when they return. Once a stop has begun they are dropped.
class ChainOnlineControl final : public IOnlineControl {
 public:
  // The qualified name picks the namespace function; a bare Online() would find this method and
  // call itself without end.
  void Online() override { oxnetwork::Online(); }
  void Offline(int onlineState) override { oxnetwork::Offline(onlineState); }
};

class ChainKeepAliveControl final : public IKeepAliveControl {
 public:
  void StartKeepAlive() override { oxnetwork::StartKeepAlive(); }
  void StopKeepAlive() override { oxnetwork::StopKeepAlive(); }
  // Unlike the two calls above, this one does not go through the transition queue but acts on the
  // client in the calling thread.
  void DoReconnect() override {
    if (const auto client = StartServicesKeepAliveClient()) client->DoReconnect(true);
  }
};

class HubKeepAliveClientAdapter final : public IHubKeepAliveClient {
 public:
  // The client must not be null, since both methods use it unchecked; MakeHubCollaborators makes
  // an adapter only for a client it has found. The adapter stays with that client even if another
  // is installed later.
  explicit HubKeepAliveClientAdapter(std::shared_ptr<CKeepAliveClientClient> client) : m_client(std::move(client)) {}
  std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() override { return m_client->GetRouterClock(); }
  void DoReconnect() override { m_client->DoReconnect(true); }

 private:
  const std::shared_ptr<CKeepAliveClientClient> m_client;
};

class KeepAliveMasterCommandSender final : public IMasterCommandSender {
 public:
  void SendBCommandToMaster(const CommandPtr& command, oxhelper::WendrakeID senderId) override {
    // The sender takes the command by reference, so an empty pointer has to be stopped here;
    // nothing is sent for it.
    if (command) CSendCommandToMaster::SendBCommandToMaster(*command, senderId);
  }
};

class HubRouterClockSubscriptions final : public IRouterClockSubscriptions {
 public:
  void SetClock(const std::shared_ptr<oxclientbase::IOXBaseClock>& clock) override {
    // A clock that is not an IOXClock arrives as null, the same as having no clock.
    m_subscriptions.SetClock(std::dynamic_pointer_cast<IOXClock>(clock));
  }
  void Subscribe(const ConnectorPtr& connector) override { m_subscriptions.Subscribe(connector); }
  void Unsubscribe(const ConnectorPtr& connector) override { m_subscriptions.Unsubscribe(connector); }
  void SendCurrentTime(const ConnectorPtr& connector) override { m_subscriptions.SendCurrentTime(connector); }

 private:
  OXRouterClockSubscriptions m_subscriptions;
};

class HubProxyConfigurationAdapter final : public IProxyConfiguration {
 public:
  explicit HubProxyConfigurationAdapter(std::shared_ptr<CProxyConfiguration> configuration)
      : m_configuration(std::move(configuration)) {}
  std::optional<ProxyEntry> GetCurrentProxy() override {
    const oxclientbase::ProxyInfo info = m_configuration->GetCurrentProxy();
    // The hub's interface expresses "no proxy" as an empty optional, so an entry with kTypeNone is
    // never handed out by this method.
    if (info.type == oxclientbase::ProxyInfo::kTypeNone) return std::nullopt;
    ProxyEntry entry;
    entry.options.host = info.host;
    entry.options.port = info.port;
    entry.options.user = info.user;
    entry.options.password = info.password;
    entry.proxyType = info.type;
    return entry;
  }
  void UpdateProxy(const ProxyEntry& entry) override {
    // Joins again what GetCurrentProxy took apart: the entry keeps the options and the type
    // separately, while ProxyInfo holds both in one object. A field added to one direction is
    // needed in the other too.
    m_configuration->UpdateProxy(oxclientbase::ProxyInfo(entry.options, entry.proxyType));
  }
  void ApplyProxySettings(const CommandPtr& command) override {
    if (command) m_configuration->ApplyProxySettings(*command);
  }

 private:
  const std::shared_ptr<CProxyConfiguration> m_configuration;
};

class HubMasterConnector final : public IMasterConnector {
 public:
  void PingClient(const std::wstring& httpIn, const std::wstring& tcpIn) override {
    Oxbrindle_ClientFunctions::CMasterConnectorAsio::PingClient(httpIn, tcpIn);
  }
  void GetPublicKey(std::function<void(const PublicKeyAnswer& answer)> answer,
                    oxhelper::WendrakeID partnerId) override {
    Oxbrindle_ClientFunctions::CMasterConnectorAsio::GetPublicKey(
        [answer = std::move(answer)](const GetPublicKeyResponse& response) {
          PublicKeyAnswer converted;
          // Only status 1 counts as success. The key is copied whatever the status is, so the
          // receiver has to look at success before it uses the key.
          converted.success = response.status == 1;
          converted.key = response.key;
          answer(converted);
        },
        static_cast<std::int32_t>(partnerId));
  }
};

class MidLoggerMachineIdentifier final : public oxhelper::ILoggerMachineIdentifier {
 public:
  std::wstring GetCurrentMID() const override {
    // Looked up at each call, because a repeated InitializeClientMID replaces the instance; the
    // local pointer keeps the one found alive until this call returns.
    const std::shared_ptr<oxhelper::MID> mid = oxhelper::MID::GetInstance();
    if (!mid) return {};
    try {
      return mid->GetCurrentMID();
    } catch (const std::exception&) {
      // No identifier of the generation in use yet: the banner shows none.
      return {};
    }
  }
  std::int32_t GetVersion() const override {
    const std::shared_ptr<oxhelper::MID> mid = oxhelper::MID::GetInstance();
    return mid ? mid->GetVersion() : 0;
  }
};

// The GUI side's machine-wide statistics go to the store of the moment
// (dropped while there is none).
class MachineStatisticsCollector final : public ISessionStatisticsCollector {
 public:
  void Record(std::int32_t statisticId, const StatisticValue& value) override {
    // The local shared pointer keeps the store alive through Record even when releaseStatistics
    // empties the seam at the same moment.
    if (const std::shared_ptr<CStatisticManager> store = GetStatisticManager()) store->Record(statisticId, value);
  }
};

// The session statistics' incoming-connections lines go to the log file.
class IncomingConnectionFileLog final : public IIncomingConnectionLog {
 public:
  void WriteIncomingConnectionLine(const std::wstring& directory, const std::wstring& partnerId,
                                   const std::wstring& userText, const std::wstring& partnerText3,
                                   const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                   std::int32_t connectionKind, const std::wstring& partnerText1,
                                   const std::wstring& partnerText2) override {
    // The text numbered 3 goes before the two times, and 1 and 2 come last. All of them are plain
    // wide strings, so a swapped pair would compile unnoticed.
    oxnetwork::WriteIncomingConnectionLine(directory, partnerId, userText, partnerText3, start, end, connectionKind,
                                           partnerText1, partnerText2);
  }
};

class OutgoingGatewaySessionFactory final : public IOutgoingSessionFactory {
 public:
  void Create(const CommandPtr& command, const ConnectorPtr& connector) override {
    CCreateOutgoingGatewaySession::Create(command, connector);
  }
};

class HubOnlineNotifications final : public IOnlineNotificationSender {
 public:
  // The kind is ignored: each request reaches the dispatcher in the same form, and its true or
  // false comes back as 1 or 0.
  std::int32_t Send(std::int32_t /*kind*/) override {
    return COnlineNotificationDispatcher::GetInstance().Send(true) ? 1 : 0;
  }
};

// The process's instant-support handler, when the start made one.
class HubInstantSupport final : public IInstantSupportRegistrations {
 public:
  // The start makes the handler only for editions with instant support; in the others Find has
  // nothing to return and both methods do nothing.
  void ForgetRegistration(oxhelper::WendrakeID deviceId) override {
    if (const auto handler = InstantSupportCommandHandler::Find()) handler->RemoveRegistration(deviceId);
  }
  void RecordRegistration(const ConnectorPtr& connector, const CommandPtr& request) override {
    const auto handler = InstantSupportCommandHandler::Find();
    // The request is dereferenced and so must be present; the connector is passed on as it came,
    // even when empty.
    if (handler && request) handler->RegisterSession(connector, *request);
  }
};

class HubOSSessionTable final : public IOSSessionTable {
 public:
  // This device has one user session: every process of the channel is told.
  void SetWendrakeIDForCurrentSession(std::uint32_t wendrakeId) override {
    // The stop clears the hub before releaseKeepAliveServices takes this table away, so a call
    // between the two finds no hub and is dropped.
    if (const auto hub = GetInterProcessNetwork()) hub->SetWendrakeIDforSession(wendrakeId, -1, false);
  }
};

class TerminalServerOfKeepAlive final : public IKeepAliveTerminalServer {
 public:
  std::int32_t GetSessionIDForTSUser(oxhelper::WendrakeID deviceId) override {
    return CTerminalServer::GetInstance().GetSessionIDForTSUser(deviceId);
  }
};

std::shared_ptr<OXSessionInformationManager> SessionManagerOfNetwork() {
  return OXSessionInformationManager::GetInstance();
}

}  // namespace

// A part left empty is skipped, because the start tests each one before calling it. The start
// takes this table at its first use of a part, unless SetNetworkStartParts has given another
// before.
NetworkStartParts DefaultNetworkStartParts() {
  NetworkStartParts parts;
  parts.initializeClientMID = InitializeClientMID;
  // Reported only in the network modes that start them (this device runs another).
  parts.createStartStatistics = &OXStartStatistics::Init;
  parts.releaseStartStatistics = &OXStartStatistics::Shutdown;
  parts.makeSecureNetwork = []() -> std::shared_ptr<oxencrypt::SecureNetwork> {
    return std::make_shared<SecureNetwork>();
  };
  parts.shutdownSecureNetwork = [] {
    // Through a facade of its own.
    std::make_shared<SecureNetwork>()->Shutdown();
  };
  // Called for its effect, the result is not needed: this makes the handler that HubInstantSupport
  // later gets from Find.
  parts.createInstantSupportHandler = [] { InstantSupportCommandHandler::GetInstance(); };
  parts.releaseInstantSupportHandler = &InstantSupportCommandHandler::Release;
  // Run only in the network modes that check it (this device runs another).
  parts.initVersionChanged = [] { OXVersionChanged::Init(); };
  parts.connectOnlineNotifications = [] { COnlineNotificationDispatcher::GetInstance().SetFun_IsLoggedIn(); };
  parts.startTerminalServer = [] { CTerminalServer::GetInstance().Start(); };
  parts.stopTerminalServer = [] { CTerminalServer::GetInstance().Stop(); };
  // This part and the next three belong to one order at the stop: the accept servers close first,
  // the final offline transition ends the sessions, then the table is cleared, and the servers are
  // released only after the I/O service has stopped.
  parts.closeAcceptServers = [] { SessionManagerOfNetwork()->StopAllAcceptServers(); };
  parts.clearSessionTable = [] { SessionManagerOfNetwork()->ClearSessionTable(); };
  // The offline transition passes 9 when the network stops for good and 10 when it only goes
  // offline.
  parts.endAllSessions = [](std::int32_t reason) { SessionManagerOfNetwork()->EndAllSessions(reason); };
  parts.releaseAcceptServers = [] { SessionManagerOfNetwork()->ReleaseAcceptServers(); };
  parts.installLanRoad = [] {
    const std::shared_ptr<OXSessionInformationManager> manager = SessionManagerOfNetwork();
    // Registry and road are set only where none is present, so one given earlier stays, and a
    // start retried after a failed one does not replace them.
    if (!manager->HasAcceptServerRegistry()) manager->SetAcceptServerRegistry(LanAcceptServerRegistry::ForManager(manager));
    if (!GetLanRouting()) SetLanRouting(std::make_shared<CommandHandlerRoutingLan::Road>());
  };
  parts.addHubCollaborators = [](HubCollaborators& collaborators) {
    AddSessionCollaborators(collaborators);
    // Set after AddSessionCollaborators, so this collector wins over one that call may have put
    // there.
    collaborators.statisticsCollector = std::make_shared<MachineStatisticsCollector>();
  };
  // The machine-wide statistic store and the connection counters.
  parts.createStatistics = [] {
    // One store serves both seams, so machine-wide and session statistics land in the same object.
    auto store = std::make_shared<CStatisticManager>();
    SetStatisticManager(store);
    SetSessionStatistics(store);
    SetStatistics(std::make_shared<CStatistics>());
    SetIncomingConnectionLog(std::make_shared<IncomingConnectionFileLog>());
  };
  parts.setStatisticValue = [](std::int32_t id, const StatisticManagerValue& value) {
    const std::shared_ptr<CStatisticManager> store = GetStatisticManager();
    if (!store) return;
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      // The step through 32 unsigned bits keeps a negative number within 32 bits: -1 is stored as
      // 4294967295, while a direct cast to 64 bits would give 18446744073709551615.
      store->SetUnsigned(id, static_cast<std::uint64_t>(static_cast<std::uint32_t>(*number)));
    } else if (const auto* text = std::get_if<std::wstring>(&value)) {
      store->SetText(id, *text);
    }
  };
  // Empties the four seams that createStatistics fills. From then on MachineStatisticsCollector
  // and setStatisticValue find no store and drop their values.
  parts.releaseStatistics = [] {
    SetIncomingConnectionLog(nullptr);
    SetSessionStatistics(nullptr);
    SetStatistics(nullptr);
    SetStatisticManager(nullptr);
  };
  // Needs the hub and the process's timed callback, which InitializeGlobalPointers sets well
  // before the start gets here.
  parts.registerKeepAliveServices = [] {
    // A partner's route request becomes an incoming classic session.
    RegisterKeepAliveHandlerServices(GetInterProcessHub(), &CCreateClassicSession::CreatePassiveSession,
                                     oxclientbase::GetProcessTimedCallback());
    MasterLoginClient::SetOSSessionTable(std::make_shared<HubOSSessionTable>());
    SetKeepAliveTerminalServer(std::make_shared<TerminalServerOfKeepAlive>());
  };
  // The stop runs this after the I/O service has shut down, when no handler that could use these
  // services is running any more.
  parts.releaseKeepAliveServices = [] {
    SetKeepAliveHandlerServices(nullptr);
    MasterLoginClient::SetOSSessionTable(nullptr);
    SetKeepAliveTerminalServer(nullptr);
  };
  return parts;
}

HubCollaborators MakeHubCollaborators() {
  HubCollaborators collaborators;
  collaborators.onlineControl = std::make_shared<ChainOnlineControl>();
  // A lookup and not an object: the hub gets its collaborators in InitializeGlobalPointers, but
  // the keep-alive client is made only later in StartupWendrake. Until then the result is null.
  collaborators.keepAliveClient = []() -> std::shared_ptr<IHubKeepAliveClient> {
    const auto client = StartServicesKeepAliveClient();
    return client ? std::make_shared<HubKeepAliveClientAdapter>(client) : nullptr;
  };
  collaborators.masterCommandSender = std::make_shared<KeepAliveMasterCommandSender>();
  collaborators.masterConnector = std::make_shared<HubMasterConnector>();
  collaborators.onlineNotifications = std::make_shared<HubOnlineNotifications>();
  collaborators.instantSupport = std::make_shared<HubInstantSupport>();
  collaborators.outgoingSessionFactory = std::make_shared<OutgoingGatewaySessionFactory>();
  collaborators.secureNetworkSender = std::make_shared<SecureNetworkHubSender>();
  // The hub is handed over as a weak pointer, so passing it on does not by itself keep the hub
  // alive.
  collaborators.secureNetworkAdapterFactory = [](const std::weak_ptr<CInterProcessNetwork>& hub)
      -> std::shared_ptr<ISecureNetworkIPCAdapter> { return SecureNetworkIPCAdapter::Create(hub); };
  collaborators.configurationHubFactory =
      [](const std::shared_ptr<MachineSettings>& settings) -> std::shared_ptr<IConfigurationHubNetwork> {
    return oxconfiguration::ConfigurationHubNetwork::Create(settings);
  };
  collaborators.configurationHandlerFactory =
      [](const std::shared_ptr<IConfigurationHubNetwork>& hub,
         ConfigurationSendFunction send) -> std::shared_ptr<IConfigurationIPCCommandHandler> {
    return oxconfiguration::ConfigurationIPCCommandHandler::Create(hub, std::move(send));
  };
  // Each call makes a new object with subscriptions and a clock of its own.
  collaborators.routerClockSubscriptionsFactory = []() -> std::shared_ptr<IRouterClockSubscriptions> {
    return std::make_shared<HubRouterClockSubscriptions>();
  };
  // Going online installs a new proxy configuration and going offline clears it, so this is null
  // while offline. An adapter already handed out keeps the configuration it was made with.
  collaborators.proxyConfiguration = []() -> std::shared_ptr<IProxyConfiguration> {
    const std::shared_ptr<CProxyConfiguration> configuration = GetCurrentProxyConfiguration();
    return configuration ? std::make_shared<HubProxyConfigurationAdapter>(configuration) : nullptr;
  };
  return collaborators;
}

std::shared_ptr<IKeepAliveControl> MakeChainKeepAliveControl() { return std::make_shared<ChainKeepAliveControl>(); }

std::shared_ptr<oxhelper::ILoggerMachineIdentifier> MakeLoggerMachineIdentifier() {
  return std::make_shared<MidLoggerMachineIdentifier>();
}

// Shares the start's counters only if createStatistics has run before; InitializeGlobalPointers
// runs it, and StartupWendrake asks for the record afterwards.
std::shared_ptr<ISessionStatisticsRecord> MakeSessionStatisticsRecord() {
  // The connection counters the start made, else counters of their own.
  if (std::shared_ptr<CStatistics> statistics = GetStatistics()) return statistics;
  return std::make_shared<CStatistics>();
}

void CreateKeepAliveClientOfNetwork() {
  std::shared_ptr<CNetWatchdog> watchdog = CreateNetWatchdog();
  KeepAliveClientClientCollaborators collaborators;
  // The captured pointer is what keeps the watchdog alive after this function returns, for as long
  // as the client holds the callback.
  collaborators.checkConnectivity = [watchdog](KeepAliveClientClientCollaborators::ProxyResult done) {
    watchdog->CheckConnectivity([done = std::move(done)](bool connected,
                                                         const std::optional<oxhelper::ProxyOptions>& proxy) {
      // The client takes the outcome as a number, 1 for connected and 0 for not; the proxy is
      // passed on unchanged.
      done(connected ? 1 : 0, proxy);
    });
  };
  // Reads the state anew at each call, so the client sees transitions made after it was created.
  collaborators.onlineState = [] { return static_cast<std::int32_t>(GetOnlineState()); };
  CreateKeepAliveClient(std::move(collaborators));
}

// Gives up only the seams' own shares of these objects. The hub is also held as the inter-process
// network, which the stop clears right after this call.
void ReleaseRegistrationsOfNetwork() {
  SetInterProcessHub(nullptr);
  SetMasterEncryption(nullptr);
  SetKeepAliveControl(nullptr);
  SetSessionStatisticsRecord(nullptr);
}

}  // namespace oxnetwork

#include "network/startup/NetworkStartup.h"

#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "core/commands/RCmdAckMap.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/CThread.h"
#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/LoggerSettingsAdapter.h"
#include "core/settings/MID.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/securenetwork/SecureNetworkFactory.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/ExpiringTextStore.h"
#include "network/connectivity/CNetWatchdogIOS.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/keepalive/CKeepAliveChannelClient.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/master/CMasterConnector.h"
#include "network/master/NetworkStartValues.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CreateNegotiateEncryption.h"
#include "network/startup/ControlCenterCommandHandler.h"
#include "network/startup/NetworkStartServices.h"
#include "network/startup/RouterCommandHandlerRelayClient.h"
#include "network/startup/StartupSequence.h"
#include "network/streams/CarrierProducerContainerClient.h"
#include "platform/AppHome.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/connection/IConnection.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

namespace oxnetwork {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = MachineSettingsKeys;

constexpr std::int32_t kStartProtocolTcp = 8;
constexpr std::int32_t kStopEndReason = 9;
constexpr std::int32_t kOfflineEndReason = 10;
// How long the stop lets connections still stopping wait for their peer's end.
constexpr std::chrono::milliseconds kStopConnectionGrace{1000};
constexpr std::int32_t kStatisticArchitecture = 109;
constexpr std::int32_t kStatisticPlatform = 111;
constexpr const wchar_t* kStartArchitecture = L"arm";
constexpr std::int32_t kDecisionPlatform = 12;
constexpr std::int32_t kDecisionArchitecture = 13;
constexpr std::int32_t kDecisionEdition = 2;
constexpr std::int32_t kDecisionCountry = 7;
constexpr const char* kMasterHostsFileName = "MasterHosts.conf";

std::atomic<std::int32_t> g_onlineState{OnlineState_NotStarted};
std::atomic<std::uint64_t> g_onlineTimeSeconds{0};

// Never destroyed: transitions and late readers may run until the process ends.
// The start mutex guards the flags of a start and a stop in progress; nothing
// is called out under it.
std::mutex& StartupStartMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::condition_variable& StartupStartIdle() {
  static auto* idle = new std::condition_variable();
  return *idle;
}
bool g_starting = false;  // a start runs (under the start mutex)
bool g_stopping = false;  // a stop runs or has run (under the start mutex)

// What the start keeps for the process; never destroyed, for the same reason.
struct StartupGlobals {
  std::mutex mutex;
  std::shared_ptr<IOXNetwork> network;
  std::shared_ptr<oxclientbase::ProxyInfo> proxy;
  std::shared_ptr<NetworkStartParts> parts;
};
StartupGlobals& StartupKept() {
  static auto* kept = new StartupGlobals();
  return *kept;
}

std::shared_ptr<const NetworkStartParts> StartupParts() {
  StartupGlobals& kept = StartupKept();
  std::lock_guard lock(kept.mutex);
  if (!kept.parts) kept.parts = std::make_shared<NetworkStartParts>(DefaultNetworkStartParts());
  return kept.parts;
}

template <class Member, class... Args>
void CallStartupPart(Member member, Args&&... args) {
  const std::shared_ptr<const NetworkStartParts> parts = StartupParts();
  if ((*parts).*member) ((*parts).*member)(std::forward<Args>(args)...);
}

std::shared_ptr<CKeepAliveClientClient> KeepAliveClientOfNetwork() {
  return std::dynamic_pointer_cast<CKeepAliveClientClient>(
      Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
}

void StartKeepAliveClient() {
  if (const auto client = KeepAliveClientOfNetwork()) client->StartKeepAlive();
}

void StopKeepAliveClientAndWait() {
  if (const auto client = KeepAliveClientOfNetwork()) {
    client->StopKeepAlive();
    client->WaitUntilStopped();
  }
}

std::int32_t PreferredProtocolOf(std::int32_t allowed) {
  for (const std::int32_t flag : {2, 1, 4, 8}) {
    if ((allowed & flag) != 0) return flag;
  }
  return 2;
}

void OnlineTransition() {
  std::int32_t expected = OnlineState_Offline;
  if (!g_onlineState.compare_exchange_strong(expected, OnlineState_Online)) return;
  // The master login reports the seconds since the last change to online.
  oxhelper::MarkStartTime();
  oxhelper::LogThreadName(L"OnlineInternal_Network");
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  if (settings && !settings->GetBool(CK::LanOnly) && oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogText(L"Oxbrindle is going online!", 100);
  }
  g_onlineTimeSeconds = oxhelper::GetTickCountMs() / 1000;
  if (settings) SetCurrentProxyConfiguration(std::make_shared<CProxyConfiguration>(settings, GetStartProxyInfo()));
  oxasiolib::RemoteSessionManager::ResetClearAllRemoteSessions();
  oxasiolib::CProcessCommandHandlerMasterConnect::InitializeEncryption();
  if (settings) {
    const std::int32_t force = settings->GetInt(MK::ForceUseHttp);
    const std::int32_t allowed = force == 1 ? 3 : force == 2 ? 1 : force == 3 ? 7 : -1;
    if (allowed >= 0) {
      settings->SetProperty(MK::AllowedConnectionProtocols, SettingsValue(allowed), false, oxhelper::ChangedByLogic);
    }
  }
  StartKeepAliveClient();
}

void OfflineTransition(std::int32_t state) {
  const std::int32_t current = g_onlineState.load();
  if (current == OnlineState_Offline) {
    g_onlineState = state;
    return;
  }
  if (current != OnlineState_Online) return;
  g_onlineState = state;
  oxhelper::LogThreadName(L"OfflineInternal_Network");
  oxhelper::LogText(L"Oxbrindle is going offline!", 100);
  oxasiolib::RemoteSessionManager::ClearAllRemoteSessions();
  StopKeepAliveClientAndWait();
  EndAllSessionsOfNetwork(state == OnlineState_Stopped ? kStopEndReason : kOfflineEndReason);
  SetCurrentProxyConfiguration(nullptr);
  if (const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings()) {
    const std::int32_t protocol = PreferredProtocolOf(settings->GetInt(MK::AllowedConnectionProtocols));
    settings->SetProperty(MK::ConnectionProtocol, SettingsValue(protocol), false, oxhelper::ChangedByLogic);
  }
}

void LoadMasterHostsOfHome() {
  try {
    oxhelper::LoadMasterHostConfiguration(oxplatform::AppHome::Library() / kMasterHostsFileName);
  } catch (const oxhelper::CException& e) {
    // The build's master hosts stay in use.
    oxhelper::LogException(L"InitializeGlobalPointers: LoadMasterHostConfiguration", e);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"InitializeGlobalPointers: LoadMasterHostConfiguration", e);
  }
}

bool EditionHasInstantSupport() {
  return oxhelper::IsEditionIn2_3() || oxhelper::IsEditionKindquayApp();
}

void RunStartupRequest(StartupSequence::Request request) {
  switch (request) {
    case StartupSequence::Request::Online:
      OnlineTransition();
      return;
    case StartupSequence::Request::Offline:
      OfflineTransition(OnlineState_Offline);
      return;
    case StartupSequence::Request::Stopped:
      OfflineTransition(OnlineState_Stopped);
      return;
    case StartupSequence::Request::StartKeepAlive:
      StartKeepAliveClient();
      return;
    case StartupSequence::Request::StopKeepAlive:
      StopKeepAliveClientAndWait();
      return;
  }
}

// The one worker of the transitions; never destroyed.
StartupSequence& Transitions() {
  static auto* sequence = new StartupSequence(RunStartupRequest);
  return *sequence;
}

// Whether Online and Offline may still queue: not once a stop has begun.
bool TransitionsOpen() {
  std::lock_guard lock(StartupStartMutex());
  return !g_stopping && g_onlineState.load() != OnlineState_Stopped;
}

// Ends the start in progress (every way out of the start).
struct StartInProgress {
  ~StartInProgress() {
    {
      std::lock_guard lock(StartupStartMutex());
      g_starting = false;
    }
    StartupStartIdle().notify_all();
  }
};

}  // namespace

void SetNetworkStartParts(NetworkStartParts parts) {
  auto replacement = std::make_shared<NetworkStartParts>(std::move(parts));
  std::shared_ptr<NetworkStartParts> previous;
  StartupGlobals& kept = StartupKept();
  std::lock_guard lock(kept.mutex);
  previous = std::exchange(kept.parts, std::move(replacement));
}

EOnlineState GetOnlineState() { return static_cast<EOnlineState>(g_onlineState.load()); }

std::uint64_t GetOnlineTimeSeconds() { return g_onlineTimeSeconds.load(); }

std::shared_ptr<IOXNetwork> GetOXNetwork() {
  StartupGlobals& kept = StartupKept();
  std::lock_guard lock(kept.mutex);
  return kept.network;
}

std::shared_ptr<oxclientbase::ProxyInfo> GetStartProxyInfo() {
  StartupGlobals& kept = StartupKept();
  std::lock_guard lock(kept.mutex);
  return kept.proxy;
}

void EndAllSessionsOfNetwork(std::int32_t reason) { CallStartupPart(&NetworkStartParts::endAllSessions, reason); }

void WaitForNetworkTransitions() { Transitions().WaitForAll(); }

std::thread::id GetNetworkTransitionThreadId() { return Transitions().WorkerId(); }

void Online() {
  if (!TransitionsOpen()) return;
  Transitions().Queue(StartupSequence::Request::Online);
}

void Offline(std::int32_t state) {
  if (!TransitionsOpen()) return;
  Transitions().Queue(state == OnlineState_Stopped ? StartupSequence::Request::Stopped
                                                   : StartupSequence::Request::Offline);
}

void StartKeepAlive() { Transitions().Queue(StartupSequence::Request::StartKeepAlive); }

void StopKeepAlive() { Transitions().Queue(StartupSequence::Request::StopKeepAlive); }

void InitializeGlobalPointers(std::shared_ptr<IOXNetwork> network) {
  LoadMasterHostsOfHome();
  // The connections' remote sessions and their carrier producers.
  oxasiolib::RemoteSession::InstallFactoryHook();
  CarrierProducerContainerClient::Install();
  // The routed sessions' encryption negotiation, unless one was given.
  {
    RoutingHandlerParts routing = CommandHandlerRouting::GetParts();
    if (!routing.createNegotiation) {
      routing.createNegotiation = CreateNegotiateEncryption;
      CommandHandlerRouting::SetParts(std::move(routing));
    }
  }
  // 1. The secure networks that the network side hands out.
  oxencrypt::SetSecureNetworkFactory([] {
    std::shared_ptr<oxencrypt::SecureNetwork> made;
    const std::shared_ptr<const NetworkStartParts> parts = StartupParts();
    if (parts->makeSecureNetwork) made = parts->makeSecureNetwork();
    return made;
  });
  // 2.
  {
    StartupGlobals& kept = StartupKept();
    std::lock_guard lock(kept.mutex);
    kept.network = network;
  }
  // The channel's registry of callbacks waiting for an answer.
  if (!oxclientbase::GetProcessTimedCallback()) {
    oxclientbase::SetProcessTimedCallback(std::make_shared<oxclientbase::CTimedCallback>());
  }
  // 3.
  CallStartupPart(&NetworkStartParts::createStatistics);
  // 4. The hub, over the machine settings it serves.
  auto settings = std::make_shared<MachineSettings>();
  std::shared_ptr<CInterProcessNetwork> hub = CInterProcessNetwork::Create(settings);
  HubCollaborators collaborators = MakeHubCollaborators();
  CallStartupPart(&NetworkStartParts::addHubCollaborators, collaborators);
  hub->RegisterCollaborators(std::move(collaborators));
  // Device-management requests of the GUI side are answered at once.
  hub->SetHandler71(std::make_shared<ControlCenterCommandHandler>());
  SetInterProcessNetwork(hub);
  SetInterProcessHub(hub);
  // 5.
  oxasiolib::IConnection::SetProxyAuthenticationHandler(&CInterProcessNetwork::ShowProxyDialog);
  // 6.
  SetGlobalMachineSettings(settings);
  oxclientbase::SetClientSettingsInstance(settings);
  CallStartupPart(&NetworkStartParts::setRemoteSupportMachineSettings, settings);
  settings->Initialize(0, 0);
  SetMasterEncryption(std::make_shared<oxasiolib::MasterConnectEncryption>());
  SetKeepAliveControl(MakeChainKeepAliveControl());
  // 7.
  if (network) {
    const oxencrypt::SecureNetworkFactory factory = oxencrypt::GetSecureNetworkFactory();
    network->CreateConfigurationController(factory ? factory() : nullptr);
  }
  // 8.
  if (EditionHasInstantSupport()) CallStartupPart(&NetworkStartParts::createInstantSupportHandler);
}

bool StartupWendrake(const std::wstring& language, NetworkMode mode,
                     const std::shared_ptr<oxclientbase::ProxyInfo>& proxy) {
  {
    std::unique_lock startLock(StartupStartMutex());
    // A second start waits for the first; a start after a stop has begun
    // finds the side going down.
    StartupStartIdle().wait(startLock, [] { return !g_starting; });
    if (g_stopping) return false;
    // 1.
    if (g_onlineState.load() != OnlineState_NotStarted) return g_onlineState.load() != OnlineState_Stopped;
    g_starting = true;
  }
  // A stop waits until the start has returned.
  const StartInProgress inProgress;
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
  if (!settings || !hub) {
    oxhelper::LogText(L"StartupWendrake: InitializeGlobalPointers has not run", 400);
    return false;
  }
  // 2.
  CallStartupPart(&NetworkStartParts::initializeClientMID);
  // 3. to 6.
  std::wstring languageText = language;
  oxhelper::SessionKey buddyKey{};
  oxencrypt::FillRandomBytes(buddyKey.data(), buddyKey.size());
  CSendCommandToMaster::SetBuddySessionKey(buddyKey);
  settings->SetProperty(GK::Log_Directory, SettingsValue(oxhelper::CLogging::Instance().GetLogDirectory()), false,
                        oxhelper::ChangedByLogic);
  if (languageText.empty()) languageText = settings->GetString(CK::LastSelectedLanguage);
  SetNetworkLanguage(languageText);
  // 7.
  oxhelper::SetOwnWendrakeID(*settings, static_cast<std::uint32_t>(settings->GetInt(GK::ClientID)), L"");
  // 8.
  oxhelper::InitializeLogging(settings, MakeLoggerMachineIdentifier());
  // 9.
  CallStartupPart(&NetworkStartParts::setStatisticValue, kStatisticArchitecture,
           StatisticManagerValue(std::wstring(kStartArchitecture)));
  CallStartupPart(&NetworkStartParts::setStatisticValue, kStatisticPlatform,
           StatisticManagerValue(static_cast<std::int32_t>(oxhelper::GetPlatformType())));
  // 10.
  Oxbrindle_ClientFunctions::CMasterConnectorAsio::SetRegisterBuilder(
      &Oxbrindle_ClientFunctions::CMasterConnector::RegisterUser);
  // 11.
  CreateKeepAliveClientOfNetwork();
  CallStartupPart(&NetworkStartParts::registerKeepAliveServices);
  // 12.
  oxasiolib::SetAsioStatistics(std::make_shared<oxasiolib::CAsioStatistics>());
  SetSessionStatisticsRecord(MakeSessionStatisticsRecord());
  // 13.
  RouterCommandHandlerRelayFactoryClient::Install();
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  // 14.
  CallStartupPart(&NetworkStartParts::connectOnlineNotifications);
  CallStartupPart(&NetworkStartParts::installLanRoad);
  settings->ConnectLanAcceptServerHandlers();
  settings->RestoreAttractionGUID();
  settings->UpdateLanAcceptServer();
  // 15.
  try {
    hub->Start(mode);
  } catch (const boost::system::system_error& e) {
    oxhelper::LogException(L"Caught exception while starting InterProcessNetwork.", e);
    return false;
  }
  // 16.
  CallStartupPart(&NetworkStartParts::startTerminalServer);
  // 17.
  if (proxy) {
    {
      StartupGlobals& kept = StartupKept();
      std::lock_guard lock(kept.mutex);
      kept.proxy = proxy;
    }
    const std::int32_t allowed = settings->GetInt(MK::AllowedConnectionProtocols);
    if (allowed != kStartProtocolTcp) {
      settings->SetProperty(MK::AllowedConnectionProtocols, SettingsValue(allowed & ~kStartProtocolTcp), false,
                            oxhelper::ChangedByLogic);
    }
  }
  // 18.
  g_onlineState = OnlineState_Offline;
  // 19. The hub answers with Online or Offline, which queue their transition.
  hub->UpdateOnlineState();
  // 20.
  WaitForNetworkTransitions();
  // 21.
  if ((mode & ~2) == 1) {
    CallStartupPart(&NetworkStartParts::createStartStatistics);
    CallStartupPart(&NetworkStartParts::initVersionChanged);
  }
  // 22.
  if (const std::shared_ptr<IOXNetwork> network = GetOXNetwork()) network->StartConfigurationController();
  // 23.
  DecisionData decision;
  decision[kDecisionPlatform] = static_cast<std::int32_t>(oxhelper::GetPlatformType());
  decision[kDecisionArchitecture] = std::wstring(kStartArchitecture);
  decision[kDecisionEdition] = static_cast<std::int32_t>(oxhelper::GetEdition());
  decision[kDecisionCountry] = oxhelper::GetCountryCode();
  CallStartupPart(&NetworkStartParts::publishDecisionData, decision);
  return true;
}

void ShutdownWendrake() {
  bool startRuns = false;
  {
    std::lock_guard lock(StartupStartMutex());
    // A second stop returns at once; "stopping" is recorded before anything
    // is torn down, so that only one stop does it.
    if (g_stopping) return;
    g_stopping = true;
    startRuns = g_starting;
  }
  // A stop waits for a start in progress: it would otherwise tear down what
  // the start goes on to use.
  if (startRuns) {
    oxhelper::LogText(L"ShutdownWendrake: waiting for the start in progress", 100);
    std::unique_lock startLock(StartupStartMutex());
    StartupStartIdle().wait(startLock, [] { return !g_starting; });
  }
  // 1. and 2.
  CallStartupPart(&NetworkStartParts::releaseStartStatistics);
  if (const std::shared_ptr<IOXNetwork> network = GetOXNetwork()) network->StopAndDestroyConfigurationController();
  // 3.
  const std::int32_t state = g_onlineState.load();
  if (state == OnlineState_Stopped || state == OnlineState_NotStarted) {
    // Before any start nothing was stopped for good: a start may still come.
    std::lock_guard lock(StartupStartMutex());
    if (state == OnlineState_NotStarted) g_stopping = false;
    return;
  }
  // 4. Only the accept servers: the sessions stay in the table until the
  // final offline transition has ended them.
  CallStartupPart(&NetworkStartParts::closeAcceptServers);
  // 5. and 6.
  CallStartupPart(&NetworkStartParts::releaseInstantSupportHandler);
  CallStartupPart(&NetworkStartParts::stopTerminalServer);
  // 7.
  const std::uint64_t stopped = Transitions().Queue(StartupSequence::Request::Stopped);
  // 8.
  Transitions().WaitFor(stopped);
  CallStartupPart(&NetworkStartParts::clearSessionTable);
  // 9.
  const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
  if (hub) hub->Stop();
  oxhelper::CLogging::Instance().Shutdown();
  // 10.
  oxhelper::ExpiringTextStore::GetInstance().Clear();
  // Closed, not only cancelled: a handshake still under way may ask for a
  // certificate after this, and its acknowledgement's time-out would hold the
  // I/O service's stop (11.) past its limit.
  oxhelper::RCmdAckMap::GetInstance().Close();
  if (const auto timedCallbacks = oxclientbase::GetProcessTimedCallback()) timedCallbacks->Stop();
  oxhelper::RecurringTimer::StopAll();
  // A connection the device has half-closed waits for its peer's end; a peer
  // that never ends its side would keep the workers below busy.
  oxasiolib::ConnectionManager::CloseAllConnections(kStopConnectionGrace);
  // 11.
  oxhelper::ShutdownIOService();
  // Only now that no handler runs any more: a master connection that fails
  // while the I/O service still runs hands its failure to the failover
  // thread, which starts anew for it; stopped before, that thread would be
  // left running into the process's exit, and the completion it posts to a
  // strand then would release the objects it holds there. Completions it
  // posts from here on wait in the stopped service and go with it (17.).
  oxhelper::StopMasterConnectWorker();
  // 12.
  CallStartupPart(&NetworkStartParts::releaseAcceptServers);
  ReleaseRegistrationsOfNetwork();
  SetInterProcessNetwork(nullptr);
  // 13.
  CallStartupPart(&NetworkStartParts::releaseStatistics);
  // 14.
  CallStartupPart(&NetworkStartParts::shutdownSecureNetwork);
  // 15.
  CallStartupPart(&NetworkStartParts::releaseKeepAliveServices);
  // The final offline transition stopped the client; the I/O service that a
  // stop would post to is gone by now.
  Oxbrindle_ClientFunctions::CKeepAliveChannelClient::Release();
  Oxbrindle_ClientFunctions::CKeepAliveClient::ReleaseInstance();
  // 16.
  oxasiolib::SetAsioStatistics(nullptr);
  CallStartupPart(&NetworkStartParts::setRemoteSupportMachineSettings, nullptr);
  SetGlobalMachineSettings(nullptr);
  oxclientbase::SetClientSettingsInstance(nullptr);
  // 17.
  oxhelper::DestroyIOService();
}

}  // namespace oxnetwork

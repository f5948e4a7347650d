#include "app/OXApplication.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <future>
#include <memory>
#include <utility>

#include "app/AbstractConnectionFactoryLegacy.h"
#include "app/AbstractSessionFactory.h"
#include "app/AppSessionManager.h"
#include "app/ConfigurationHubData.h"
#include "app/ModelLocator.h"
#include "app/OXNetwork.h"
#include "app/SendInfoClientConnectors.h"
#include "app/SendInfoScreenResolutionClientConnector.h"
#include "app/StatisticsConfigurationAdapter.h"
#include "app/sessions/QualitySettingsHelpers.h"
#include "app/sessions/RunningIncomingSession.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/BlockableDispatcher.h"
#include "core/runtime/Edition.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/DurationClock_Darwin.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/backend/ConsoleLauncherHelper.h"
#include "gui/backend/GlobalPhoneTable.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/ConfigurationController.h"
#include "ipc/ConfigurationHub.h"
#include "gui/services/CNameCacheGUI.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SecureNetwork.h"
#include "network/startup/NetworkStartup.h"
#include "platform/Bundle.h"
#include "platform/Locale.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/session/RemoteSupportEndpointServer.h"
#include "remotesupport/session/RemoteSupportIncomingSessionFactory.h"
#include "statistics/BCommandWriter.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsHelper.h"
#include "transport/connection/ConnectionManager.h"

namespace oxapplication {

namespace {

// The reason of the channel's stop at termination.
constexpr int kCloseChannelReason = 1;
// The reason the session manager's stop gives every session.
constexpr std::int32_t kShutdownReason = 1;
// The reason the network side's stop gives a session it ends.
constexpr std::int32_t kNetworkStopReason = 9;
// The process letter of the GUI side's usage statistics.
constexpr char kStatisticsProcess = 'G';

// The user interface's language: the first preferred language, "en" when
// there is none, in lower case.
std::wstring ApplicationLanguage() {
  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  std::wstring language = languages.empty() || languages.front().empty()
                              ? std::wstring(L"en")
                              : oxhelper::StringToWString(languages.front());
  for (wchar_t& c : language) c = static_cast<wchar_t>(std::towlower(c));
  return language;
}

// The current locale's country, at most two characters, in lower case.
std::wstring CountryCode() {
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  std::wstring country = locale ? oxhelper::StringToWString(locale->CountryCode().substr(0, 2)) : std::wstring();
  for (wchar_t& c : country) c = static_cast<wchar_t>(std::towlower(c));
  return country;
}

}  // namespace

OXApplication::OXApplication(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : m_adjust(std::move(adjust)),
      m_wiring(std::move(wiring)),
      m_sessionManager(std::make_shared<AppSessionManager>()),
      m_sessionFactory(std::make_shared<AbstractSessionFactory>()) {
  m_wiring.UseApplicationSessionManager(m_sessionManager);
  m_wiring.UseApplicationGuiObjects();
}

OXApplication::~OXApplication() = default;

std::shared_ptr<oxclientbase::IDispatcher> OXApplication::GetDispatcher() const { return m_dispatcher; }

bool OXApplication::Init() { return InitApplication(); }

bool OXApplication::InitApplication() {
  oxhelper::RecordStartSecond();
  // The runtime the master login reports counts from here until the network side goes online.
  oxhelper::MarkStartTime();
  // Screens translate their texts when they load; without the bundle every
  // lookup gives nothing and the ids stay on the screen.
  oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  // The main-thread call and the user settings (with their change notifier).
  m_wiring.InstallMainThreadCall();
  CreateUserSettings();
  if (!IsStartAllowed()) return false;
  try {
    m_endpoint = oxgui::InterProcessGUI::Create(oxgui::InterProcessGUI::kGuiProcessType);
  } catch (const boost::system::system_error& e) {
    oxhelper::LogException(L"Caught exception while creating InterProcessGUI.", e);
    m_endpoint.reset();
    return false;
  }
  oxinterprocessbase::InterProcessBase::SetSharedInstance(m_endpoint);
  CreateConfigurationHubData();
  CreateConsoleLauncher();
  CreateGUIObjects();
  return true;
}

void OXApplication::LaunchGuiSide() {
  m_wiring.Make(m_endpoint);
  m_wiring.Launch();
}

void OXApplication::CreateUserSettings() { InitSettingsFacade(); }

void OXApplication::CreateConfigurationHubData() {
  m_configurationData.reset();
  m_configurationData = std::make_unique<ConfigurationHubData>(UserSettingsInstance.Get(),
                                                               m_endpoint ? m_endpoint->GetConfigurationHub() : nullptr);
  m_configurationData->SendInitialValues();
  m_configurationData->RegisterForChanges();
}

void OXApplication::CreateConsoleLauncher() {
  // The browser opens what the backend root's opener opens (made with the GUI objects).
  m_consoleLauncher = oxguibackend::ConsoleLauncherHelper::Create(
      [](const std::wstring& address) {
        if (const oxmodellocator::ModelLocator::UrlOpener opener = oxmodellocator::ModelLocator::GetUrlOpener()) {
          opener(address);
        }
      },
      oxguibackend::ConsoleLauncherHelper::HubOfSharedEndpoint());
}

void OXApplication::CreateGUIObjects() {
  // The process's message boxes (a session's time-out, the prompt's box).
  m_messageBoxes = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
  oxgui::COXMessageBoxHandlerGUI::Install(m_messageBoxes);
  m_connectionFactory = std::make_shared<AbstractConnectionFactoryLegacy>(
      std::weak_ptr<oxhelper::ISettings>(UserSettingsInstance.Get()), std::weak_ptr<void>(), std::weak_ptr<void>(),
      std::weak_ptr<oxinterprocessbase::InterProcessBase>(m_endpoint));
  if (const std::shared_ptr<oxclientbase::IDispatcher> mainThread = CreateMainThreadDispatcher()) {
    m_dispatcher = std::make_shared<oxclientbase::BlockableDispatcher>(mainThread);
  }
  CreateBackendRoot(m_dispatcher);
  m_backendRootMade = true;
  RegisterSessionFactories();
  // A test world that hands the wiring a session manager of its own keeps
  // the channel's session commands for it: this one is then not linked.
  if (!m_wiring.HasOwnSessionManager()) {
    m_sessionManager->Init(m_connectionFactory, m_sessionFactory, nullptr);
    m_sessionManagerInitialised = true;
  }
  // The GUI backend's phone table, kept by the session manager; nothing fills it.
  m_sessionManager->SetGlobalPhoneTable(std::make_shared<oxguibackend::GlobalPhoneTable>(
      std::weak_ptr<oxinterprocessbase::InterProcessBase>(m_endpoint)));
  // A message box the network side sends is shown; without this handler the
  // channel drops it.
  if (m_endpoint) m_messageBoxes->CreateCommandHandler(oxmodellocator::ModelLocator::GetBackendRoot(), m_endpoint);
  oxgui::CNameCacheGUI::Create();
}

void OXApplication::RegisterSessionFactories() {
  auto connectors = std::make_shared<SendInfoClientConnectors>(
      nullptr, std::make_shared<SendInfoScreenResolutionClientConnector>());
  // Each endpoint made is remembered (weakly) so that the stop can wait
  // until its session's end has been sent.
  auto makeRunning = [this](const std::shared_ptr<oxremotesupportsession::RemoteSupportEndpointServer>& endpoint)
      -> oxsessionmanagement::ISessionManager::IncomingEntryPtr {
    {
      std::lock_guard lock(m_endpointsMutex);
      std::erase_if(m_endpoints, [](const auto& known) { return known.expired(); });
      m_endpoints.push_back(endpoint);
    }
    return std::make_shared<oxsessionmanagement::RunningIncomingSession>(endpoint);
  };
  // The sessions' options are the defaults (each remote-support session gets
  // the product's data-transceiver manager); the endpoints read the partner's
  // quality settings with the product's helpers.
  oxremotesupportsession::RemoteSupportIncomingSessionOptions options;
  options.endpointCollaborators.qualitySettings = std::make_shared<oxbasesession::QualitySettingsHelpers>();
  m_sessionFactory->SetFactories(
      {std::make_shared<oxremotesupportsession::RemoteSupportIncomingSessionFactory>(
          connectors, std::weak_ptr<oxsessionmanagement::ISessionManager>(m_sessionManager),
          std::make_shared<oxgui::RSModuleServerFactory>(),
          std::weak_ptr<oxclientbase::ClientSettings>(UserSettingsInstance.Get()), std::move(makeRunning),
          std::move(options))},
      {});
}

void OXApplication::ConnectEndpoint() {
  if (!m_endpoint) return;
  m_endpoint->StartIntraProcessConnection();
  m_endpoint->StartQueuedCommandProcessing(true);
}

void OXApplication::StartUp() {
  StartNetwork();
  // Without an endpoint there is nothing to process and nothing to send.
  if (!m_endpoint) return;
  m_endpoint->StartQueuedCommandProcessing(true);
  InitStatistics();
  SendStartStatistics();
}

void OXApplication::InitStatistics() {
  oxclientbase::StatisticsHelper::VerifyProtobufVersion();
  // The network side runs in this process: its secure network carries the
  // batches. The router clock follows the network side's over the channel.
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  std::shared_ptr<oxclientbase::IOXBaseClock> routerClock =
      std::dynamic_pointer_cast<oxclientbase::IOXBaseClock>(m_endpoint->SubscribeToRouterClock());
  if (m_statistics.writer) oxhelper::StatisticsEvent::Uninstall(m_statistics);
  // The events enabled come as feature 1 through the GUI side's configuration hub.
  const auto hub = std::dynamic_pointer_cast<oxconfiguration::ConfigurationHub>(m_endpoint->GetConfigurationHub());
  m_statistics = oxclientbase::StatisticsHelper::Start(
      kStatisticsProcess, UserSettingsInstance.Get(), network, std::move(routerClock),
      StatisticsConfigurationAdapter::MakeFactory(hub), [] { return ApplicationLanguage(); });
  m_statisticsNetwork = std::move(network);
}

void OXApplication::SendStartStatistics() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  if (!settings) return;
  namespace CK = oxclientbase::ClientSettingsKeys;
  namespace UK = oxshared::UserSettingsKeys;
  oxgui::InterProcessGUI& endpoint = *m_endpoint;
  const auto integer = [&](std::int32_t id, std::int64_t value) { endpoint.SendGeneralStatistic(id, value); };
  const auto flag = [&](std::int32_t id, bool value) { endpoint.SendGeneralStatistic(id, value); };
  const auto text = [&](std::int32_t id, const std::wstring& value) { endpoint.SendGeneralStatistic(id, value); };
  const auto filled = [&](const wchar_t* name) { return !settings->GetStringVector(name).empty(); };
  integer(2, oxhelper::kVersionMajor);
  integer(3, oxhelper::kVersionMinor);
  integer(4, oxhelper::kVersionBuild);
  integer(5, oxhelper::GetEdition());
  text(7, oxhelper::LoadLocalizedString(std::string_view("IDS_LNG")));
  text(8, ApplicationLanguage());
  text(9, CountryCode());
  integer(10, oxhelper::GetIOSVersion());
  flag(19, settings->GetBool(CK::Always_Online));
  integer(22, settings->GetInt(CK::Security_PasswordStrength));
  flag(25, filled(CK::Blacklist));
  flag(26, filled(CK::Whitelist));
  flag(85, filled(CK::WhitelistBuddy) || filled(CK::BlacklistBuddy));
  flag(23, settings->GetBool(CK::Security_Adminrights));
  flag(11, false);
  flag(27, !settings->GetBool(UK::Buddy_QuickPresEnabled));
  integer(29, settings->GetInt(CK::AccessControl_AC_Server_AccessControlType));
  integer(28, settings->GetInt(UK::AccessControl_AC_Client_AccessControlType));
  flag(30, !settings->GetString(UK::Username).empty());
  flag(114, settings->GetBool(UK::AccessControl_AC_Pres_Autostart));
  flag(73, settings->GetBool(CK::MultiUserSupportActivated));
  flag(79, true);
  flag(83, settings->GetInt(UK::CM_PartnerAccountID) != 0);
  flag(87, !settings->GetString(CK::OptionsPasswordAES).empty());
  integer(96, settings->GetInt(UK::PreferredMode));
  flag(97, false);
  flag(89, !settings->GetBool(CK::ChatToThisMachine));
  flag(119, settings->GetBool(UK::ClientTabs));
}

bool OXApplication::StartNetwork() {
  oxnetwork::InitializeGlobalPointers(std::make_shared<oxconfig::OXNetwork>());
  if (const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings()) {
    AdjustNetworkSettings(*settings);
    if (m_adjust) m_adjust(*settings);
  }
  m_language = ApplicationLanguage();
  if (!oxnetwork::StartupWendrake(m_language, oxnetwork::kNetworkModeInProcess, nullptr)) {
    oxhelper::LogText(L"OXApplication::StartNetwork: StartupWendrake failed", 400);
    return false;
  }
  if (m_endpoint) m_endpoint->StartIntraProcessConnection();
  return true;
}

void OXApplication::CloseChannel() {
  if (m_channelClosed) return;
  m_channelClosed = true;
  if (m_endpoint) m_endpoint->Shutdown(kCloseChannelReason);
}

namespace {

// Waits for each until the limit on the steady clock; false, logged, when one
// is not ready by then.
bool WaitForAllUntil(std::vector<std::future<void>>& all, std::chrono::steady_clock::time_point limit) {
  for (auto& one : all) {
    if (one.wait_until(limit) != std::future_status::ready) {
      oxhelper::LogText(L"OXApplication::Shutdown: sessions still ending at the limit", 300);
      return false;
    }
  }
  return true;
}

// Ready once the session has finished.
std::future<void> WhenFinished(oxnetwork::ISessionControl& control) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  control.WhenFinished([done] { done->set_value(); });
  return finished;
}

}  // namespace

bool OXApplication::EndGuiSessions(std::chrono::steady_clock::time_point limit) {
  if (!m_sessionManager) return false;
  // Held through the manager's end, which may let go of them before their
  // ends have gone.
  std::vector<std::shared_ptr<oxremotesupportsession::RemoteSupportEndpointServer>> endpoints;
  {
    std::lock_guard lock(m_endpointsMutex);
    for (const auto& known : m_endpoints) {
      if (auto endpoint = known.lock()) endpoints.push_back(std::move(endpoint));
    }
    m_endpoints.clear();
  }
  // The manager ends each session: its end (the partner's teardown and the
  // session's end) is posted to the session's strand.
  m_sessionManager->Shutdown(kShutdownReason);
  m_sessionManager.reset();
  // A strand runs its work in order: once a mark posted after the end has
  // run, the end has been sent. Bounded, so that a stuck service cannot hold
  // the stop.
  std::vector<std::future<void>> sent;
  for (const auto& endpoint : endpoints) {
    auto done = std::make_shared<std::promise<void>>();
    sent.push_back(done->get_future());
    boost::asio::post(endpoint->GetStrand(), [done] { done->set_value(); });
  }
  if (!WaitForAllUntil(sent, limit)) return !endpoints.empty();
  // The end has been handed to the network side, behind the session's last
  // commands; the network side finishes the session once those have left on
  // its streams. Stopping the network earlier would drop them.
  std::vector<std::future<void>> finished;
  for (const auto& endpoint : endpoints) {
    const std::shared_ptr<oxnetwork::OXSessionInformation> record =
        oxnetwork::OXSessionInformationManager::GetInstance()
            ->FindSessionByOXSessionID(static_cast<std::uint32_t>(endpoint->GetSessionID()))
            .first;
    if (!record || !record->sessionControl) continue;
    finished.push_back(WhenFinished(*record->sessionControl));
  }
  WaitForAllUntil(finished, limit);
  return !endpoints.empty();
}

bool OXApplication::EndNetworkSessions(std::chrono::steady_clock::time_point limit) {
  // A session the GUI side has no session for yet (a partner still logging
  // in, or one announced while the GUI side was stopping) would otherwise be
  // ended by the network side's own stop, after the usage statistics have
  // gone, and its statistics with it. Each ends here with the reason of that
  // stop, and the stop waits until it has finished (its statistics written).
  if (oxnetwork::GetOnlineState() == oxnetwork::OnlineState_NotStarted) return false;
  std::vector<std::future<void>> finished;
  for (const std::shared_ptr<oxnetwork::OXSessionInformation>& record :
       oxnetwork::OXSessionInformationManager::GetInstance()->GetSessions(-1)) {
    oxnetwork::ISessionControl* control = record->sessionControl.get();
    if (!control) continue;
    if (!control->IsEndRequested()) control->EndSession(kNetworkStopReason);
    finished.push_back(WhenFinished(*control));
  }
  if (finished.empty()) return false;
  WaitForAllUntil(finished, limit);
  return true;
}

void OXApplication::ShutdownSessions() {
  // One bound for all the waits: on a busy machine the hand-over may take
  // longer than its share, and the session then still finishes in the
  // remainder.
  const auto limit = std::chrono::steady_clock::now() + kSessionEndLimit + kSessionFinishLimit;
  const bool guiSessions = EndGuiSessions(limit);
  // Past the limit these end them without waiting.
  const bool networkSessions = EndNetworkSessions(limit);
  // A finished session has handed its last bytes (the end commands behind a
  // download's data among them) to its connections, which the host may not
  // have sent yet: the network side's stop would close them and drop those.
  // Within the same bound, the stop waits until they have left.
  if (guiSessions || networkSessions) oxasiolib::ConnectionManager::WaitUntilDelivered(limit);
}

void OXApplication::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // The configuration controller delivers nothing more and registers the
  // device as provider no more.
  oxconfiguration::ConfigurationController::PrepareShutdown();
  // The GUI side goes first: the delegate terminates (a pending prompt is
  // answered), the logins are cancelled, the message boxes closed.
  m_wiring.TakeDownGui();
  if (m_messageBoxes) m_messageBoxes->CloseAllMessageBoxes();
  ReleaseGuiObjects();
  // The requests still waiting for an answer are cancelled; their thread ends.
  if (const std::shared_ptr<oxclientbase::CTimedCallback> timed = oxclientbase::GetProcessTimedCallback()) {
    timed->Stop();
  }
  m_sessionFactory.reset();
  ShutdownSessions();
  // The reports held (the ended sessions' statistics among them) go out
  // while the connection to the statistics service is still up.
  if (const auto writer = std::dynamic_pointer_cast<oxclientbase::BCommandWriter>(m_statistics.writer)) {
    writer->FlushBeforeStop(std::chrono::steady_clock::now() + kStatisticsDeliveryLimit);
  }
  m_connectionFactory.reset();
  m_consoleLauncher.reset();
  m_configurationData.reset();
  if (m_endpoint) m_endpoint->StartQueuedCommandProcessing(false);
  if (m_backendRootMade) ShutdownBackendRoot();
  m_backendRootMade = false;
  m_dispatcher.reset();
  if (m_messageBoxes && oxgui::COXMessageBoxHandlerGUI::GetInstance() == m_messageBoxes) {
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
  }
  m_messageBoxes.reset();
  // The usage statistics: reports are dropped from here on.
  if (m_statistics.writer) oxhelper::StatisticsEvent::Uninstall(m_statistics);
  m_statisticsNetwork.reset();
  oxclientbase::StatisticsConfiguration::Shutdown();
  oxhelper::RecurringTimer::StopAll();
  CloseChannel();
  m_wiring.ResetMainThreadCall();
  oxnetwork::ShutdownWendrake();
  // The network stop has stopped and destroyed the I/O service when it ran;
  // when it never started, the endpoint's service goes here.
  oxhelper::ShutdownIOService();
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  m_endpoint.reset();
  oxhelper::DestroyIOService();
  oxshared::CEventHub::DestroyInstance();
  m_wiring.ReleaseUserSettings();
  oxclientbase::StatisticsHelper::ShutdownProtobuf();
}

}  // namespace oxapplication

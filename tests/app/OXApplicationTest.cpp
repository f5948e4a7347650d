#include "app/OXApplicationKQ.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AbstractSessionFactory.h"
#include "app/AppSessionManager.h"
#include "app/AppViewModelKQ.h"
#include "app/ModelLocator.h"
#include "authentication/IIncomingLoginOwner.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CTimedCallback.h"
#include "core/runtime/Edition.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/CEventHub.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/ConfigurationController.h"
#include "ipc/ConfigurationHub.h"
#include "gui/backend/GlobalPhoneTable.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/CBCommandCallback.h"
#include "gui/channel/InterProcessGUI.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/HubCollaborators.h"
#include "statistics/IStatisticsWriter.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/startup/NetworkStartup.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Locale.h"
#include "platform/NetworkReachability.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryBundle.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ox_application_test {

std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The screens translate their texts from the translation bundle; the
// application sets it before it makes anything of the GUI side, or every
// screen shows its text ids.
TEST(OXApplicationTest, InitSetsTheTranslationBundleBeforeTheGuiSideIsMade) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    oxhelper::ResetTranslationForTesting();
    TemporaryBundle texts;
    texts.WriteTable("en.lproj", {{"IDS_KQ_MAIN_HINT", "Give this ID to your supporter."}});
    oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
    EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "(nil)");

    oxapplication::OXApplicationKQ application;
    ASSERT_TRUE(application.Init());
    EXPECT_EQ(Text(oxhelper::TLN("IDS_KQ_MAIN_HINT")), "Give this ID to your supporter.");
    EXPECT_EQ(Text(oxhelper::TLN("IDS_NOT_IN_THE_TABLE")), "IDS_NOT_IN_THE_TABLE");
    application.Shutdown();

    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
    oxhelper::ResetTranslationForTesting();
  });
}


// Init links the session manager to the session factories: type 4 (remote
// support) is the one incoming factory, and the admitted sessions go to that
// manager, which keeps the phone table; the stop releases both.
// (A child of its own: the process's I/O service is destroyed once.)
TEST(OXApplicationTest, InitLinksTheSessionManagerToTheRemoteSupportFactory) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    UiDriver driver;
    oxapplication::OXApplicationKQ application;
    const std::shared_ptr<oxapplication::AppSessionManager> manager = application.GetSessionManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->IsInitialised());
    ASSERT_TRUE(application.Init());
    driver.Pump();
    EXPECT_TRUE(manager->IsInitialised());
    const auto factory = manager->GetSessionFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory, application.GetSessionFactory());
    ASSERT_TRUE(factory->GetIncomingSessionFactory(4));
    EXPECT_FALSE(factory->GetIncomingSessionFactory(2));
    EXPECT_FALSE(factory->GetOutgoingSessionFactory(4));
    EXPECT_EQ(application.Wiring().LoginOwner(), std::static_pointer_cast<oxshared::IIncomingLoginOwner>(manager));
    EXPECT_TRUE(application.GetDispatcher());
    EXPECT_TRUE(oxmodellocator::ModelLocator::GetBackendRoot());
    // The manager keeps the GUI backend's phone table, made for the endpoint, empty.
    const auto phoneTable = manager->GetGlobalPhoneTable();
    ASSERT_TRUE(phoneTable);
    EXPECT_EQ(phoneTable->GetEndpoint().lock(), application.GetEndpoint());
    EXPECT_FALSE(phoneTable->GetTable());

    application.Shutdown();
    driver.Pump();
    EXPECT_FALSE(application.GetSessionManager());
    EXPECT_FALSE(application.GetSessionFactory());
    EXPECT_FALSE(oxmodellocator::ModelLocator::GetBackendRoot());
  });
}

// The start's steps against a network side in this process whose hub records
// the usage statistics the GUI side reports (control type 23), with timers on
// a manual clock and a gateway where nothing listens.
class RecordedStatistics final : public oxnetwork::ISessionStatisticsCollector {
 public:
  void Record(std::int32_t statisticId, const oxnetwork::StatisticValue& value) override {
    std::lock_guard lock(m_mutex);
    m_values.emplace_back(statisticId, value);
  }
  std::vector<std::pair<std::int32_t, oxnetwork::StatisticValue>> Values() const {
    std::lock_guard lock(m_mutex);
    return m_values;
  }
  bool Has(std::int32_t statisticId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, value] : m_values) {
      if (id == statisticId) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::int32_t, oxnetwork::StatisticValue>> m_values;
};

struct NetworkInThisProcess {
  NetworkInThisProcess() {
    clock->InstallAsDefault();
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
    oxnetwork::NetworkStartParts parts = oxnetwork::DefaultNetworkStartParts();
    parts.addHubCollaborators = [add = parts.addHubCollaborators,
                                 statistics = statistics](oxnetwork::HubCollaborators& collaborators) {
      if (add) add(collaborators);
      collaborators.statisticsCollector = statistics;
    };
    oxnetwork::SetNetworkStartParts(parts);
  }
  // The settings of a device on a custom server where nothing listens.
  static void Adjust(oxhelper::ISettings& settings) {
    const auto set = [&](const wchar_t* key, const SettingsValue& value) {
      settings.SetProperty(key, value, false, oxhelper::ChangedByLogic);
    };
    set(oxhelper::GlobalSettingsKeys::Uses_CustomServer, true);
    set(oxhelper::GlobalSettingsKeys::Gatewayname, std::wstring(L"127.37.88.5"));
    set(oxclientbase::ClientSettingsKeys::General_DirectLAN, false);
    set(oxclientbase::ClientSettingsKeys::LanOnly, false);
  }

  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<RecordedStatistics> statistics = std::make_shared<RecordedStatistics>();
};

// Edition 21 on a system 10.2.1, French (Canada) first, an Austrian locale:
// the start statistics reach the network side once, in the table's order,
// integers as 64-bit values, the texts and flags as read at the start; chat
// to this machine is off in this edition, so 89 is true; the lists are empty.
TEST(OXApplicationStartTest, StartUpSendsTheStartStatisticsInTheirOrderToTheNetworkSide) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    oxhelper::SetEdition(21);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = "10.2.1";
    oxplatform::SetDeviceProfile(profile);
    oxplatform::SetPreferredLanguagesForTesting({"fr-CA", "de"});
    oxplatform::SetCurrentLocaleIdentifier("de_AT");
    NetworkInThisProcess network;
    UiDriver driver;
    oxapplication::OXApplicationKQ application(&NetworkInThisProcess::Adjust);
    ASSERT_TRUE(application.Init());
    EXPECT_FALSE(application.GetStatisticsWriter());
    application.StartUp();
    ASSERT_EQ(application.GetEndpoint()->GetState(), 3) << "the endpoint is connected to the hub";
    EXPECT_TRUE(application.GetStatisticsWriter());
    ASSERT_TRUE(Eventually([&] { return network.statistics->Has(119); }));

    using V = oxnetwork::StatisticValue;
    const auto number = [](std::uint64_t n) { return V(n); };
    const std::vector<std::pair<std::int32_t, V>> expected = {
        {2, number(11)},      {3, number(0)},        {4, number(71671)},
        {5, number(21)},      {7, V(oxhelper::LoadLocalizedString(std::string_view("IDS_LNG")))},
        {8, V(std::wstring(L"fr-ca"))},               {9, V(std::wstring(L"at"))},
        {10, number(0xA21)},  {19, V(false)},        {22, number(0)},
        {25, V(false)},       {26, V(false)},        {85, V(false)},
        {23, V(false)},       {11, V(false)},        {27, V(false)},
        {29, number(0)},      {28, number(0)},       {30, V(true)},
        {114, V(true)},      {73, V(false)},        {79, V(true)},
        {83, V(false)},       {87, V(false)},        {96, number(1)},
        {97, V(false)},       {89, V(true)},         {119, V(true)}};
    // Only the start's: a setting's own report may come besides.
    std::vector<std::pair<std::int32_t, V>> sent = network.statistics->Values();
    const auto first = std::find_if(sent.begin(), sent.end(), [](const auto& one) { return one.first == 2; });
    ASSERT_NE(first, sent.end());
    sent.erase(sent.begin(), first);
    if (sent.size() > expected.size()) sent.resize(expected.size());
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(sent[i].first, expected[i].first) << "position " << i;
      EXPECT_TRUE(sent[i].second == expected[i].second) << "statistic " << expected[i].first;
    }

    application.Shutdown();
    EXPECT_FALSE(application.GetStatisticsWriter());
  });
}

// The network side does not start: logged at 400, the endpoint stays
// unconnected; the usage statistics start all the same, and the delegate is
// told the start is done, on the main queue's next pass after the launch.
TEST(OXApplicationStartTest, AFailedNetworkStartStillStartsTheStatisticsAndFinishes) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(0);
    NetworkInThisProcess network;
    UiDriver driver;
    LogCapture log;
    // The hub goes before the start: the network side cannot start.
    const auto adjust = [](oxhelper::ISettings& settings) {
      NetworkInThisProcess::Adjust(settings);
      oxnetwork::SetInterProcessNetwork(nullptr);
    };
    auto model = std::make_shared<oxapplication::AppViewModelKQ>(adjust);
    int finished = 0;
    model->setApplicationStateDelegate([&] { ++finished; });
    model->applicationStarted();
    const auto application = model->oxapplication();
    const auto endpoint = application->GetEndpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(finished, 0);

    driver.Pump();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(log.Contains(L"OXApplication::StartNetwork: StartupWendrake failed", 400));
    EXPECT_NE(endpoint->GetState(), 3);
    EXPECT_TRUE(application->GetStatisticsWriter());
    EXPECT_FALSE(network.statistics->Has(2));

    model->applicationWillTerminate();
    EXPECT_FALSE(application->GetStatisticsWriter());
  });
}

// A request waiting for its answer: whether its owner cancelled it.
class WaitingRequest final : public oxclientbase::CTimedCallbackBase {
 public:
  void OnTimedOut() override {}
  void OnCancelled() override { cancelled = true; }
  bool cancelled = false;
};

// After a start with the network side, the stop leaves none of the
// process-wide objects the application made or installed: the requests
// still waiting are cancelled (and no new one is taken), the message boxes,
// the GUI states' subscriptions, the backend root, the endpoint, the
// main-thread call, the event hub and the user settings are gone, and the
// network side is stopped for good.
TEST(OXApplicationStartTest, TheStopLeavesNoProcessWideObjectBehind) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(1000);
    NetworkInThisProcess network;
    UiDriver driver;
    oxapplication::OXApplicationKQ application(&NetworkInThisProcess::Adjust);
    ASSERT_TRUE(application.Init());
    application.StartUp();
    const auto timed = oxclientbase::GetProcessTimedCallback();
    ASSERT_TRUE(timed);
    const auto waiting = std::make_shared<WaitingRequest>();
    timed->Add(7, 1, waiting, 60);

    struct Present {
      const char* what;
      std::function<bool()> there;
    };
    const std::vector<Present> objects = {
        {"message boxes", [] { return oxgui::COXMessageBoxHandlerGUI::GetInstance() != nullptr; }},
        {"backend root", [] { return oxmodellocator::ModelLocator::GetBackendRoot() != nullptr; }},
        {"endpoint", [] { return oxinterprocessbase::InterProcessBase::GetSharedInstance() != nullptr; }},
        {"main-thread call", [] { return oxshared::MainThreadCall::GetInstance() != nullptr; }},
        {"event hub", [] { return oxshared::CEventHub::GetInstance() != nullptr; }},
        {"user settings", [] { return static_cast<bool>(UserSettingsInstance); }},
        {"notification centre", [&] { return application.NotificationCenter() != nullptr; }},
        {"configuration controller", [] { return oxconfiguration::ConfigurationController::IsInstalled(); }},
    };
    for (const Present& object : objects) EXPECT_TRUE(object.there()) << object.what;
    EXPECT_NE(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_NotStarted);
    // The usage statistics read feature 1 through the GUI side's configuration hub.
    const auto hub =
        std::dynamic_pointer_cast<oxconfiguration::ConfigurationHub>(application.GetEndpoint()->GetConfigurationHub());
    ASSERT_TRUE(hub);
    EXPECT_TRUE(hub->GetRegistrationId(1));
    // The console launcher's addresses read feature 9 through it.
    EXPECT_TRUE(application.GetConsoleLauncher());
    EXPECT_TRUE(hub->GetRegistrationId(9));

    application.Shutdown();
    driver.Pump();
    for (const Present& object : objects) EXPECT_FALSE(object.there()) << object.what;
    EXPECT_FALSE(application.GetConsoleLauncher());
    EXPECT_TRUE(waiting->cancelled);
    EXPECT_EQ(timed->Add(7, 2, std::make_shared<WaitingRequest>(), 60), oxclientbase::CTimedCallback::Key(0, 0));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
  });
}

// The session control of a session the network side runs and the GUI side
// has no session for (a partner still logging in): its end, asked for once,
// finishes on a worker of the I/O service, where it writes the session's
// statistics report, as a session's end does.
class ReportingSessionControl final : public startworld::QuietSessionControl {
 public:
  ReportingSessionControl(oxnetwork::OXSessionInformation& session,
                          std::shared_ptr<oxhelper::IStatisticsWriter> writer)
      : QuietSessionControl(session), m_writer(std::move(writer)) {}

  void EndSession(std::int32_t reason) override {
    if (m_endRequested.exchange(true)) return;
    m_reason = reason;
    boost::asio::post(oxhelper::GetIOService(), [this, record = GetSession().GetSelf()] {
      m_writer->Write({{"E", "STAT"}}, oxhelper::ByteArrayTuple{1, oxhelper::AllocateByteBuffer(1)});
      std::vector<std::function<void()>> calls;
      {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        calls.swap(m_whenFinished);
      }
      for (const auto& call : calls) call();
    });
  }
  void WhenFinished(std::function<void()> then) override {
    {
      std::lock_guard lock(m_mutex);
      if (!m_finished) {
        m_whenFinished.push_back(std::move(then));
        return;
      }
    }
    then();
  }
  bool IsEndRequested() const override { return m_endRequested.load(); }
  std::int32_t Reason() const { return m_reason.load(); }

 private:
  const std::shared_ptr<oxhelper::IStatisticsWriter> m_writer;
  std::atomic<bool> m_endRequested{false};
  std::atomic<std::int32_t> m_reason{0};
  std::mutex m_mutex;
  bool m_finished = false;                          // under m_mutex
  std::vector<std::function<void()>> m_whenFinished;  // under m_mutex
};

// The stop ends a session that only the network side knows, with the reason
// of the network side's stop, and waits until it has finished before it
// delivers the usage statistics: the delivery finds the session's report
// held (the device is not logged in here, so it stays undelivered and is
// counted).
TEST(OXApplicationStartTest, TheStopDeliversTheReportOfASessionOnlyTheNetworkSideKnew) {
  startworld::InChild([] {
    oxhelper::SetLogLevel(0);
    NetworkInThisProcess network;
    UiDriver driver;
    oxapplication::OXApplicationKQ application(&NetworkInThisProcess::Adjust);
    ASSERT_TRUE(application.Init());
    application.StartUp();
    const std::shared_ptr<oxhelper::IStatisticsWriter> writer = application.GetStatisticsWriter();
    ASSERT_TRUE(writer);
    const std::shared_ptr<oxnetwork::OXSessionInformation> session =
        oxnetwork::OXSessionInformationManager::GetInstance()->CreateSessionInformation(0, 0, false);
    ASSERT_TRUE(session);
    auto owned = std::make_unique<ReportingSessionControl>(*session, writer);
    ReportingSessionControl& control = *owned;
    session->sessionControl = std::move(owned);

    LogCapture log;
    application.Shutdown();
    EXPECT_EQ(control.Reason(), 9);
    EXPECT_TRUE(log.Contains(L"BCommandWriter::FlushBeforeStop(): 1 reports not delivered at the stop (not logged in)",
                             300));
    EXPECT_FALSE(log.Contains(L"sessions still ending at the limit"));
  });
}

}  // namespace oxtest::ox_application_test

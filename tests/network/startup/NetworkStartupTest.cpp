#include "network/startup/NetworkStartup.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/Edition.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/ProxyInfo.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/NetworkReachability.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace oxtest::network_startup_test {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using oxnetwork::EOnlineState;

// The longest a start or stop may take before the scenario counts as hung.
constexpr std::chrono::seconds kScenarioStepLimit{120};

class RecordingOXNetwork final : public oxnetwork::IOXNetwork {
 public:
  void CreateConfigurationController(const std::shared_ptr<oxencrypt::SecureNetwork>& secureNetwork) override {
    Record(secureNetwork ? "create with secure network" : "create");
  }
  void StartConfigurationController() override { Record("start"); }
  void StopAndDestroyConfigurationController() override { Record("stop"); }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// What the start did with the parts that later issues build.
struct PartsRecord {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::int32_t, oxnetwork::StatisticManagerValue> statistics;
  std::optional<oxnetwork::DecisionData> decision;
  std::vector<std::int32_t> endReasons;
  void Add(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  bool Has(const std::string& call) {
    std::lock_guard lock(mutex);
    for (const std::string& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
};

class RecordingSessionControl final : public oxnetwork::ISessionControl {
 public:
  RecordingSessionControl(oxnetwork::OXSessionInformation& session, std::shared_ptr<PartsRecord> record)
      : ISessionControl(session), m_record(std::move(record)) {}
  void EndSession(std::int32_t reason) override {
    std::lock_guard lock(m_record->mutex);
    m_record->endReasons.push_back(reason);
  }
  void UpdateProcessType(std::uint32_t) override {}

 private:
  std::shared_ptr<PartsRecord> m_record;
};

// One network start in this (child) process: recording doubles for the parts
// not built yet, reachability injected, a manual clock for every timer, and
// the master and keep-alive servers on a loopback address where nothing
// listens.
struct StartWorld {
  explicit StartWorld(const std::wstring& gateway, std::function<void(oxnetwork::NetworkStartParts&)> adjust = {}) {
    clock = oxtest::ManualClock::Create();
    clock->InstallAsDefault();
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
    oxnetwork::NetworkStartParts parts = oxnetwork::DefaultNetworkStartParts();
    parts.createStatistics = [r = record] { r->Add("statistics"); };
    parts.releaseStatistics = [r = record] { r->Add("release statistics"); };
    parts.setStatisticValue = [r = record](std::int32_t id, const oxnetwork::StatisticManagerValue& value) {
      std::lock_guard lock(r->mutex);
      r->statistics[id] = value;
    };
    parts.createInstantSupportHandler = [r = record] { r->Add("instant support"); };
    parts.releaseInstantSupportHandler = [r = record] { r->Add("release instant support"); };
    parts.setRemoteSupportMachineSettings = [r = record](const std::shared_ptr<oxnetwork::MachineSettings>& s) {
      r->Add(s ? "remote-support settings" : "release remote-support settings");
    };
    parts.createStartStatistics = [r = record] { r->Add("start statistics"); };
    parts.releaseStartStatistics = [r = record] { r->Add("release start statistics"); };
    parts.initVersionChanged = [r = record] { r->Add("version changed"); };
    parts.publishDecisionData = [r = record](const oxnetwork::DecisionData& data) {
      std::lock_guard lock(r->mutex);
      r->decision = data;
    };
    if (adjust) adjust(parts);
    oxnetwork::SetNetworkStartParts(parts);
    oxnetwork::InitializeGlobalPointers(network);
    settings = oxnetwork::GetGlobalMachineSettings();
    Set(GK::Uses_CustomServer, true);
    Set(GK::Gatewayname, gateway);
    Set(CK::General_DirectLAN, false);
    Set(CK::LanOnly, false);
    Set(GK::Log_Level, std::int32_t{70});
  }
  void Set(const std::wstring& key, const SettingsValue& value) {
    settings->SetProperty(key, value, false, oxhelper::ChangedByLogic);
  }
  bool Start(oxnetwork::NetworkMode mode = 2, std::shared_ptr<oxclientbase::ProxyInfo> proxy = {}) {
    return Bounded("StartupWendrake", [mode, proxy] { return oxnetwork::StartupWendrake(L"", mode, proxy); });
  }
  void Stop() {
    Bounded("ShutdownWendrake", [] {
      oxnetwork::ShutdownWendrake();
      return true;
    });
  }
  // A step that does not come back counts as a hang: the child ends with 3.
  static bool Bounded(const char* what, std::function<bool()> step) {
    auto done = std::async(std::launch::async, std::move(step));
    if (done.wait_for(kScenarioStepLimit) != std::future_status::ready) {
      std::fprintf(stderr, "%s did not return\n", what);
      std::fflush(stderr);
      std::_Exit(3);
    }
    return done.get();
  }

  std::shared_ptr<oxtest::ManualClock> clock;
  std::shared_ptr<RecordingOXNetwork> network = std::make_shared<RecordingOXNetwork>();
  std::shared_ptr<PartsRecord> record = std::make_shared<PartsRecord>();
  std::shared_ptr<oxnetwork::MachineSettings> settings;
};

// The start's objects are process-wide and its stop is final: every scenario
// runs in a child process of its own, which exits 0 when nothing failed.
void InChild(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child's failures, printed where the parent shows them.
        ::testing::TestPartResultArray failures;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          scenario();
        }
        for (int i = 0; i < failures.size(); ++i) {
          const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?", failure.line_number(),
                       failure.message());
        }
        std::fflush(stderr);
        std::_Exit(failures.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NetworkStartup, OfflineStartWithoutGuiAndASecondStart) {
  InChild([] {
    StartWorld world(L"127.37.1.1");
    oxtest::LogCapture log;
    EXPECT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline);
    EXPECT_FALSE(log.Contains(L"Oxbrindle is going online!"));
    EXPECT_EQ(world.network->Calls(), (std::vector<std::string>{"create with secure network", "start"}));
    EXPECT_TRUE(world.record->Has("statistics"));
    EXPECT_TRUE(world.record->Has("instant support"));
    EXPECT_TRUE(world.record->Has("remote-support settings"));
    EXPECT_FALSE(world.record->Has("start statistics"));
    EXPECT_FALSE(world.record->Has("version changed"));
    {
      std::lock_guard lock(world.record->mutex);
      EXPECT_EQ(world.record->statistics[109], oxnetwork::StatisticManagerValue(std::wstring(L"arm")));
      EXPECT_EQ(world.record->statistics[111], oxnetwork::StatisticManagerValue(std::int32_t{4}));
      const oxnetwork::DecisionData expected{{12, std::int32_t{4}},
                                             {13, std::wstring(L"arm")},
                                             {2, static_cast<std::int32_t>(oxhelper::GetEdition())},
                                             {7, oxhelper::GetCountryCode()}};
      EXPECT_EQ(world.record->decision, expected);
    }
    EXPECT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline);
    EXPECT_EQ(world.network->Calls().size(), 2u);
  });
}

// The hub's answer to the start's last question comes back on the start's
// own thread while the start holds its mutex: the start must not wait for
// itself. It returns once the online transition has run.
TEST(NetworkStartup, AlwaysOnlineStartReturnsOnline) {
  InChild([] {
    StartWorld world(L"127.37.2.1");
    world.Set(CK::Always_Online, true);
    oxtest::LogCapture log;
    EXPECT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    EXPECT_TRUE(log.Contains(L"Thread: OnlineInternal_Network", 70));
    EXPECT_TRUE(log.Contains(L"Oxbrindle is going online!", 100));
    EXPECT_NE(oxnetwork::GetOnlineTimeSeconds(), 0u);
    world.Stop();
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
  });
}

TEST(NetworkStartup, StartStatisticsAndVersionCheckOnlyInModesOneAndThree) {
  for (const oxnetwork::NetworkMode mode : {1, 2, 3}) {
    InChild([mode] {
      StartWorld world(L"127.37.3.1");
      EXPECT_TRUE(world.Start(mode));
      EXPECT_EQ(world.record->Has("start statistics"), mode != 2) << mode;
      EXPECT_EQ(world.record->Has("version changed"), mode != 2) << mode;
    });
  }
}

// A proxy handed to the start takes TCP out of the allowed protocols unless
// TCP is all that is allowed.
TEST(NetworkStartup, GivenProxyClearsTcpUnlessItIsTheOnlyProtocol) {
  for (const auto& [allowed, after] : std::vector<std::pair<std::int32_t, std::int32_t>>{{15, 7}, {8, 8}, {5, 5}}) {
    InChild([allowed = allowed, after = after] {
      StartWorld world(L"127.37.4.1");
      world.Set(MK::AllowedConnectionProtocols, allowed);
      auto proxy = std::make_shared<oxclientbase::ProxyInfo>();
      proxy->host = L"127.37.4.2";
      proxy->port = 3128;
      EXPECT_TRUE(world.Start(2, proxy));
      EXPECT_EQ(world.settings->GetInt(MK::AllowedConnectionProtocols), after) << allowed;
      EXPECT_EQ(oxnetwork::GetStartProxyInfo(), proxy);
    });
  }
}

// Going online applies "ForceUseHttp"; going offline picks the preferred
// allowed protocol and ends the sessions with reason 10; an exception in a
// transition ends only that transition.
TEST(NetworkStartup, TransitionsFollowTheirSettings) {
  InChild([] {
    bool throwOnce = true;
    StartWorld world(L"127.37.5.1", [&throwOnce](oxnetwork::NetworkStartParts& parts) {
      parts.endAllSessions = [&throwOnce](std::int32_t) {
        if (throwOnce) {
          throwOnce = false;
          throw std::runtime_error("ending sessions failed");
        }
      };
    });
    world.Set(CK::Always_Online, true);
    world.Set(MK::ForceUseHttp, std::int32_t{0});
    world.Set(MK::AllowedConnectionProtocols, std::int32_t{9});
    ASSERT_TRUE(world.Start());
    EXPECT_EQ(world.settings->GetInt(MK::AllowedConnectionProtocols), 9);

    oxtest::LogCapture log;
    oxnetwork::Offline(2);  // throws in the middle
    oxnetwork::Online();
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_TRUE(log.Contains(L"NetworkStartup: transition Offline exception: ending sessions failed", 300));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    oxnetwork::Offline(2);
    oxnetwork::WaitForNetworkTransitions();

    struct Case {
      std::int32_t force;
      std::int32_t allowedBefore;
      std::int32_t allowedOnline;
      std::int32_t protocolOffline;
    } cases[] = {{1, 12, 3, 2}, {2, 12, 1, 1}, {3, 12, 7, 2}, {0, 12, 12, 4}, {0, 0, 0, 2}};
    for (const Case& c : cases) {
      world.Set(MK::ForceUseHttp, c.force);
      world.Set(MK::AllowedConnectionProtocols, c.allowedBefore);
      oxnetwork::Online();
      oxnetwork::WaitForNetworkTransitions();
      EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online) << c.force;
      EXPECT_EQ(world.settings->GetInt(MK::AllowedConnectionProtocols), c.allowedOnline) << c.force;
      oxnetwork::Online();  // already online: nothing
      oxnetwork::Offline(2);
      oxnetwork::Offline(2);  // already offline: nothing but the stored state
      oxnetwork::WaitForNetworkTransitions();
      EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline) << c.force;
      EXPECT_EQ(world.settings->GetInt(MK::ConnectionProtocol), c.protocolOffline) << c.force;
    }
  });
}

// The stop from online ends the sessions still in the table with reason 9
// (the table is emptied only after that), stops the hub and is final.
TEST(NetworkStartup, StopFromOnlineEndsSessionsAndIsFinal) {
  InChild([] {
    StartWorld world(L"127.37.6.1");
    world.Set(CK::Always_Online, true);
    ASSERT_TRUE(world.Start());
    ASSERT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    std::shared_ptr<oxnetwork::OXSessionInformation> session =
        oxnetwork::OXSessionInformationManager::GetInstance()->CreateSessionInformation(0, 0, false);
    ASSERT_TRUE(session);
    session->sessionControl = std::make_unique<RecordingSessionControl>(*session, world.record);

    oxtest::LogCapture log;
    world.Stop();
    EXPECT_TRUE(log.Contains(L"Oxbrindle is going offline!", 100));
    EXPECT_TRUE(log.Contains(L"Thread: OfflineInternal_Network", 70));
    {
      std::lock_guard lock(world.record->mutex);
      EXPECT_EQ(world.record->endReasons, std::vector<std::int32_t>{9});
    }
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
    EXPECT_FALSE(oxnetwork::GetInterProcessNetwork());
    EXPECT_FALSE(oxnetwork::GetGlobalMachineSettings());
    EXPECT_TRUE(world.record->Has("release statistics"));
    EXPECT_TRUE(world.record->Has("release instant support"));
    EXPECT_EQ(oxnetwork::OXSessionInformationManager::GetInstance()->GetTableSize(), 0u);

    log.Clear();
    oxnetwork::Online();
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_FALSE(log.Contains(L"Oxbrindle is going online!"));
    world.Stop();
    EXPECT_FALSE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
  });
}

// A stop before any start releases the start statistics and stops the
// configuration controller, and touches nothing else.
TEST(NetworkStartup, StopBeforeStartDoesAlmostNothing) {
  InChild([] {
    StartWorld world(L"127.37.7.1");
    world.Stop();
    EXPECT_TRUE(world.record->Has("release start statistics"));
    EXPECT_EQ(world.network->Calls(), (std::vector<std::string>{"create with secure network", "stop"}));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_NotStarted);
    EXPECT_TRUE(oxnetwork::GetInterProcessNetwork());
    EXPECT_FALSE(world.record->Has("release statistics"));
    EXPECT_TRUE(world.Start());
  });
}

}  // namespace

}  // namespace oxtest::network_startup_test

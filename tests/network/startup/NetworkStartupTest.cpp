#include "network/startup/NetworkStartup.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Edition.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/ProxyInfo.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/NetworkReachability.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace oxtest::network_startup_test {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using oxnetwork::EOnlineState;

using startworld::InChild;
using startworld::StartWorld;
using startworld::RecordingSessionControl;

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
    // Routed sessions negotiate their encryption.
    EXPECT_TRUE(oxnetwork::CommandHandlerRouting::GetParts().createNegotiation);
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


// A gate that a part waits at until the test opens it; the test can see that
// the part has arrived.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool open = false;
  void Pass() {
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void AwaitArrival() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return arrived; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// A stop during the start waits for the start: the start does not go on to
// start the configuration controller that the stop has destroyed, and the
// stop then tears down what the start made.
TEST(NetworkStartup, StopDuringTheStartWaitsForIt) {
  InChild([] {
    auto gate = std::make_shared<Gate>();
    StartWorld world(L"127.37.8.1", [gate](oxnetwork::NetworkStartParts& parts) {
      parts.initializeClientMID = [gate] { gate->Pass(); };
    });
    world.Set(CK::Always_Online, true);
    oxtest::LogCapture log;
    auto start = std::async(std::launch::async, [&world] { return world.Start(); });
    gate->AwaitArrival();
    auto stop = std::async(std::launch::async, [&world] { world.Stop(); });
    // The stop either waits (and says so) or, unmended, has begun tearing down.
    ASSERT_TRUE(oxtest::Eventually([&] {
      return log.Contains(L"ShutdownWendrake: waiting for the start in progress", 100) ||
             world.record->Has("release start statistics");
    }));
    gate->Open();
    EXPECT_TRUE(start.get());
    stop.get();
    EXPECT_EQ(world.network->Calls(),
              (std::vector<std::string>{"create with secure network", "start", "stop"}));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
    EXPECT_TRUE(world.record->Has("release statistics"));
    EXPECT_FALSE(world.Start());
  });
}

// Two stops at once: the second returns at once, and the teardown runs once.
TEST(NetworkStartup, ASecondStopReturnsAtOnce) {
  InChild([] {
    auto gate = std::make_shared<Gate>();
    auto released = std::make_shared<std::atomic<int>>(0);
    StartWorld world(L"127.37.9.1", [gate, released](oxnetwork::NetworkStartParts& parts) {
      parts.closeAcceptServers = [gate] { gate->Pass(); };
      parts.releaseInstantSupportHandler = [released] { ++*released; };
    });
    world.Set(CK::Always_Online, true);
    ASSERT_TRUE(world.Start());
    auto first = std::async(std::launch::async, [&world] { world.Stop(); });
    gate->AwaitArrival();
    auto second = std::async(std::launch::async, [&world] { world.Stop(); });
    EXPECT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the second stop waits for the first";
    gate->Open();
    first.get();
    second.get();
    EXPECT_EQ(released->load(), 1) << "the teardown ran twice";
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
  });
}

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

// Transitions run one at a time on one thread; while one is busy, flapping
// requests (the watchdog's reachability, the hub's online state) wait without
// a thread of their own and are coalesced.
TEST(NetworkStartup, FlappingTransitionsWaitWithoutAThreadEach) {
  InChild([] {
    auto gate = std::make_shared<Gate>();
    auto threads = std::make_shared<std::set<std::thread::id>>();
    auto threadsMutex = std::make_shared<std::mutex>();
    StartWorld world(L"127.37.10.1", [gate, threads, threadsMutex](oxnetwork::NetworkStartParts& parts) {
      parts.endAllSessions = [gate, threads, threadsMutex](std::int32_t reason) {
        {
          std::lock_guard lock(*threadsMutex);
          threads->insert(std::this_thread::get_id());
        }
        if (reason == 10) gate->Pass();
      };
    });
    world.Set(CK::Always_Online, true);
    ASSERT_TRUE(world.Start());
    oxtest::LogCapture log;
    oxnetwork::Offline(2);  // held in its session end
    gate->AwaitArrival();
    const std::size_t before = ThreadsOfThisProcess();
    for (int i = 0; i < 300; ++i) {
      oxnetwork::StartKeepAlive();
      oxnetwork::Online();
      oxnetwork::StopKeepAlive();
      oxnetwork::Offline(2);
    }
    EXPECT_LE(ThreadsOfThisProcess(), before + 2);
    gate->Open();
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline);
    std::size_t online = 0;
    for (const auto& [level, text] : log.Lines()) online += text == L"Oxbrindle is going online!";
    EXPECT_LE(online, 1u) << "flapping requests were run one by one";
    world.Stop();
    std::lock_guard lock(*threadsMutex);
    EXPECT_EQ(*threads, std::set<std::thread::id>{oxnetwork::GetNetworkTransitionThreadId()});
  });
}

}  // namespace

}  // namespace oxtest::network_startup_test

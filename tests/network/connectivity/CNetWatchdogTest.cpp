#include "network/connectivity/CNetWatchdogIOS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/connectivity/NetWatchdogThread.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformThread.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_net_watchdog_test {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using oxnetwork::CNetWatchdog;
using oxnetwork::CNetWatchdogIOS;

// One ping as the watchdog asked for it: the port and the proxy host ("" direct).
struct PingCall {
  std::uint16_t port;
  std::wstring proxy;
  friend bool operator==(const PingCall&, const PingCall&) = default;
};

void PrintTo(const PingCall& call, std::ostream* os) {
  *os << call.port << "/" << std::string(call.proxy.begin(), call.proxy.end());
}

// Answers each ping at once with the next scripted result (failure when the
// script has run out), and records what was asked.
class RecordingPinger {
 public:
  explicit RecordingPinger(std::deque<bool> results) : m_results(std::move(results)) {}
  oxnetwork::NetWatchdogCollaborators::Pinger Function() {
    return [this](const std::string& host, std::uint16_t port, const std::optional<oxhelper::ProxyOptions>& proxy,
                  oxnetwork::NetWatchdogCollaborators::PingResult result) {
      bool success = false;
      {
        std::lock_guard lock(m_mutex);
        hosts.push_back(host);
        calls.push_back({port, proxy ? proxy->host : L""});
        if (!m_results.empty()) {
          success = m_results.front();
          m_results.pop_front();
        }
      }
      result(success);
    };
  }
  std::vector<PingCall> calls;
  std::vector<std::string> hosts;

 private:
  std::mutex m_mutex;
  std::deque<bool> m_results;
};

struct Outcome {
  int calls = 0;
  bool connected = false;
  std::wstring proxy;
};

class CNetWatchdogTest : public ::testing::Test {
 protected:
  ~CNetWatchdogTest() override {
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
    oxplatform::NetworkReachability::InjectFlags(std::nullopt);
  }

  // Settings, the proxy configuration and a watchdog without its platform threads.
  std::shared_ptr<CNetWatchdogIOS> Make(RecordingPinger& pinger) {
    settings = published.Load();
    oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(settings));
    return std::make_shared<CNetWatchdogIOS>(Collaborators(pinger.Function()));
  }
  oxnetwork::NetWatchdogCollaborators Collaborators(oxnetwork::NetWatchdogCollaborators::Pinger ping = {}) {
    oxnetwork::NetWatchdogCollaborators c;
    c.settings = settings;
    c.ping = std::move(ping);
    c.startKeepAlive = [this] { ++keepAliveStarts; };
    c.stopKeepAlive = [this] { ++keepAliveStops; };
    c.endAllSessions = [this](std::int32_t reason) {
      std::lock_guard lock(m_endedMutex);
      endReasons.push_back(reason);
    };
    return c;
  }
  Outcome Check(CNetWatchdog& watchdog) {
    Outcome outcome;
    watchdog.CheckConnectivity([&](bool connected, const std::optional<oxhelper::ProxyOptions>& proxy) {
      ++outcome.calls;
      outcome.connected = connected;
      outcome.proxy = proxy ? proxy->host : L"";
    });
    return outcome;
  }
  void SetProtocols(std::int32_t allowed, std::int32_t protocol) {
    settings->SetProperty(MK::AllowedConnectionProtocols, allowed, false, oxhelper::ChangedByLogic);
    settings->SetProperty(MK::ConnectionProtocol, protocol, false, oxhelper::ChangedByLogic);
  }
  std::vector<std::int32_t> EndReasons() {
    std::lock_guard lock(m_endedMutex);
    return endReasons;
  }

  oxtest::networksettings::PublishedMachineSettings published;
  std::shared_ptr<oxnetwork::MachineSettings> settings;
  std::atomic<int> keepAliveStarts{0};
  std::atomic<int> keepAliveStops{0};
  std::mutex m_endedMutex;
  std::vector<std::int32_t> endReasons;
};

// The order of the port tests and where it stops, against a direct entry and
// two remembered proxies ("a" and "b") unless a case sets a manual one.
TEST_F(CNetWatchdogTest, PortTestsRunInOrderUntilOneSucceeds) {
  struct Case {
    const char* name;
    std::int32_t allowed;
    std::int32_t protocol;
    std::deque<bool> results;
    std::vector<PingCall> pings;
    bool connected;
    std::wstring proxy;
    std::int32_t protocolAfter;
    bool manual = false;
  } cases[] = {
      {"everything fails",
       15,
       0,
       {},
       {{5938, L""}, {443, L""}, {443, L"a"}, {443, L"b"}, {80, L""}, {80, L"a"}, {80, L"b"}},
       false,
       L"b",
       0},
      {"first success ends the sequence", 15, 0, {false, false, true}, {{5938, L""}, {443, L""}, {443, L"a"}}, true,
       L"a", 4},
      {"tcp success", 15, 0, {true}, {{5938, L""}}, true, L"", 8},
      {"protocol 8: only tcp", 15, 8, {}, {{5938, L""}}, false, L"", 8},
      {"protocol 4: no port 80", 15, 4, {}, {{5938, L""}, {443, L""}, {443, L"a"}, {443, L"b"}}, false, L"b", 4},
      {"without bit 8 port 443 comes first", 7, 0, {true}, {{443, L""}}, true, L"", 4},
      {"port 80 then port 443 through the same proxy", 5, 0, {false, false, false, true, true},
       {{443, L""}, {443, L"a"}, {443, L"b"}, {80, L""}, {443, L""}}, true, L"", 4},
      {"port 80 then a failed port 443", 5, 0, {false, false, false, true, false},
       {{443, L""}, {443, L"a"}, {443, L"b"}, {80, L""}, {443, L""}}, true, L"", 1},
      {"port 80 with bit 2 leaves the protocol", 3, 0, {true}, {{80, L""}}, true, L"", 0},
      {"forced manual proxy goes straight to port 80", 7, 0, {}, {{443, L"m"}, {80, L"m"}}, false, L"m", 0, true},
  };
  for (const Case& c : cases) {
    published = {};
    published.Put(GK::Proxy_Type, std::int32_t{c.manual ? 2 : 0});
    if (c.manual) {
      published.Put(GK::Proxy_IP, std::wstring(L"m:3128"));
    }
    published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"a:3128;;", L"b:3128;;"});
    RecordingPinger pinger(c.results);
    const auto watchdog = Make(pinger);
    settings->SetProperty(MK::AllowedConnectionProtocols, std::int32_t{c.allowed}, false, oxhelper::ChangedByLogic);
    settings->SetProperty(MK::ConnectionProtocol, std::int32_t{c.protocol}, false, oxhelper::ChangedByLogic);
    if (c.manual) settings->SetProperty(CK::ForceManualProxy, true, false, oxhelper::ChangedByLogic);
    const Outcome outcome = Check(*watchdog);
    EXPECT_EQ(pinger.calls, c.pings) << c.name;
    EXPECT_EQ(outcome.calls, 1) << c.name;
    EXPECT_EQ(outcome.connected, c.connected) << c.name;
    EXPECT_EQ(outcome.proxy, c.proxy) << c.name;
    EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), c.protocolAfter) << c.name;
  }
}

TEST_F(CNetWatchdogTest, UsedUpProxyListIsLoggedOnceAndPort80StartsWithTheFirstEntry) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"a:3128;;"});
  RecordingPinger pinger({});
  const auto watchdog = Make(pinger);
  SetProtocols(7, 0);
  oxtest::LogCapture log;
  Check(*watchdog);
  int searchLines443 = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text == L"NetWatchdog: Port 443 proxy search failed! No working setting found.") {
      EXPECT_EQ(level, 300);
      ++searchLines443;
    }
  }
  EXPECT_EQ(searchLines443, 1);
  EXPECT_EQ(pinger.calls,
            (std::vector<PingCall>{{443, L""}, {443, L"a"}, {80, L""}, {80, L"a"}}));
}

// The ping host: the custom server when one is configured.
TEST_F(CNetWatchdogTest, PingsTheCustomServerOrTheBuiltInHost) {
  for (const bool custom : {false, true}) {
    published = {};
    RecordingPinger pinger({true});
    const auto watchdog = Make(pinger);
    SetProtocols(8, 0);
    if (custom) {
      settings->SetProperty(GK::Gatewayname, std::wstring(L"127.0.0.9"), false, oxhelper::ChangedByLogic);
      settings->SetProperty(GK::Uses_CustomServer, true, false, oxhelper::ChangedByLogic);
    }
    Check(*watchdog);
    ASSERT_EQ(pinger.hosts.size(), 1u);
    EXPECT_EQ(pinger.hosts[0], custom ? "127.0.0.9" : "ping.oxbrindle.com");
  }
}

// Two successes log the success once; the first failure after them logs once.
TEST_F(CNetWatchdogTest, ReachabilityChangesAreLoggedOnce) {
  RecordingPinger pinger({true, true, false, false});
  const auto watchdog = Make(pinger);
  SetProtocols(8, 0);
  oxtest::LogCapture log;
  for (int i = 0; i < 4; ++i) Check(*watchdog);
  int successes = 0;
  int failures = 0;
  for (const auto& line : log.Lines()) {
    successes += line.second == L"NetWatchdog: Ping successful! Port: 5938";
    failures += line.second == L"NetWatchdog: Ping failed first time!";
  }
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(watchdog->IsInternetConnected());
}

// Offline: no proxy configuration. A port test cannot start, and a result
// that comes back after going offline still reaches the handler once.
TEST_F(CNetWatchdogTest, OfflineTheHandlerIsStillCalledOnce) {
  oxnetwork::NetWatchdogCollaborators::PingResult pending;
  settings = published.Load();
  SetProtocols(4, 0);
  auto c = Collaborators([&](const std::string&, std::uint16_t, const std::optional<oxhelper::ProxyOptions>&,
                             oxnetwork::NetWatchdogCollaborators::PingResult result) { pending = std::move(result); });
  const auto watchdog = std::make_shared<CNetWatchdogIOS>(c);
  oxtest::LogCapture log;
  Outcome offline = Check(*watchdog);
  EXPECT_EQ(offline.calls, 1);
  EXPECT_FALSE(offline.connected);
  EXPECT_TRUE(log.Contains(L"CNetWatchdog::CheckOutgoingPort80Or443: Oxbrindle is offline", 400));

  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(settings));
  Outcome late = Check(*watchdog);
  ASSERT_TRUE(pending);
  oxnetwork::SetCurrentProxyConfiguration(nullptr);
  pending(true);
  EXPECT_EQ(late.calls, 1);
  EXPECT_FALSE(late.connected);
  EXPECT_TRUE(log.Contains(L"CNetWatchdog::HandleHttpPingResult: Oxbrindle is offline", 400));
}

TEST_F(CNetWatchdogTest, UnexpectedPortEndsTheProgram) {
  settings = published.Load();
  struct Probe : oxnetwork::CNetwatchDogDarwin {
    using CNetwatchDogDarwin::CNetwatchDogDarwin;
    using CNetWatchdog::HandleResult;
  };
  auto c = Collaborators();
  bool terminated = false;
  c.terminate = [&] { terminated = true; };
  const auto watchdog = std::make_shared<Probe>(c);
  oxtest::LogCapture log;
  int handlerCalls = 0;
  watchdog->HandleResult(8080, true, false, [&](bool, const std::optional<oxhelper::ProxyOptions>&) { ++handlerCalls; },
                         std::nullopt);
  EXPECT_TRUE(terminated);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_TRUE(log.Contains(L"CNetWatchdog::HandleResult: unexpected port 8080, terminating program", 400));
}

// The reachability thread: reachable alone connects the LAN and starts the
// keep-alive; reachable with a connection required counts as disconnected.
TEST_F(CNetWatchdogTest, ReachabilityFlagsStartOrStopTheKeepAlive) {
  settings = published.Load();
  oxtest::LogCapture log;
  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
  auto watchdog = std::make_shared<CNetWatchdogIOS>(Collaborators());
  watchdog->Start(watchdog);
  ASSERT_TRUE(oxtest::Eventually([&] { return keepAliveStarts.load() == 1; }));
  EXPECT_TRUE(log.Contains(L"NetWatchdog: LAN is now connected", 100));
  EXPECT_TRUE(settings->GetBool(CK::NetworkAvail));

  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable |
                                               oxplatform::kReachabilityFlagConnectionRequired);
  // The LAN line is the disconnection's last step: the keep-alive stops before it.
  ASSERT_TRUE(oxtest::Eventually([&] { return log.Contains(L"NetWatchdog: LAN is now disconnected", 100); }));
  EXPECT_EQ(keepAliveStops.load(), 1);
  EXPECT_TRUE(log.Contains(L"NetWatchdog: Completely disconnected. Going offline.", 100));
  EXPECT_FALSE(settings->GetBool(CK::NetworkAvail));
  EXPECT_TRUE(EndReasons().empty());
  // The reachability callback holds the watchdog until it returns, a little
  // after its last line. Let go only then: the watchdog goes here, where its
  // stop waits for the watch thread, and not on that thread while the test
  // (or the process) is already ending.
  ASSERT_TRUE(oxtest::Eventually([&] { return watchdog.use_count() == 1; }));
  watchdog.reset();
}

// The watch thread carries its name and goes when the watchdog goes, also
// when the watchdog is released on that thread.
TEST_F(CNetWatchdogTest, WatchThreadIsNamedAndEndsWithTheWatchdog) {
  settings = published.Load();
  std::string threadName;
  std::mutex nameMutex;
  std::shared_ptr<CNetWatchdogIOS> holder;
  // The test's own reference is gone before the watch thread drops the last.
  std::atomic<bool> startReleased{false};
  // The watchdog's expiry is seen as its destruction begins on the watch
  // thread; the collaborators it still calls while it ends reach this test's
  // state, so the test ends only once they are gone, with the watchdog.
  auto collaboratorsGone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<void> sentinel(nullptr, [collaboratorsGone](void*) { *collaboratorsGone = true; });
  auto c = Collaborators();
  c.startKeepAlive = [&, sentinel] {
    oxtest::Eventually([&] { return startReleased.load(); });
    std::lock_guard lock(nameMutex);
    threadName = oxplatform::PlatformThread::currentThreadName();
    holder.reset();  // the last owner goes on the watch thread
  };
  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
  holder = std::make_shared<CNetWatchdogIOS>(std::move(c));
  sentinel.reset();
  std::weak_ptr<CNetWatchdogIOS> weak = holder;
  {
    std::shared_ptr<CNetWatchdogIOS> starter = holder;
    starter->Start(starter);
  }
  startReleased = true;
  ASSERT_TRUE(oxtest::Eventually([&] { return weak.expired() && collaboratorsGone->load(); }));
  std::lock_guard lock(nameMutex);
  EXPECT_EQ(threadName, oxnetwork::NetWatchdogThread::kThreadName);
}

// Suspend ends every session (reason 10) and stops the keep-alive; becoming
// active again starts it; becoming active without a suspend does nothing.
TEST_F(CNetWatchdogTest, SuspendAndResumeFollowTheApplicationNotifications) {
  settings = published.Load();
  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
  auto watchdog = std::make_shared<CNetWatchdogIOS>(Collaborators());
  oxtest::LogCapture log;
  auto& center = oxplatform::NotificationCenter::DefaultCenter();
  watchdog->Start(watchdog);
  ASSERT_TRUE(oxtest::Eventually([&] { return keepAliveStarts.load() == 1; }));
  const int startsBefore = keepAliveStarts.load();
  center.PostNotification("OXApplicationDidBecomeActive");
  EXPECT_EQ(keepAliveStarts.load(), startsBefore);
  center.PostNotification("OXApplicationWillSuspend");
  EXPECT_TRUE(log.Contains(L"NetWatchdog: OnStandby going to sleep", 100));
  EXPECT_EQ(EndReasons(), std::vector<std::int32_t>{10});
  EXPECT_EQ(keepAliveStops.load(), 1);
  center.PostNotification("OXApplicationDidBecomeActive");
  EXPECT_TRUE(log.Contains(L"NetWatchdog: OnStandby woke up", 100));
  EXPECT_EQ(keepAliveStarts.load(), startsBefore + 1);
  center.PostNotification("OXApplicationDidBecomeActive");
  EXPECT_EQ(keepAliveStarts.load(), startsBefore + 1);
}

// The watchdog's last owner may let go while the resume is being handled:
// the follower the watchdog owns goes with it, and nothing of it is touched
// afterwards.
TEST_F(CNetWatchdogTest, ResumeMayReleaseTheWatchdog) {
  settings = published.Load();
  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
  std::shared_ptr<CNetWatchdogIOS> holder;
  std::atomic<bool> releaseOnStart{false};
  auto c = Collaborators();
  c.startKeepAlive = [&] {
    ++keepAliveStarts;
    if (releaseOnStart.load()) holder.reset();
  };
  holder = std::make_shared<CNetWatchdogIOS>(std::move(c));
  std::weak_ptr<CNetWatchdogIOS> weak = holder;
  holder->Start(holder);
  ASSERT_TRUE(oxtest::Eventually([&] { return keepAliveStarts.load() == 1; }));
  auto& center = oxplatform::NotificationCenter::DefaultCenter();
  center.PostNotification("OXApplicationWillSuspend");
  releaseOnStart = true;
  center.PostNotification("OXApplicationDidBecomeActive");
  EXPECT_EQ(keepAliveStarts.load(), 2);
  EXPECT_TRUE(oxtest::Eventually([&] { return weak.expired(); }));
  center.PostNotification("OXApplicationDidBecomeActive");
  EXPECT_EQ(keepAliveStarts.load(), 2) << "the released follower hears nothing more";
}

}  // namespace

}  // namespace oxtest::c_net_watchdog_test

#pragma once
// One network start in a (child) process for the start's tests: recording
// doubles for the parts not built yet, reachability injected, a manual
// clock for every timer, and the settings of a device on a custom server
// (the gateway given). Every scenario runs in a child process of its own
// (InChild): the start's objects are process-wide and its stop is final.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/ProxyInfo.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/startup/NetworkStartup.h"
#include "platform/NetworkReachability.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/support/ManualClock.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define OX_STARTWORLD_LEAK_CHECK 1
#endif
#endif

namespace oxtest::startworld {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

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

// What the start did with the parts not built yet.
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

// A session's control whose every call but the end does nothing: what a
// start or a stop of the network side asks of a session is its end.
class QuietSessionControl : public oxnetwork::ISessionControl {
 public:
  using ISessionControl::ISessionControl;
  void StartIncomingSession(const oxhelper::IBuddy::tSmartAccess&, const oxhelper::CByteArrayWrapper&,
                            std::optional<std::int32_t>) override {}
  void FinishSession() override {}
  void SetTimeout(std::uint32_t) override {}
  void PartnerReconnect(const oxhelper::ParticipantIdentifier&, std::int32_t) override {}
  void UpdateProcessType(std::uint32_t) override {}
  void JoinMeeting(std::int32_t) override {}
};

class RecordingSessionControl final : public QuietSessionControl {
 public:
  RecordingSessionControl(oxnetwork::OXSessionInformation& session, std::shared_ptr<PartsRecord> record)
      : QuietSessionControl(session), m_record(std::move(record)) {}
  void EndSession(std::int32_t reason) override {
    std::lock_guard lock(m_record->mutex);
    m_record->endReasons.push_back(reason);
  }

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
    // The statistics are the product's, recorded.
    parts.createStatistics = [r = record, made = parts.createStatistics] {
      r->Add("statistics");
      if (made) made();
    };
    parts.releaseStatistics = [r = record, released = parts.releaseStatistics] {
      r->Add("release statistics");
      if (released) released();
    };
    parts.setStatisticValue = [r = record, set = parts.setStatisticValue](std::int32_t id,
                                                                          const oxnetwork::StatisticManagerValue& value) {
      {
        std::lock_guard lock(r->mutex);
        r->statistics[id] = value;
      }
      if (set) set(id, value);
    };
    // The instant-support handler is the product's, recorded.
    parts.createInstantSupportHandler = [r = record, made = parts.createInstantSupportHandler] {
      r->Add("instant support");
      if (made) made();
    };
    parts.releaseInstantSupportHandler = [r = record, released = parts.releaseInstantSupportHandler] {
      r->Add("release instant support");
      if (released) released();
    };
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

// The failures recorded so far by the scenario running in this child.
inline const ::testing::TestPartResultArray*& ScenarioFailures() {
  static const ::testing::TestPartResultArray* failures = nullptr;
  return failures;
}
inline bool ScenarioFailed() { return ScenarioFailures() && ScenarioFailures()->size() > 0; }

// Whether this process runs no thread but the caller's.
inline bool OnlyThread() {
  std::error_code error;
  std::size_t threads = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++threads;
  }
  return !error && threads == 1;
}

// The tests this process has begun so far (the running one too).
inline int TestsBegun() {
  int begun = 0;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      if (suite.GetTestInfo(j)->result()->start_timestamp() != 0) ++begun;
    }
  }
  return begun;
}

// Whether every test this process has begun ran its scenarios in children
// and nothing else: then the process holds no state of a start, and a child
// forked from it starts from the state a new process would have.
inline bool OnlyScenariosRanHere() {
  static std::set<std::string> withScenarios;
  const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!current) return false;
  withScenarios.insert(std::string(current->test_suite_name()) + "." + current->name());
  return static_cast<int>(withScenarios.size()) == TestsBegun();
}

// The start's objects are process-wide and its stop is final: every scenario
// runs in a child process of its own, which exits 0 when nothing failed.
// The child is forked from this process where that is safe (no other thread
// that a fork could catch holding a lock, no state of an earlier test), and
// then finds the test deployment's keys loaded: each load validates its key,
// which costs more than most scenarios' own work under the sanitizers.
// Elsewhere it is the test program started anew for the one scenario.
inline void InChild(const std::function<void()>& scenario) {
  // (A program started anew for its scenario is the child already.)
  bool fork = GTEST_FLAG_GET(internal_run_death_test).empty() && OnlyScenariosRanHere() && OnlyThread();
  if (fork) {
    const TestPki& pki = TestPki::Get();
    for (std::size_t i = 0; i < keys::TestMachineKeyCount(); ++i) (void)pki.MachineKey(i);
    // Loading the keys starts no thread; checked again all the same.
    fork = OnlyThread();
  }
  GTEST_FLAG_SET(death_test_style, fork ? "fast" : "threadsafe");
  EXPECT_EXIT(
      {
        // The child's failures, printed where the parent shows them.
        ::testing::TestPartResultArray failures;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          ScenarioFailures() = &failures;
          scenario();
        }
        for (int i = 0; i < failures.size(); ++i) {
          const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?", failure.line_number(),
                       failure.message());
        }
        std::fflush(stderr);
        // The child ends without running the destructors of the
        // process-wide start (its stop is final), so the leak check at exit
        // would never run: what no root still reaches now was leaked.
        int leaked = 0;
#ifdef OX_STARTWORLD_LEAK_CHECK
        leaked = __lsan_do_recoverable_leak_check();
#endif
        std::_Exit(failures.size() == 0 && leaked == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace oxtest::startworld

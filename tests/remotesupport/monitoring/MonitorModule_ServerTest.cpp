// The monitoring module in the device's session, played from the partner's
// side: the negotiation of its features, the records on its stream, the
// re-sends, and the end of its monitoring.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ThreadManageriOS.h"
#include "platform/Clock.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "remotesupport/monitoring/MonitoringObserverManager.h"
#include "tests/remotesupport/monitoring/MonitorModuleWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::monitor_module_server_test {

namespace {

using namespace oxremotesupport;
using boost::posix_time::seconds;
using oxhelper::BCommand;

constexpr std::int32_t kModule = MonitorModule_Server::kModuleType;

std::string Hex(const oxhelper::ByteArrayTuple& bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count && i < bytes.first; ++i) {
    const auto byte = static_cast<unsigned char>(bytes.second.get()[i]);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// One record of the feature in RS 17's text: a one-element array, compact,
// members in key order, a line feed.
bool IsRecordOf(const BCommand& command, std::int32_t feature) {
  const std::string text = command.GetParamStringA(1).second;
  const std::regex record("\\[\\{\"monitor\":" + std::to_string(feature) +
                          ",\"timestamp\":[0-9]+,\"type\":[0-9]+(,\"value\":[^ \\n]+)?\\}\\]\\n");
  return std::regex_match(text, record);
}

class MonitorModuleServerTest : public MonitorModuleWorldTest {
 protected:
  // Made, negotiated (the features requested) and started.
  void Started(const std::vector<std::int32_t>& features) {
    MakeWorld();
    SubscribeModule(kModule);
    ASSERT_TRUE(script_->RequestProvidedFeatures(kModule, features)) << script_->Failure();
    DrainMonitorThread();
    ConfirmModule(kModule);
    Deliver();
  }
};

// RS 20: the provided features in the element-list form, the network's
// name (4003) only below system version 9.0; for another type the module
// answers nothing.
TEST_F(MonitorModuleServerTest, TheModuleOffersItsMeasurementsByTheSystemVersion) {
  const std::vector<std::int32_t> eight{1001, 1002, 2001, 2002, 3001, 4001, 4002, 5001};
  const std::vector<std::int32_t> nine{1001, 1002, 2001, 2002, 3001, 4001, 4002, 4003, 5001};
  for (const auto& [version, expected] : {std::make_pair("9.3.2", eight), std::make_pair("8.4", nine)}) {
    SCOPED_TRACE(version);
    script_.reset();
    world_.reset();
    MakeWorld(version);
    SubscribeModule(kModule);
    EXPECT_EQ(script_->DiscoverProvidedFeatures(kModule), expected) << script_->Failure();
    const std::vector<BCommand> answers = script_->ReceivedOf(21);
    ASSERT_EQ(answers.size(), 1u);
    for (const peers::RsPartnerScript::Record& record : script_->Records()) {
      if (!record.sent && record.command.GetCommandType() == 21) EXPECT_EQ(record.streamType, 14);
    }
    EXPECT_EQ(Hex(answers[0].GetParam(1), 4), "05000000");
    EXPECT_EQ(Hex(answers[0].GetParam(2), 16), "04000000e903000004000000ea030000");
  }

  const std::size_t sent = world_->Sent().size();
  BCommand other = World::RS(20);
  other.AddParamInt(1, 6);
  bool handled = true;
  OnStrand([&] { handled = Monitoring()->ProcessCommand(std::make_shared<BCommand>(other), world_->session); });
  EXPECT_FALSE(handled);
  EXPECT_EQ(world_->Sent().size(), sent);
}

// RS 22 accepts what the module provides; the processor observer is
// attached once. Nothing leaves before the start, which sends the last
// value at once; then a record every 5 s on stream 16.
TEST_F(MonitorModuleServerTest, RequestedMeasurementsAreSentEveryFiveSecondsOnceStarted) {
  MakeWorld();
  SubscribeModule(kModule);
  EXPECT_EQ(script_->RequestProvidedFeatures(kModule, {1001, 2003, 9999}), std::vector<std::int32_t>{1001})
      << script_->Failure();
  const auto manager = MonitoringObserverManager::GetInstance();
  EXPECT_EQ(manager->GetFactory()->GetAttachedFeatures(), std::set<std::int32_t>{MM_CPUUSAGE});
  EXPECT_EQ(manager->GetSubscribers(MM_CPUUSAGE), std::vector<std::int32_t>{World::kSessionId});
  Deliver();
  ASSERT_NE(manager->GetLastValue(MM_CPUUSAGE), nullptr);
  EXPECT_TRUE(SentOf(17).empty());

  ConfirmModule(kModule);
  std::optional<BCommand> record = script_->AwaitMonitorData();
  ASSERT_TRUE(record) << script_->Failure();
  EXPECT_TRUE(IsRecordOf(*record, MM_CPUUSAGE)) << record->GetParamStringA(1).second;

  for (int tick = 0; tick < 2; ++tick) {
    Advance(seconds(5), 1);
    Deliver();
    record = script_->AwaitMonitorData();
    ASSERT_TRUE(record) << script_->Failure();
    EXPECT_TRUE(IsRecordOf(*record, MM_CPUUSAGE)) << record->GetParamStringA(1).second;
  }
  EXPECT_EQ(SentOf(17).size(), 3u);
}

// RS 57 sends the last value of every subscribed feature again, and with
// nothing subscribed nothing (handled all the same).
TEST_F(MonitorModuleServerTest, RS57SendsTheLastValuesAgain) {
  MakeWorld();
  SubscribeModule(kModule);
  ConfirmModule(kModule);
  bool handled = false;
  OnStrand([&] {
    handled = Monitoring()->ProcessCommand(std::make_shared<BCommand>(World::RS(57)), world_->session);
  });
  EXPECT_TRUE(handled);
  EXPECT_TRUE(SentOf(17).empty());

  ASSERT_TRUE(script_->RequestProvidedFeatures(kModule, {MM_CPUUSAGE, MM_RAMUSAGE}));
  Deliver();
  ASSERT_EQ(SentOf(17).size(), 2u);
  ASSERT_TRUE(script_->RequestAllLastMonitorData());
  const std::vector<BCommand> records = SentOf(17);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(IsRecordOf(records[2], MM_CPUUSAGE)) << records[2].GetParamStringA(1).second;
  EXPECT_TRUE(IsRecordOf(records[3], MM_RAMUSAGE)) << records[3].GetParamStringA(1).second;
}

// A value while the module is not started is dropped without a line; one
// for another session is refused with a line; a send the session refuses is
// logged with its error.
TEST_F(MonitorModuleServerTest, ValuesTheModuleCannotSendAreDropped) {
  MakeWorld();
  SubscribeModule(kModule);
  const auto value = std::make_shared<CMonitorDataInt>(7);
  LogCapture log;
  Monitoring()->ProcessMonitorData(MM_CPUFREQ, World::kSessionId, value);
  world_->Drain();
  for (const auto& [level, line] : log.Lines()) EXPECT_EQ(line.find(L"MonitorModule"), std::wstring::npos) << line;

  ConfirmModule(kModule);
  Monitoring()->ProcessMonitorData(MM_CPUFREQ, 99, value);
  EXPECT_EQ(CountLines(log, L"MonitorModule_Server::ProcessMonitorData: no valid remote support session!", 300), 1u);
  Monitoring()->RefuseNextSends({5});
  Monitoring()->ProcessMonitorData(MM_CPUFREQ, World::kSessionId, value);
  EXPECT_EQ(CountLines(log, L"MonitorModule: error occurred while sending command: 17 error:5", 300), 1u);
  world_->Drain();
  EXPECT_TRUE(SentOf(17).empty());
  Monitoring()->ProcessMonitorData(MM_CPUFREQ, World::kSessionId, value);
  world_->Drain();
  ASSERT_EQ(SentOf(17).size(), 1u);
  EXPECT_EQ(SentOf(17)[0].GetParamStringA(1).second.find("\"monitor\":1002,"), 2u);
}

// The partner's end stops the module, which ends its session's monitoring
// only: another session's subscription of the same feature goes on. A
// module that failed keeps its subscriptions until it goes.
TEST_F(MonitorModuleServerTest, TheStopEndsThisSessionsMonitoringOnly) {
  Started({MM_CPUUSAGE, MM_RAMUSAGE});
  const auto manager = MonitoringObserverManager::GetInstance();
  const auto other = RecordedValues::Create();
  manager->Subscribe({MM_CPUUSAGE}, 99,
                     [other](std::int32_t feature, std::int32_t, const std::shared_ptr<IMonitorData>& data) {
                       other->Callback()(feature, data);
                     });
  EXPECT_EQ(manager->GetSubscribers(MM_CPUUSAGE), (std::vector<std::int32_t>{World::kSessionId, 99}));

  PartnerEndsTheSession();
  EXPECT_EQ(manager->GetSubscribers(MM_CPUUSAGE), std::vector<std::int32_t>{99});
  EXPECT_TRUE(manager->GetSubscribers(MM_RAMUSAGE).empty());
  EXPECT_EQ(manager->GetFactory()->GetAttachedFeatures(), std::set<std::int32_t>{MM_CPUUSAGE});
  const std::size_t before = other->Count();
  Advance(seconds(5), 1);
  EXPECT_TRUE(other->WaitFor(before + 1));
  manager->Unsubscribe(MM_CPUUSAGE, 99);
  EXPECT_TRUE(manager->GetFactory()->GetAttachedFeatures().empty());

  // Failed, the module keeps its subscription; its end takes it.
  script_.reset();
  world_.reset();
  Started({MM_RAMUSAGE});
  OnStrand([&] { Monitoring()->setRunState(RunState_Error, world_->session); });
  EXPECT_EQ(manager->GetSubscribers(MM_RAMUSAGE), std::vector<std::int32_t>{World::kSessionId});
  script_.reset();
  world_.reset();
  EXPECT_TRUE(manager->GetSubscribers(MM_RAMUSAGE).empty());
  EXPECT_TRUE(manager->GetFactory()->GetAttachedFeatures().empty());
}

// A wall clock whose next reading on the Monitoring Thread waits until the
// test lets it go (the record's timestamp is read between the module's
// check of its state and its send).
class HeldClock : public oxplatform::IClock {
 public:
  explicit HeldClock(std::shared_ptr<const oxplatform::IClock> inner) : m_inner(std::move(inner)) {}
  uint64_t BootTimeNanoseconds() const override { return m_inner->BootTimeNanoseconds(); }
  int64_t WallTimeMicroseconds() const override {
    {
      std::unique_lock lock(m_mutex);
      if (m_armed && std::this_thread::get_id() == m_heldThread) {
        m_armed = false;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
      }
    }
    return m_inner->WallTimeMicroseconds();
  }
  // The next reading on the thread waits.
  void Arm(std::thread::id thread) {
    std::lock_guard lock(m_mutex);
    m_armed = true;
    m_heldThread = thread;
  }
  void AwaitHeld() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held; });
  }
  void Release() const {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }

 private:
  const std::shared_ptr<const oxplatform::IClock> m_inner;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable bool m_armed = false;
  mutable std::thread::id m_heldThread;
  mutable bool m_held = false;
};

// A stop while a value is on its way on the Monitoring Thread (checked, not
// yet sent): the stop waits for that one, and nothing leaves once it is done.
TEST_F(MonitorModuleServerTest, AStopWhileAValueIsUnderWayWaitsForItAndLetsNothingLeaveAfter) {
  Started({MM_CPUUSAGE});
  const auto module = Monitoring();
  const std::size_t sent = module->SentTypes().size();
  const auto clock = std::make_shared<HeldClock>(oxplatform::GetClock());
  const auto previous = oxplatform::SetClock(clock);
  std::promise<std::thread::id> monitoringThread;
  oxhelper::ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread(
      [&monitoringThread] { monitoringThread.set_value(std::this_thread::get_id()); });
  clock->Arm(monitoringThread.get_future().get());
  const auto processor = CMonitorObserverCPUiOS::GetInstance([](std::int32_t, const std::shared_ptr<IMonitorData>&) {});
  oxhelper::ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread(
      [processor] { processor->ConsumeMonitorData(MM_CPUUSAGE, std::make_shared<CMonitorDataFloat>(0.5f)); });
  clock->AwaitHeld();

  std::size_t sentWhenStopped = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::thread stop([&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    module->setRunState(RunState_Stopped, world_->session);
    sentWhenStopped = module->SentTypes().size();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }
  clock->Release();
  stop.join();
  DrainMonitorThread();
  oxplatform::SetClock(previous);

  EXPECT_EQ(module->GetRunState(), RunState_Stopped);
  EXPECT_EQ(sentWhenStopped, sent + 1);
  processor->ConsumeMonitorData(MM_CPUUSAGE, std::make_shared<CMonitorDataFloat>(0.25f));
  EXPECT_EQ(module->SentTypes().size(), sent + 1);
}

}  // namespace
}  // namespace oxtest::monitor_module_server_test

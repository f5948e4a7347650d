// The observer framework, shown on the processor observer: features start
// and stop the monitor, an observer ends once, and what is queued on the
// Monitoring Thread never reaches an ended observer or its successor.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/OXWorkerThread.h"
#include "core/runtime/ThreadManageriOS.h"
#include "platform/ProcessorTicks.h"
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace oxtest::monitor_observer_test {

namespace {

using oxremotesupport::CMonitorObserverCPUiOS;
using oxremotesupport::MM_CPUFREQ;
using oxremotesupport::MM_CPUUSAGE;

const wchar_t kNotRunning[] = L"Stop Monitor failed. Reason: not Running";
const wchar_t kNotStopped[] = L"Start Monitor failed. Reason: not stopped";

std::size_t CountLines(const LogCapture& log, const std::wstring& text, int level) {
  std::size_t count = 0;
  for (const auto& [lineLevel, line] : log.Lines()) count += lineLevel == level && line.find(text) != std::wstring::npos;
  return count;
}

class MonitorObserverTest : public MonitorTest {
 protected:
  MonitorObserverTest() { oxplatform::OverrideProcessorTicksForTesting(std::vector<oxplatform::ProcessorTicks>{{1, 1, 1, 1}}); }
  ~MonitorObserverTest() override { oxplatform::ClearProcessorTicksOverrideForTesting(); }

  // Holds the Monitoring Thread until Release.
  void HoldMonitorThread() {
    oxhelper::ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread(
        [released = released_.get_future().share()] { released.wait(); });
  }
  void Release() { released_.set_value(); }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  LogCapture log_;
  std::promise<void> released_;
};

// One monitor for the first feature, its timer every 5 s; a feature that is
// not subscribed goes without effect; the last one stops the monitor and
// empties the callback.
TEST_F(MonitorObserverTest, TheFirstFeatureStartsTheMonitorAndTheLastStopsIt) {
  auto observer = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  EXPECT_EQ(CMonitorObserverCPUiOS::GetInstance(RecordedValues::Create()->Callback()), observer);
  observer->AddFeature(MM_CPUUSAGE);
  observer->AddFeature(MM_CPUUSAGE);
  DrainMonitorThread();
  EXPECT_EQ(values_->Features(), std::vector<std::int32_t>{MM_CPUUSAGE});
  EXPECT_EQ(timers_->PendingWaits(), 1u);
  EXPECT_EQ(timers_->RequestedDelays(), std::vector<boost::posix_time::time_duration>{boost::posix_time::seconds(5)});
  observer->RemoveFeature(MM_CPUFREQ);
  Advance(boost::posix_time::seconds(5), 1);
  EXPECT_EQ(values_->Count(), 2u);
  EXPECT_EQ(observer->GetFeatures(), std::set<std::int32_t>{MM_CPUUSAGE});

  observer->RemoveFeature(MM_CPUUSAGE);
  EXPECT_EQ(timers_->PendingWaits(), 0u);
  EXPECT_TRUE(observer->GetFeatures().empty());
  Advance(boost::posix_time::seconds(10), 0);
  observer->ConsumeMonitorData(MM_CPUUSAGE, std::make_shared<oxremotesupport::CMonitorDataFloat>(0.5f));
  EXPECT_EQ(values_->Count(), 2u);
  EXPECT_EQ(CountLines(log_, kNotRunning, 400) + CountLines(log_, kNotStopped, 400), 0u);
}

// Removing from an empty set stops a monitor that never ran: the level-400
// line, and the instance is ended all the same.
TEST_F(MonitorObserverTest, RemovingAFeatureFromAFreshInstanceEndsIt) {
  auto fresh = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  std::weak_ptr<CMonitorObserverCPUiOS> ended = fresh;
  fresh->RemoveFeature(MM_CPUUSAGE);
  EXPECT_EQ(CountLines(log_, kNotRunning, 400), 1u);
  auto next = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  EXPECT_NE(next, fresh);
  fresh.reset();
  DrainMonitorThread();
  EXPECT_TRUE(ended.expired());
  EXPECT_EQ(CMonitorObserverCPUiOS::GetInstance(values_->Callback()), next);
  CMonitorObserverCPUiOS::DestroyInstance();
}

// A tick queued on the Monitoring Thread before the last feature went finds
// the monitor stopped; the deletion posted behind it drops the ended
// instance, not the one GetInstance made meanwhile.
TEST_F(MonitorObserverTest, ATickQueuedWhenTheLastFeatureGoesYieldsNothing) {
  auto observer = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  observer->AddFeature(MM_CPUUSAGE);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 1u);
  std::weak_ptr<CMonitorObserverCPUiOS> ended = observer;

  HoldMonitorThread();
  timers_->Advance(boost::posix_time::seconds(5));
  // The timer is armed again once its tick is queued behind the hold.
  ASSERT_TRUE(Eventually([&] { return timers_->PendingWaits() == 1; }));
  observer->RemoveFeature(MM_CPUUSAGE);
  observer.reset();
  const auto others = RecordedValues::Create();
  auto successor = CMonitorObserverCPUiOS::GetInstance(others->Callback());
  Release();
  DrainMonitorThread();

  EXPECT_EQ(values_->Count(), 1u);
  EXPECT_TRUE(ended.expired());
  EXPECT_EQ(CMonitorObserverCPUiOS::GetInstance(values_->Callback()), successor);
  successor->AddFeature(MM_CPUUSAGE);
  DrainMonitorThread();
  EXPECT_EQ(others->Count(), 1u);
  successor->RemoveFeature(MM_CPUUSAGE);
}

// As the factory's destruction does for 1001 and 1002: the second reset of
// the same instance only logs; it ends nothing, not even a successor.
TEST_F(MonitorObserverTest, AnInstanceResetTwiceEndsOnce) {
  auto observer = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  observer->AddFeature(MM_CPUUSAGE);
  observer->AddFeature(MM_CPUFREQ);
  std::weak_ptr<CMonitorObserverCPUiOS> ended = observer;
  observer->Reset();
  auto successor = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
  observer->Reset();
  observer.reset();
  DrainMonitorThread();
  EXPECT_TRUE(ended.expired());
  EXPECT_EQ(CountLines(log_, kNotRunning, 400), 1u);
  EXPECT_EQ(CMonitorObserverCPUiOS::GetInstance(values_->Callback()), successor);
  CMonitorObserverCPUiOS::DestroyInstance();
}

}  // namespace

}  // namespace oxtest::monitor_observer_test

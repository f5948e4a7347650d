// The observer factories (which features the device measures, which
// observer serves each, attaching and detaching) and the observer managers
// (subscribers per feature, last values, fan-out), the managers over a
// factory of test observers whose values the test hands in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/DeviceProfile.h"
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryLoadiOS.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryStateiOS.h"
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"
#include "remotesupport/monitoring/CMonitorObserverDiskSpaceiOS.h"
#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"
#include "remotesupport/monitoring/CMonitorObserverFactoryiOS.h"
#include "remotesupport/monitoring/CMonitorObserverRamiOS.h"
#include "remotesupport/monitoring/CMonitorObserverWLaniOS.h"
#include "remotesupport/monitoring/CObserverProcesslist.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "remotesupport/monitoring/MonitoringObserverManager.h"
#include "remotesupport/monitoring/ObserverManager.h"
#include "remotesupport/monitoring/ProcessListObserverFactory_iOS.h"
#include "remotesupport/monitoring/ProcessListObserverManager.h"
#include "remotesupport/monitoring/WeakSingleInstance.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace oxtest::observer_manager_test {

namespace {

using namespace oxremotesupport;
using Group = ProvidedFeatures::ModuleMonitoring;
using Data = std::shared_ptr<IMonitorData>;

// An observer whose values the test hands in (ConsumeMonitorData); it
// counts its starts and stops, and may publish a value as it starts.
class TestObserver : public IMonitorObserver<Group> {
 public:
  void StartObserving() override {
    ++starts;
    if (publishOnStart) ConsumeMonitorData(publishOnStart->first, publishOnStart->second);
  }
  void StopObserving() override { ++stops; }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::optional<std::pair<std::int32_t, Data>> publishOnStart;
};

// Supports 1001, 1002 and 2001: the first two served by one observer, the
// third by another; 2003 is not supported but served; nothing else is.
class TestFactory : public MonitorObserverFactory<Group> {
 public:
  TestFactory() : MonitorObserverFactory({MM_CPUUSAGE, MM_CPUFREQ, MM_BATTERYLOAD}) {}

  std::shared_ptr<Observer> CreateObserver(std::int32_t feature, Callback callback) override {
    std::shared_ptr<TestObserver> observer;
    if (feature == MM_CPUUSAGE || feature == MM_CPUFREQ) observer = processor;
    if (feature == MM_BATTERYLOAD) observer = battery;
    if (feature == 2003) observer = temperature;
    if (!observer) return nullptr;
    ++made;
    lastCallback = callback;
    observer->SetCallback(std::move(callback));
    return observer;
  }

  const std::shared_ptr<TestObserver> processor = std::make_shared<TestObserver>();
  const std::shared_ptr<TestObserver> battery = std::make_shared<TestObserver>();
  std::shared_ptr<TestObserver> temperature;
  std::atomic<int> made{0};
  // The callback the factory was last asked to install.
  Callback lastCallback;
};

Data Value(std::int32_t value) { return std::make_shared<CMonitorDataInt>(value); }
std::int32_t ValueOf(const Data& data) { return dynamic_cast<const CMonitorDataInt&>(*data).GetValues().at(0); }

// What subscriber callbacks received: (subscriber, feature, value), in order.
class Deliveries {
 public:
  using Entry = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

  ObserverManager<Group>::SubscriberCallback For(std::int32_t expectedSubscriber) {
    return [this, expectedSubscriber](std::int32_t feature, std::int32_t subscriber, const Data& data) {
      EXPECT_EQ(subscriber, expectedSubscriber);
      std::lock_guard lock(mutex_);
      entries_.emplace_back(subscriber, feature, ValueOf(data));
    };
  }
  std::vector<Entry> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

class ObserverManagerTest : public ::testing::Test {
 protected:
  const std::shared_ptr<TestFactory> factory_ = std::make_shared<TestFactory>();
  const std::shared_ptr<ObserverManager<Group>> manager_ = std::make_shared<ObserverManager<Group>>(factory_);
  Deliveries deliveries_;
};

// ---- the factory ----------------------------------------------------------------------------------------

// A feature is attached once; two features of one observer start it once,
// and it stops only when the last of them is detached. A feature that no
// observer serves is not attached.
TEST_F(ObserverManagerTest, TheFactoryAttachesAFeatureOnceAndStopsAnObserverWithItsLastFeature) {
  const auto callback = [](std::int32_t, const Data&) {};
  factory_->AttachFeature(MM_CPUUSAGE, callback);
  factory_->AttachFeature(MM_CPUUSAGE, callback);
  factory_->AttachFeature(MM_CPUFREQ, callback);
  factory_->AttachFeature(9999, callback);
  EXPECT_EQ(factory_->GetAttachedFeatures(), (std::set<std::int32_t>{MM_CPUUSAGE, MM_CPUFREQ}));
  EXPECT_EQ(factory_->processor->starts, 1);
  EXPECT_EQ(factory_->processor->GetFeatures(), (std::set<std::int32_t>{MM_CPUUSAGE, MM_CPUFREQ}));

  factory_->DetachFeature(MM_CPUUSAGE);
  factory_->DetachFeature(9999);
  EXPECT_EQ(factory_->processor->stops, 0);
  factory_->DetachFeature(MM_CPUFREQ);
  factory_->DetachFeature(MM_CPUFREQ);
  EXPECT_EQ(factory_->processor->stops, 1);
  EXPECT_TRUE(factory_->GetAttachedFeatures().empty());
}

// The factory's end resets the observer of each entry: an observer entered
// under two features twice.
TEST_F(ObserverManagerTest, TheFactorysEndResetsTheObserverOfEachEntry) {
  auto factory = std::make_unique<TestFactory>();
  const auto processor = factory->processor;
  const auto battery = factory->battery;
  for (const std::int32_t feature : {MM_CPUUSAGE, MM_CPUFREQ, MM_BATTERYLOAD}) {
    factory->AttachFeature(feature, [](std::int32_t, const Data&) {});
  }
  factory.reset();
  EXPECT_EQ(processor->stops, 2);
  EXPECT_EQ(battery->stops, 1);
  EXPECT_TRUE(processor->GetFeatures().empty());
}

// ---- the manager ----------------------------------------------------------------------------------------

// Two sessions on one feature: attached once, each value to both (the lower
// ID first); the first to leave leaves the monitoring on, the last detaches
// the feature and drops its last value.
TEST_F(ObserverManagerTest, TwoSubscribersShareAFeatureUntilTheLastLeaves) {
  manager_->Subscribe({MM_CPUUSAGE}, 9, deliveries_.For(9));
  manager_->Subscribe({MM_CPUUSAGE}, 7, deliveries_.For(7));
  EXPECT_EQ(factory_->made, 1);
  EXPECT_EQ(factory_->processor->starts, 1);
  EXPECT_EQ(manager_->GetSubscribers(MM_CPUUSAGE), (std::vector<std::int32_t>{7, 9}));

  factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(40));
  using Entry = Deliveries::Entry;
  EXPECT_EQ(deliveries_.Take(), (std::vector<Entry>{{7, MM_CPUUSAGE, 40}, {9, MM_CPUUSAGE, 40}}));

  manager_->Unsubscribe(MM_CPUUSAGE, 7);
  EXPECT_EQ(factory_->processor->stops, 0);
  ASSERT_NE(manager_->GetLastValue(MM_CPUUSAGE), nullptr);
  factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(41));
  EXPECT_EQ(deliveries_.Take(), (std::vector<Entry>{{9, MM_CPUUSAGE, 41}}));

  manager_->Unsubscribe(MM_CPUUSAGE, 9);
  EXPECT_EQ(factory_->processor->stops, 1);
  EXPECT_FALSE(factory_->IsAttached(MM_CPUUSAGE));
  EXPECT_EQ(manager_->GetLastValue(MM_CPUUSAGE), nullptr);
}

// One subscription of two features of one observer starts it once; a second
// Subscribe of the same subscriber keeps its first callback.
TEST_F(ObserverManagerTest, ASubscriberKeepsItsFirstCallback) {
  Deliveries other;
  manager_->Subscribe({MM_CPUUSAGE, MM_CPUFREQ}, 7, deliveries_.For(7));
  manager_->Subscribe({MM_CPUUSAGE}, 7, other.For(7));
  EXPECT_EQ(factory_->processor->starts, 1);
  factory_->processor->ConsumeMonitorData(MM_CPUFREQ, Value(1800));
  factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(3));
  EXPECT_EQ(deliveries_.Take(), (std::vector<Deliveries::Entry>{{7, MM_CPUFREQ, 1800}, {7, MM_CPUUSAGE, 3}}));
  EXPECT_TRUE(other.Take().empty());
}

// SendLastData hands a subscriber the last value of each feature named, in
// the order named: nothing for a feature without a value, one it is not
// subscribed to, or one no observer serves (which still has its subscriber).
TEST_F(ObserverManagerTest, SendLastDataHandsTheSubscribersLastValues) {
  manager_->Subscribe({MM_CPUUSAGE, MM_CPUFREQ, MM_BATTERYLOAD, MM_RAMUSAGE}, 7, deliveries_.For(7));
  manager_->Subscribe({MM_BATTERYLOAD}, 9, deliveries_.For(9));
  EXPECT_EQ(manager_->GetSubscribers(MM_RAMUSAGE), std::vector<std::int32_t>{7});
  EXPECT_FALSE(factory_->IsAttached(MM_RAMUSAGE));
  factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(1));
  factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(2));
  factory_->battery->ConsumeMonitorData(MM_BATTERYLOAD, Value(80));
  deliveries_.Take();

  manager_->SendLastData(7, {MM_BATTERYLOAD, MM_RAMUSAGE, MM_CPUFREQ, MM_CPUUSAGE, 4711});
  EXPECT_EQ(deliveries_.Take(), (std::vector<Deliveries::Entry>{{7, MM_BATTERYLOAD, 80}, {7, MM_CPUUSAGE, 2}}));
  manager_->SendLastData(9, {MM_CPUUSAGE});
  manager_->SendLastData(8, {MM_BATTERYLOAD});
  EXPECT_TRUE(deliveries_.Take().empty());
}

// UnsubscribeAll, and the manager's end, detach every feature of every
// subscriber and drop every last value.
TEST_F(ObserverManagerTest, UnsubscribeAllAndTheManagersEndDetachEverything) {
  manager_->Subscribe({MM_CPUUSAGE, MM_BATTERYLOAD}, 7, deliveries_.For(7));
  manager_->Subscribe({MM_CPUUSAGE}, 9, deliveries_.For(9));
  factory_->battery->ConsumeMonitorData(MM_BATTERYLOAD, Value(80));
  manager_->UnsubscribeAll();
  EXPECT_TRUE(factory_->GetAttachedFeatures().empty());
  EXPECT_EQ(factory_->processor->stops, 1);
  EXPECT_EQ(factory_->battery->stops, 1);
  EXPECT_EQ(manager_->GetLastValue(MM_BATTERYLOAD), nullptr);
  EXPECT_TRUE(manager_->GetSubscribers(MM_CPUUSAGE).empty());

  auto manager = std::make_shared<ObserverManager<Group>>(factory_);
  manager->Subscribe({MM_CPUFREQ}, 7, deliveries_.For(7));
  EXPECT_TRUE(factory_->IsAttached(MM_CPUFREQ));
  manager.reset();
  EXPECT_FALSE(factory_->IsAttached(MM_CPUFREQ));
  EXPECT_EQ(factory_->processor->stops, 2);
}

// A value that arrives after the feature's last subscriber left (an
// observer's delivery under way) is not kept: a later subscriber's
// SendLastData never hands out a value of the time before it.
TEST_F(ObserverManagerTest, AValueOfAFeatureWithoutSubscribersIsNotKept) {
  manager_->Subscribe({MM_CPUUSAGE}, 7, deliveries_.For(7));
  manager_->Unsubscribe(MM_CPUUSAGE, 7);
  manager_->OnMonitorData(MM_CPUUSAGE, Value(5));
  EXPECT_EQ(manager_->GetLastValue(MM_CPUUSAGE), nullptr);
  manager_->Subscribe({MM_CPUUSAGE}, 9, deliveries_.For(9));
  manager_->SendLastData(9, {MM_CPUUSAGE});
  EXPECT_TRUE(deliveries_.Take().empty());
  manager_->Unsubscribe(MM_CPUUSAGE, 9);
}

// Runs `work` on a thread of its own; false when it did not end (a
// deadlock) within a generous bound.
template <typename Work>
bool EndsOnItsOwn(Work work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done]() mutable {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// No subscriber callback runs under the manager's locks, so that it may
// call the manager again: from a value as it comes, and from the value an
// observer publishes at once as Subscribe attaches its feature (handed on
// once Subscribe let go of its lock).
TEST_F(ObserverManagerTest, ASubscriberMayCallTheManagerFromItsCallback) {
  std::vector<std::int32_t> seen;
  const auto unsubscribing = [this, &seen](std::int32_t feature, std::int32_t subscriber, const Data& data) {
    seen.push_back(ValueOf(data));
    manager_->Unsubscribe(feature, subscriber);
    manager_->Subscribe({MM_CPUFREQ}, subscriber, deliveries_.For(subscriber));
  };
  factory_->battery->publishOnStart = std::make_pair(MM_BATTERYLOAD, Value(60));
  ASSERT_TRUE(EndsOnItsOwn([&] {
    manager_->Subscribe({MM_BATTERYLOAD}, 7, unsubscribing);
    EXPECT_EQ(seen, std::vector<std::int32_t>{60});
    manager_->Subscribe({MM_CPUUSAGE}, 9, unsubscribing);
    factory_->processor->ConsumeMonitorData(MM_CPUUSAGE, Value(33));
  }));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{60, 33}));
  EXPECT_FALSE(factory_->IsAttached(MM_BATTERYLOAD));
  EXPECT_FALSE(factory_->IsAttached(MM_CPUUSAGE));
  EXPECT_EQ(manager_->GetSubscribers(MM_CPUFREQ), (std::vector<std::int32_t>{7, 9}));
}

// The observers hold the manager weakly: a value under way (its copy of the
// observer's callback taken) when the manager ends goes nowhere.
TEST_F(ObserverManagerTest, AValueUnderWayWhenTheManagerEndsGoesNowhere) {
  auto manager = std::make_shared<ObserverManager<Group>>(factory_);
  manager->Subscribe({MM_CPUUSAGE}, 7, deliveries_.For(7));
  const IMonitorObserver<Group>::Callback underWay = factory_->lastCallback;
  ASSERT_TRUE(underWay);
  manager.reset();
  underWay(MM_CPUUSAGE, Value(1));
  EXPECT_TRUE(deliveries_.Take().empty());
}

// ---- the device's factories -----------------------------------------------------------------------------

// Eight features from system version 9.0 on; below it also the network's
// name (4003).
TEST(MonitorObserverFactoryiOSTest, TheSupportedFeaturesFollowTheSystemVersion) {
  const std::set<std::int32_t> eight{1001, 1002, 2001, 2002, 3001, 4001, 4002, 5001};
  std::set<std::int32_t> nine = eight;
  nine.insert(4003);
  const std::pair<const char*, std::set<std::int32_t>> cases[] = {
      {"9.3.2", eight}, {"9.0", eight}, {"10", eight}, {"17.2", eight}, {"8.4", nine}, {"8.4.1", nine}, {"7", nine}};
  for (const auto& [version, expected] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(CMonitorObserverFactoryiOS::SupportedFeaturesFor(version), expected);
  }
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  profile.systemVersion = "8.4";
  oxplatform::SetDeviceProfile(profile);
  EXPECT_EQ(CMonitorObserverFactoryiOS().GetSupportedFeatures(), nine);
  oxplatform::ResetDeviceProfile();
  EXPECT_EQ(CMonitorObserverFactoryiOS().GetSupportedFeatures(), eight);
}

// Each feature's observer is its class's one instance; the Wi-Fi observer
// also serves the MAC address, which is not supported; the other keys get
// none. The process list's factory gives the list's observer for any key.
TEST(MonitorObserverFactoryiOSTest, EachFeatureIsServedByItsObserversInstance) {
  CMonitorObserverFactoryiOS factory;
  const auto none = [](std::int32_t, const Data&) {};
  using Observer = std::shared_ptr<IMonitorObserver<Group>>;
  const auto processor = factory.CreateObserver(MM_CPUUSAGE, none);
  EXPECT_EQ(processor, Observer(CMonitorObserverCPUiOS::GetInstance(none)));
  EXPECT_EQ(factory.CreateObserver(MM_CPUFREQ, none), processor);
  EXPECT_EQ(factory.CreateObserver(MM_BATTERYLOAD, none), Observer(CMonitorObserverBatteryLoadiOS::GetInstance(none)));
  EXPECT_EQ(factory.CreateObserver(MM_BATTERYSTATE, none),
            Observer(CMonitorObserverBatteryStateiOS::GetInstance(none)));
  EXPECT_EQ(factory.CreateObserver(MM_RAMUSAGE, none), Observer(CMonitorObserverRamiOS::GetInstance(none)));
  const auto wifi = Observer(CMonitorObserverWLaniOS::GetInstance(none));
  for (const std::int32_t feature : {4001, 4002, 4003, 4004}) EXPECT_EQ(factory.CreateObserver(feature, none), wifi);
  EXPECT_EQ(factory.CreateObserver(MM_INTERNALCAPACITYUSED, none),
            Observer(CMonitorObserverDiskSpaceiOS::GetInstance(none)));
  for (const std::int32_t feature : {2003, 5002, 5003, 6001, 0, -1, 1003}) {
    EXPECT_EQ(factory.CreateObserver(feature, none), nullptr) << feature;
  }
  EXPECT_FALSE(factory.GetSupportedFeatures().count(4004));

  ProcessListObserverFactory_iOS processes;
  EXPECT_EQ(processes.GetSupportedFeatures(), (std::set<std::int32_t>{1, 2, 6, 7}));
  const auto list = processes.CreateObserver(kProcessListFeature, [](std::int32_t, const Data&) {});
  EXPECT_EQ(list, processes.CreateObserver(42, [](std::int32_t, const Data&) {}));
  EXPECT_EQ(list, std::shared_ptr<IMonitorObserver<ProvidedFeatures::ModuleProcesses>>(
                      CObserverProcesslist::GetInstance([](std::int32_t, const Data&) {})));

  // Never started: dropped again.
  CMonitorObserverCPUiOS::DestroyInstance();
  CMonitorObserverBatteryLoadiOS::DestroyInstance();
  CMonitorObserverBatteryStateiOS::DestroyInstance();
  CMonitorObserverRamiOS::DestroyInstance();
  CMonitorObserverWLaniOS::DestroyInstance();
  CMonitorObserverDiskSpaceiOS::DestroyInstance();
  CObserverProcesslist::DestroyInstance();
}

class DeviceFactoryTest : public MonitorTest {};

// The processor observer, attached under 1001 and 1002, is reset twice by
// the factory's end: the second time it is ended already and its monitor
// is not running, which is only logged.
TEST_F(DeviceFactoryTest, TheFactorysEndMeetsTheProcessorObserverEndedOnce) {
  auto factory = std::make_unique<CMonitorObserverFactoryiOS>();
  const auto values = RecordedValues::Create();
  factory->AttachFeature(MM_CPUUSAGE, values->Callback());
  factory->AttachFeature(MM_CPUFREQ, values->Callback());
  const auto processor = CMonitorObserverCPUiOS::GetInstance(values->Callback());
  LogCapture log;
  factory.reset();
  std::size_t notRunning = 0;
  for (const auto& [level, line] : log.Lines()) notRunning += level == 400 && line == L"Stop Monitor failed. Reason: not Running";
  EXPECT_EQ(notRunning, 1u);
  EXPECT_TRUE(processor->GetFeatures().empty());
  // The ended instance is not handed out again.
  EXPECT_NE(CMonitorObserverCPUiOS::GetInstance(values->Callback()), processor);
  CMonitorObserverCPUiOS::DestroyInstance();
}

// ---- the process's instances ----------------------------------------------------------------------------

// The factories are the process's, the same every time; the managers live
// while somebody holds them, and first calls from several threads make one.
TEST(ObserverManagerInstanceTest, TheManagersLiveWhileHeldAndAreMadeOnce) {
  auto& factories = CMonitorObserverFactoryManager::GetInstance();
  EXPECT_EQ(&factories, &CMonitorObserverFactoryManager::GetInstance());
  EXPECT_EQ(factories.GetMonitoringFactory(), factories.GetMonitoringFactory());
  EXPECT_EQ(factories.GetProcessListFactory(), factories.GetProcessListFactory());

  std::shared_ptr<MonitoringObserverManager> monitoring = MonitoringObserverManager::GetInstance();
  EXPECT_EQ(monitoring, MonitoringObserverManager::GetInstance());
  EXPECT_EQ(monitoring->GetFactory(), factories.GetMonitoringFactory());
  const std::weak_ptr<MonitoringObserverManager> first = monitoring;
  monitoring.reset();
  EXPECT_TRUE(first.expired());

  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<ProcessListObserverManager>> made(kThreads);
  {
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock lock(mutex);
          go.wait(lock, [&] { return started; });
        }
        made[i] = ProcessListObserverManager::GetInstance();
      });
    }
    {
      std::lock_guard lock(mutex);
      started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
  for (const auto& manager : made) EXPECT_EQ(manager, made[0]);
  EXPECT_EQ(made[0]->GetFactory(), factories.GetProcessListFactory());
}

// An instance whose last holder let go is being destroyed while its weak
// reference already reads empty: the next Get waits for that end before it
// makes a new one.
TEST(ObserverManagerInstanceTest, ANewInstanceIsMadeOnlyOnceThePreviousIsGone) {
  struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    bool destroying = false;
    bool release = false;
    bool destroyed = false;
  };
  static Events* events = nullptr;
  Events local;
  events = &local;
  struct Slow {
    ~Slow() {
      std::unique_lock lock(events->mutex);
      events->destroying = true;
      events->changed.notify_all();
      events->changed.wait(lock, [] { return events->release; });
      events->destroyed = true;
    }
  };
  WeakSingleInstance<Slow> instances;
  std::shared_ptr<Slow> held = instances.Get([] { return new Slow; });
  std::thread letGo([&held] { held.reset(); });
  {
    std::unique_lock lock(local.mutex);
    local.changed.wait(lock, [&] { return local.destroying; });
  }
  std::atomic<bool> destroyedWhenMade{false};
  std::promise<void> asking;
  std::thread next([&] {
    asking.set_value();
    const std::shared_ptr<Slow> fresh = instances.Get([] { return new Slow; });
    std::lock_guard lock(local.mutex);
    destroyedWhenMade = local.destroyed;
  });
  asking.get_future().wait();
  {
    std::lock_guard lock(local.mutex);
    local.release = true;
  }
  local.changed.notify_all();
  next.join();
  letGo.join();
  EXPECT_TRUE(destroyedWhenMade);
}

}  // namespace
}  // namespace oxtest::observer_manager_test

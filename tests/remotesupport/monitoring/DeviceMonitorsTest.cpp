// The processor, memory, battery and wireless-network monitors, each on the
// platform's figures as a test sets them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/NetworkUtilities.h"
#include "core/settings/MachineIdentifiers.h"
#include "platform/AppHome.h"
#include "platform/Battery.h"
#include "platform/DeviceProfile.h"
#include "platform/HostStatistics.h"
#include "platform/NetworkReachability.h"
#include "platform/ProcessorClock.h"
#include "platform/ProcessorTicks.h"
#include "platform/Sysctl.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryLoadiOS.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryStateiOS.h"
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"
#include "remotesupport/monitoring/CMonitorObserverRamiOS.h"
#include "remotesupport/monitoring/CMonitorObserverWLaniOS.h"
#include "remotesupport/monitoring/IEventMonitor.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"

namespace oxtest::device_monitors_test {

namespace {

using namespace oxremotesupport;
using oxplatform::Battery;
using oxplatform::BatteryState;
using oxplatform::ProcessorTicks;
using boost::posix_time::seconds;

// Gives the value's bytes in host order, as the sysctl overrides take them. Callers name T because
// it sets the length: 4 bytes for hw.ncpu, 8 for hw.memsize.
template <typename T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// ---- processor ------------------------------------------------------------------------------------------

class ProcessorMonitorTest : public MonitorTest {
 protected:
  ProcessorMonitorTest() {
    oxplatform::OverrideSysctlForTesting("hw.ncpu", Raw<std::int32_t>(2));
    oxplatform::OverrideProcessorClockDirectoryForTesting(clockDirectory_);
    Ticks({{100, 100, 100, 100}, {50, 50, 50, 50}});
  }
  ~ProcessorMonitorTest() override {
    // Ends the observer while the overrides still stand, so that no later tick samples the
    // machine's own counters into values_.
    observer_->Reset();
    oxplatform::ClearSysctlOverridesForTesting();
    oxplatform::OverrideProcessorClockDirectoryForTesting({});
    oxplatform::ClearProcessorTicksOverrideForTesting();
  }

  void Ticks(std::vector<ProcessorTicks> ticks) { oxplatform::OverrideProcessorTicksForTesting(std::move(ticks)); }
  void RatedClock(const std::string& kilohertz) { std::ofstream(clockDirectory_ / "cpuinfo_max_freq") << kilohertz; }

  // The lambda runs at construction, so the directory exists before RatedClock writes into it; an
  // ofstream does not create directories.
  const std::filesystem::path clockDirectory_ = [] {
    auto path = oxplatform::AppHome::Root() / "cpufreq";
    std::filesystem::create_directories(path);
    return path;
  }();
  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  // Declared after values_, because its initializer calls values_->Callback() and members are
  // built in declaration order.
  const std::shared_ptr<CMonitorObserverCPUiOS> observer_ = CMonitorObserverCPUiOS::GetInstance(values_->Callback());
};

// Each processor's load over the last 5 s, in processor order; a processor
// without new ticks, or whose counters went back, is idle; never more
// processors than both the count and the counters give.
TEST_F(ProcessorMonitorTest, EachProcessorsLoadOverTheInterval) {
  // The first value comes from the monitor thread, so the drain has to precede the count. The
  // ticks read here are the base for the next interval.
  observer_->AddFeature(MM_CPUUSAGE);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 1u);

  // Processor 0 moved by 10, 5, 80 and 5, which is 100 ticks. The third counter is the idle one,
  // so the load is (100 - 80) / 100 = 0.2. Processor 1 did not move, and its 0 ticks must give
  // 0.0, not a division by zero.
  Ticks({{110, 105, 180, 105}, {50, 50, 50, 50}});
  Advance(seconds(5), 1);
  ASSERT_EQ(values_->Count(), 2u);
  EXPECT_EQ(values_->Values()[1].second->GetType(), 10);
  EXPECT_EQ(values_->Elements<CMonitorDataFloat>(1), (std::vector<float>{0.2f, 0.0f}));

  // Processor 0 falls back to zeros, which become its new base. Processor 1 gains 10 busy and 10
  // idle ticks, so its load is 10 / 20 = 0.5.
  Ticks({{0, 0, 0, 0}, {60, 50, 60, 50}});
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Elements<CMonitorDataFloat>(2), (std::vector<float>{0.0f, 0.5f}));

  // Four processors are claimed but one set of counters is given, so one element comes out. From
  // the zeros before, 1 busy tick of 2 gives 0.5. A single element has type code 9 instead of the
  // 10 seen for two.
  oxplatform::OverrideSysctlForTesting("hw.ncpu", Raw<std::int32_t>(4));
  Ticks({{1, 0, 1, 0}});
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Elements<CMonitorDataFloat>(3), (std::vector<float>{0.5f}));
  EXPECT_EQ(values_->Values()[3].second->GetType(), 9);

  // Unreadable counters: a value without elements.
  oxplatform::OverrideProcessorTicksForTesting(std::nullopt);
  Advance(seconds(5), 1);
  EXPECT_TRUE(values_->Elements<CMonitorDataFloat>(4).empty());
  EXPECT_EQ(values_->Features(), std::vector<std::int32_t>(5, MM_CPUUSAGE));
}

// The clock in MHz once, and again only when it changes; a clock past
// 2,147 MHz comes out whole; no clock is 0.
TEST_F(ProcessorMonitorTest, TheClockIsPublishedWhenItChanges) {
  // The file holds kilohertz: 3,500,000 / 1,000 = 3500 MHz. In hertz the same clock would not fit
  // a signed 32-bit integer, whose top is 2,147,483,647.
  RatedClock("3500000\n");
  observer_->AddFeature(MM_CPUUSAGE);
  DrainMonitorThread();
  // Subscribed on a running observer: the next tick publishes it.
  observer_->AddFeature(MM_CPUFREQ);
  // The first tick publishes the load and then the clock, at indexes 1 and 2. The second finds the
  // clock still at 3500 and publishes the load alone.
  Advance(seconds(5), 1);
  Advance(seconds(5), 1);
  const auto features = values_->Features();
  ASSERT_EQ(features, (std::vector<std::int32_t>{MM_CPUUSAGE, MM_CPUUSAGE, MM_CPUFREQ, MM_CPUUSAGE}));
  EXPECT_EQ(values_->Values()[2].second->GetType(), 5);
  EXPECT_EQ(values_->Elements<CMonitorDataInt>(2), std::vector<std::int32_t>{3500});

  // With the load unsubscribed, the next tick can add only the clock. Deleting the file takes it
  // from 3500 to 0, which counts as a change.
  observer_->RemoveFeature(MM_CPUUSAGE);
  std::filesystem::remove(clockDirectory_ / "cpuinfo_max_freq");
  Advance(seconds(5), 1);
  ASSERT_EQ(values_->Count(), 5u);
  EXPECT_EQ(values_->Values()[4].first, MM_CPUFREQ);
  EXPECT_EQ(values_->Elements<CMonitorDataInt>(4), std::vector<std::int32_t>{0});
}

// ---- memory ---------------------------------------------------------------------------------------------

class MemoryMonitorTest : public MonitorTest {
 protected:
  MemoryMonitorTest() {
    // With pages of 16 KiB, the 1000 free pages are 16,000 KiB and the four counts together,
    // 10,000 pages, are 160,000 KiB.
    oxplatform::OverrideHostPageSizeForTesting(16384);
    oxplatform::OverrideHostVmStatisticsForTesting(oxplatform::HostVmStatistics{1000, 2000, 3000, 4000});
    oxplatform::OverrideSysctlForTesting("hw.memsize", Raw<std::uint64_t>(std::uint64_t{8} << 30));
  }
  ~MemoryMonitorTest() override {
    observer_->Reset();
    oxplatform::ClearHostStatisticsOverridesForTesting();
    oxplatform::ClearSysctlOverridesForTesting();
  }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  const std::shared_ptr<CMonitorObserverRamiOS> observer_ = CMonitorObserverRamiOS::GetInstance(values_->Callback());
};

// [total, free] in KiB every 5 s; without the memory size the pages make up
// the total; statistics that cannot be fetched leave the last ones standing.
TEST_F(MemoryMonitorTest, TotalAndFreeInKibibytes) {
  observer_->AddFeature(MM_RAMUSAGE);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 1u);
  EXPECT_EQ(values_->Values()[0].second->GetType(), 8);
  EXPECT_EQ(values_->Elements<CMonitorDataLong>(0), (std::vector<std::int64_t>{8 * 1024 * 1024, 16000}));

  // Both sources go at once. The earlier statistics still serve, so free stays 16,000 and the
  // total falls back to their page sum, 160,000 KiB.
  oxplatform::OverrideSysctlForTesting("hw.memsize", std::nullopt);
  oxplatform::OverrideHostVmStatisticsForTesting(std::nullopt);
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Elements<CMonitorDataLong>(1), (std::vector<std::int64_t>{16000 + 9000 * 16, 16000}));
  EXPECT_EQ(values_->Features(), (std::vector<std::int32_t>{MM_RAMUSAGE, MM_RAMUSAGE}));
}

// ---- battery --------------------------------------------------------------------------------------------

class BatteryMonitorTest : public MonitorTest {
 protected:
  ~BatteryMonitorTest() override {
    // A test creates only the observer it needs, and one drops it again, so either pointer can be
    // null. Observers go first, so that putting the battery back records nothing more.
    if (level_) level_->Reset();
    if (state_) state_->Reset();
    // The hook can refer to a test's local promises, so it must not outlive the test or run for
    // the calls below.
    IEventMonitor::SetNotificationHookForTesting({});
    Battery::SetLevel(-1.0f);
    Battery::SetState(BatteryState::Unknown);
    Battery::SetMonitoringEnabled(false);
  }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  std::shared_ptr<CMonitorObserverBatteryLoadiOS> level_;
  std::shared_ptr<CMonitorObserverBatteryStateiOS> state_;
};

// The level at once on subscription, then on every level or state
// notification, changed or not; a full battery is exactly 1.0.
TEST_F(BatteryMonitorTest, TheLevelOnSubscriptionAndOnEveryNotification) {
  Battery::SetMonitoringEnabled(true);
  Battery::SetLevel(0.37f);
  Battery::SetState(BatteryState::Full);
  // Switched off again so that the check after AddFeature shows the subscription itself turning
  // monitoring on.
  Battery::SetMonitoringEnabled(false);
  level_ = CMonitorObserverBatteryLoadiOS::GetInstance(values_->Callback());
  level_->AddFeature(MM_BATTERYLOAD);
  EXPECT_TRUE(Battery::IsMonitoringEnabled());
  // No drain comes before this count, because AddFeature publishes the first value before it
  // returns. The level set was 0.37, but the state Full makes it 1.0.
  ASSERT_EQ(values_->Count(), 1u);
  EXPECT_EQ(values_->Values()[0].second->GetType(), 9);
  EXPECT_EQ(values_->Elements<CMonitorDataFloat>(0), std::vector<float>{1.0f});
  DrainMonitorThread();  // the registrations are made there

  // Leaving Full brings the real level back, so this state change publishes 0.37. The two level
  // calls repeat that figure and still publish once each: 1 + 3 = 4 values.
  Battery::SetState(BatteryState::Charging);
  Battery::SetLevel(0.37f);
  Battery::SetLevel(0.37f);
  ASSERT_EQ(values_->Count(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(values_->Elements<CMonitorDataFloat>(i), std::vector<float>{0.37f});
  EXPECT_EQ(values_->Features(), std::vector<std::int32_t>(4, MM_BATTERYLOAD));
}

// On external power unless unplugged; an unknown state counts as powered.
TEST_F(BatteryMonitorTest, TheStateIsFalseOnlyWhenUnplugged) {
  Battery::SetMonitoringEnabled(true);
  Battery::SetState(BatteryState::Unplugged);
  state_ = CMonitorObserverBatteryStateiOS::GetInstance(values_->Callback());
  state_->AddFeature(MM_BATTERYSTATE);
  DrainMonitorThread();
  // Unplugged comes twice to show that a repeated state is published again. With the value from
  // the subscription, the five states make 6.
  for (BatteryState state : {BatteryState::Unknown, BatteryState::Charging, BatteryState::Full, BatteryState::Unplugged,
                             BatteryState::Unplugged}) {
    Battery::SetState(state);
  }
  Battery::SetLevel(0.5f);  // not its notification
  ASSERT_EQ(values_->Count(), 6u);
  std::vector<bool> published;
  for (std::size_t i = 0; i < 6; ++i) published.push_back(values_->Elements<CMonitorDataBool>(i).at(0));
  EXPECT_EQ(published, (std::vector<bool>{false, true, true, true, false, false}));
  EXPECT_EQ(values_->Values()[0].second->GetType(), 3);
}

// A notification under way when the last feature goes and the observer is
// ended finishes on a live observer and publishes nothing.
TEST_F(BatteryMonitorTest, ANotificationUnderWayWhenTheObserverEndsPublishesNothing) {
  Battery::SetMonitoringEnabled(true);
  level_ = CMonitorObserverBatteryLoadiOS::GetInstance(values_->Callback());
  level_->AddFeature(MM_BATTERYLOAD);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 1u);

  // The first promise tells the test that the notification has reached the hook, the second holds
  // it there. The hook's lambda copies the shared_future, which a plain future would not allow.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  IEventMonitor::SetNotificationHookForTesting([&entered, released] {
    entered.set_value();
    released.wait();
  });
  // The hook blocks the thread that sets the level, so that call needs a thread of its own while
  // the test goes on to end the observer.
  std::thread poster([] { Battery::SetLevel(0.8f); });
  entered.get_future().wait();
  // The call under way is already inside the old hook. Clearing it keeps the later SetLevel from
  // calling entered.set_value() again, which would throw.
  IEventMonitor::SetNotificationHookForTesting({});
  std::weak_ptr<CMonitorObserverBatteryLoadiOS> ended = level_;
  // The feature, the test's reference and the class's instance go while the notification is still
  // held. It continues only at release.set_value(), so its 0.8 must not be recorded.
  level_->RemoveFeature(MM_BATTERYLOAD);
  level_.reset();
  EXPECT_NE(CMonitorObserverBatteryLoadiOS::GetInstance(values_->Callback()), nullptr);
  CMonitorObserverBatteryLoadiOS::DestroyInstance();
  release.set_value();
  poster.join();
  DrainMonitorThread();
  EXPECT_TRUE(ended.expired());
  EXPECT_EQ(values_->Count(), 1u);
  Battery::SetLevel(0.9f);
  EXPECT_EQ(values_->Count(), 1u);
}

// ---- wireless network -----------------------------------------------------------------------------------

std::optional<std::vector<oxhelper::InterfaceEntry>> Interfaces(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<oxhelper::InterfaceEntry> interfaces;
  for (const auto& [name, address] : entries) {
    interfaces.push_back({name, boost::asio::ip::make_address(address)});
  }
  return interfaces;
}

class WirelessMonitorTest : public MonitorTest {
 protected:
  WirelessMonitorTest() {
    SetInterfaces({{"lo", "127.0.0.1"}, {"en0", "192.168.1.20"}});
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.wifiName = "Office";
    oxplatform::SetDeviceProfile(profile);
  }
  ~WirelessMonitorTest() override {
    if (observer_) observer_->Reset();
    oxhelper::SetInterfaceEnumerator({});
    oxplatform::NetworkReachability::InjectFlags(std::nullopt);
    oxplatform::ResetDeviceProfile();
    MachineIdentifiers::SetMACInterfaceName("");
  }

  void SetInterfaces(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The entries are captured by value because the enumerator is called after the caller's list
    // may be gone.
    oxhelper::SetInterfaceEnumerator([entries] { return Interfaces(entries); });
  }
  // On a value without elements at(0) throws, which fails the test instead of reading past the
  // end.
  std::wstring Text(std::size_t index) { return values_->Elements<CMonitorDataString>(index).at(0); }
  bool Flag(std::size_t index) { return values_->Elements<CMonitorDataBool>(index).at(0); }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  std::shared_ptr<CMonitorObserverWLaniOS> observer_ = CMonitorObserverWLaniOS::GetInstance(values_->Callback());
};

// The only "en" interface's address, else en0's, en1's, ... (as many names
// as there are entries); none without.
TEST_F(WirelessMonitorTest, TheWirelessAddressIsTheEnInterfaces) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> interfaces;
    std::wstring address;
  };
  // A single en interface wins under whatever name, as enp3s0 does. With several, en0, en1 and so
  // on are tried, up to the number of entries: in the fifth case two entries allow only en0 and
  // en1, so en2 is not reached and the text is empty. In the second case en0 wins although en1 is
  // listed first.
  const std::vector<Case> cases = {
      {{{"eth0", "10.0.0.1"}, {"enp3s0", "10.0.0.2"}}, L"10.0.0.2"},
      {{{"en1", "10.0.0.3"}, {"en0", "10.0.0.4"}}, L"10.0.0.4"},
      {{{"en1", "10.0.0.5"}}, L"10.0.0.5"},
      {{{"en1", "10.0.0.6"}, {"enp3s0", "10.0.0.7"}}, L"10.0.0.6"},
      {{{"en2", "10.0.0.8"}, {"en3", "10.0.0.9"}}, L""},
      {{{"eth0", "10.0.0.1"}}, L""},
  };
  for (const Case& c : cases) {
    SetInterfaces(c.interfaces);
    EXPECT_EQ(CMonitorObserverWLaniOS::CMonitorWLaniOS::WirelessAddress(), c.address);
  }
}

// Every poll publishes what changed; adding a feature publishes every
// subscribed value again, changed or not.
TEST_F(WirelessMonitorTest, AddingAFeaturePublishesEverySubscribedValueAgain) {
  observer_->AddFeature(MM_WLANIP);
  DrainMonitorThread();
  // The first poll (a change from nothing) and the publication of the new feature.
  ASSERT_EQ(values_->Features(), (std::vector<std::int32_t>{MM_WLANIP, MM_WLANIP}));
  EXPECT_EQ(Text(0), L"192.168.1.20");
  EXPECT_EQ(timers_->RequestedDelays().front(), seconds(2));

  // The flag is published before the unchanged address, although it was subscribed last.
  observer_->AddFeature(MM_WLANENABLED);
  DrainMonitorThread();
  ASSERT_EQ(values_->Features(), (std::vector<std::int32_t>{MM_WLANIP, MM_WLANIP, MM_WLANENABLED, MM_WLANIP}));
  EXPECT_TRUE(Flag(2));
  EXPECT_EQ(Text(3), L"192.168.1.20");

  Advance(seconds(2), 1);
  EXPECT_EQ(values_->Count(), 4u);

  // Off Wi-Fi: the flag changes, the address stays.
  oxplatform::NetworkReachability::InjectFlags(0u);
  // Publishes three values at indexes 4 to 6: flag, network name, address. The name is empty
  // without Wi-Fi although the profile still says Office.
  observer_->AddFeature(MM_WLANSSID);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 7u);
  EXPECT_FALSE(Flag(4));
  EXPECT_EQ(values_->Values()[5].first, MM_WLANSSID);
  EXPECT_EQ(values_->Values()[5].second->GetType(), 1);
  EXPECT_EQ(Text(5), L"");
  EXPECT_EQ(Text(6), L"192.168.1.20");

  oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
  // This poll finds the flag and the name changed but not the address, so it adds two values, 9 in
  // all.
  Advance(seconds(2), 1);
  ASSERT_EQ(values_->Features(), (std::vector<std::int32_t>{MM_WLANIP, MM_WLANIP, MM_WLANENABLED, MM_WLANIP,
                                                            MM_WLANENABLED, MM_WLANSSID, MM_WLANIP, MM_WLANENABLED,
                                                            MM_WLANSSID}));
  EXPECT_TRUE(Flag(7));
  EXPECT_EQ(Text(8), L"Office");
}

// The MAC address once per instance, only when subscribed.
TEST_F(WirelessMonitorTest, TheMacAddressOncePerInstance) {
  // The loopback interface's hardware address is all zeros on Linux, so the expected text does not
  // depend on the machine.
  MachineIdentifiers::SetMACInterfaceName("lo");
  observer_->AddFeature(MM_WLANMACADRESS);
  observer_->AddFeature(MM_WLANMACADRESS);
  DrainMonitorThread();
  ASSERT_EQ(values_->Features(), std::vector<std::int32_t>{MM_WLANMACADRESS});
  EXPECT_EQ(Text(0), L"00:00:00:00:00:00");

  // After Reset, the observer that GetInstance returns has not published yet, so the address comes
  // a second time.
  observer_->Reset();
  DrainMonitorThread();
  observer_ = CMonitorObserverWLaniOS::GetInstance(values_->Callback());
  observer_->AddFeature(MM_WLANMACADRESS);
  DrainMonitorThread();
  EXPECT_EQ(values_->Features(), (std::vector<std::int32_t>{MM_WLANMACADRESS, MM_WLANMACADRESS}));
}

}  // namespace

}  // namespace oxtest::device_monitors_test

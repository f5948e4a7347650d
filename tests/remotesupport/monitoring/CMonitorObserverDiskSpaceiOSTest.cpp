/*
 * Drives the disk space observer with made-up file system sizes and hand-advanced timers, and
 * checks what reaches its callback. The fixture puts a size in place, a test adds a feature and
 * drains the monitor thread for the first tick, and each later step changes the size and advances
 * five seconds. The size override is shared by the whole process, so the fixture clears it at the
 * end.
 */
#include "remotesupport/monitoring/CMonitorObserverDiskSpaceiOS.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileSystemSize.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace oxtest::disk_space_observer_test {

namespace {

using oxremotesupport::CMonitorDataLong;
using oxremotesupport::CMonitorObserverDiskSpaceiOS;
using oxremotesupport::MM_INTERNALCAPACITYUSED;
using boost::posix_time::seconds;

// Every test of the process gives the same size: it is read once per process.
constexpr std::uint64_t kTotalBytes = std::uint64_t{64} << 30;

class DiskSpaceObserverTest : public MonitorTest {
 protected:
  DiskSpaceObserverTest() { Free(std::uint64_t{10} << 30); }
  // This body runs before members and base are destroyed, so the observer is reset while the
  // recorder and timers still exist.
  ~DiskSpaceObserverTest() override {
    observer_->Reset();
    oxplatform::ClearFileSystemSizeOverrideForTesting();
  }

  void Free(std::optional<std::uint64_t> bytes, std::uint64_t total = kTotalBytes) {
    // An override holding no size simulates a failed read; it differs from clearing the override.
    if (!bytes) return oxplatform::OverrideFileSystemSizeForTesting(std::nullopt);
    oxplatform::OverrideFileSystemSizeForTesting(oxplatform::FileSystemSize{total, *bytes});
  }
  std::vector<std::int64_t> Published(std::uint64_t freeBytes) {
    // Shifting by 10 rounds down to whole KiB: 10 GiB gives 10485760. The total is fixed, whatever
    // was passed to Free.
    return {static_cast<std::int64_t>(kTotalBytes >> 10), static_cast<std::int64_t>(freeBytes >> 10)};
  }

  const std::shared_ptr<RecordedValues> values_ = RecordedValues::Create();
  // Must stay declared after values_, whose callback it takes during initialisation.
  const std::shared_ptr<CMonitorObserverDiskSpaceiOS> observer_ =
      CMonitorObserverDiskSpaceiOS::GetInstance(values_->Callback());
};

// [total, free] in KiB at the first tick, then only when the free KiB
// change; the total stays what the process read first.
TEST_F(DiskSpaceObserverTest, TheFirstTickThenOnlyChangesOfTheFreeKibibytes) {
  const std::uint64_t free = std::uint64_t{10} << 30;
  observer_->AddFeature(MM_INTERNALCAPACITYUSED);
  DrainMonitorThread();
  ASSERT_EQ(values_->Count(), 1u);
  EXPECT_EQ(values_->Values()[0].first, MM_INTERNALCAPACITYUSED);
  EXPECT_EQ(values_->Values()[0].second->GetType(), 8);
  EXPECT_EQ(values_->Elements<CMonitorDataLong>(0), Published(free));
  EXPECT_EQ(timers_->RequestedDelays().front(), seconds(5));

  // 1023 extra bytes still round down to 10485760 KiB, so nothing is published.
  Free(free + 1023);
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Count(), 1u);
  Free(std::nullopt);
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Count(), 1u);

  // 4096 bytes less gives 10485756 KiB, a visible change; the doubled total must not show up.
  Free(free - 4096, kTotalBytes * 2);
  Advance(seconds(5), 1);
  ASSERT_EQ(values_->Count(), 2u);
  EXPECT_EQ(values_->Elements<CMonitorDataLong>(1), Published(free - 4096));
}

// A change seen while 5001 is not subscribed is remembered: a later
// subscriber hears only of the next change.
TEST_F(DiskSpaceObserverTest, AChangeWhileUnsubscribedIsRemembered) {
  // Another feature gets the ticks going, so 10 GiB is already known when the tested feature joins
  // and the next tick has nothing new.
  observer_->AddFeature(5002);
  DrainMonitorThread();
  observer_->AddFeature(MM_INTERNALCAPACITYUSED);
  Advance(seconds(5), 1);
  EXPECT_EQ(values_->Count(), 0u);
  Free(std::uint64_t{9} << 30);
  Advance(seconds(5), 1);
  ASSERT_EQ(values_->Count(), 1u);
  EXPECT_EQ(values_->Elements<CMonitorDataLong>(0), Published(std::uint64_t{9} << 30));
}

TEST_F(DiskSpaceObserverTest, StartingTwiceKeepsOneTimer) {
  LogCapture log;
  observer_->AddFeature(MM_INTERNALCAPACITYUSED);
  // Adding the feature has already started the observer, so this second start is refused and
  // logged.
  observer_->StartObserving();
  DrainMonitorThread();
  EXPECT_TRUE(log.Contains(L"Start Monitor failed. Reason: not stopped", 400));
  EXPECT_EQ(timers_->PendingWaits(), 1u);
  EXPECT_EQ(values_->Count(), 1u);
}

}  // namespace

}  // namespace oxtest::disk_space_observer_test

/*
 * Reads the host's page size and memory page counts, first from the system and then from
 * overrides. The overrides outlast a test, so they are cleared before the system is read and after
 * they were set.
 */
#include "platform/HostStatistics.h"

#include <gtest/gtest.h>

#include <optional>

namespace oxtest::host_statistics_test {

namespace {

using oxplatform::HostVmStatistics;

TEST(HostStatistics, TheSystemsFiguresComeFromItsMemoryReport) {
  oxplatform::ClearHostStatisticsOverridesForTesting();
  EXPECT_GT(oxplatform::GetHostPageSize(), 0u);
  const std::optional<HostVmStatistics> statistics = oxplatform::GetHostVmStatistics();
  ASSERT_TRUE(statistics.has_value()) << "/proc/meminfo gives free, active and inactive memory";
  // Only the sum is checked, since a single count may be zero.
  EXPECT_GT(statistics->freePages + statistics->activePages + statistics->inactivePages, 0u);
}

TEST(HostStatistics, TestsSetTheFiguresOrMakeThemUnreadable) {
  oxplatform::OverrideHostPageSizeForTesting(16384);
  oxplatform::OverrideHostVmStatisticsForTesting(HostVmStatistics{1, 2, 3, 4});
  EXPECT_EQ(oxplatform::GetHostPageSize(), 16384u);
  const std::optional<HostVmStatistics> statistics = oxplatform::GetHostVmStatistics();
  ASSERT_TRUE(statistics.has_value());
  // Four different values show that the fourth one is the wired count.
  EXPECT_EQ(statistics->wiredPages, 4u);
  // An override of nullopt means a failed reading, whereas clearing returns to the system's
  // figures.
  oxplatform::OverrideHostVmStatisticsForTesting(std::nullopt);
  EXPECT_FALSE(oxplatform::GetHostVmStatistics().has_value());
  oxplatform::ClearHostStatisticsOverridesForTesting();
  EXPECT_TRUE(oxplatform::GetHostVmStatistics().has_value());
}

}  // namespace

}  // namespace oxtest::host_statistics_test

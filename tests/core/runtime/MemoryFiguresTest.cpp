/*
 * Checks the total and free memory figures against replaced system answers. The total comes from
 * the hw.memsize value, or from the page counts when that value is unusable; the free figure comes
 * from the page counts alone. The overrides are shared by the process, so the fixture sets them
 * before each test and clears them afterwards.
 */
#include "core/runtime/MemoryFigures.h"

#include "core/runtime/Logging.h"
#include "platform/HostStatistics.h"
#include "platform/Sysctl.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace oxtest::memory_figures_test {

namespace {

class MemoryFiguresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxplatform::OverrideHostPageSizeForTesting(4096);
    // The four counts add up to 1,572,864 pages; times 4096 bytes that is 6,442,450,944, which
    // does not fit into 32 bits. The first count is the free pages.
    oxplatform::OverrideHostVmStatisticsForTesting(oxplatform::HostVmStatistics{72'864, 1'000'000, 300'000, 200'000});
  }
  void TearDown() override {
    oxplatform::ClearHostStatisticsOverridesForTesting();
    oxplatform::ClearSysctlOverridesForTesting();
  }
  // Copies the eight bytes in the machine's own order, the form in which sysctl hands out a 64-bit
  // value.
  static std::string Raw(std::uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }
};

TEST_F(MemoryFiguresTest, ThePhysicalMemoryInWholeKibibytes) {
  // The total is cut down to a multiple of 1024: an excess of 1,000 vanishes, while 1,500 leaves
  // 1,024.
  oxplatform::OverrideSysctlForTesting("hw.memsize", Raw(8'589'934'592ull + 1'000));
  EXPECT_EQ(oxhelper::GetTotalMemory(), 8'589'934'592ull);
  oxplatform::OverrideSysctlForTesting("hw.memsize", Raw(8'589'934'592ull + 1'500));
  EXPECT_EQ(oxhelper::GetTotalMemory(), 8'589'934'592ull + 1'024);
}

TEST_F(MemoryFiguresTest, WithoutThePhysicalMemoryThePagesOfASixGibibyteDeviceAddUpInSixtyFourBits) {
  // No answer, a zero and a value of four bytes in place of eight each lead to the sum of the
  // pages.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>(), std::optional<std::string>(Raw(0)), std::optional<std::string>("4byt")}) {
    oxplatform::OverrideSysctlForTesting("hw.memsize", answer);
    EXPECT_EQ(oxhelper::GetTotalMemory(), 6'442'450'944ull);
  }
}

TEST_F(MemoryFiguresTest, TheFreePagesInBytes) { EXPECT_EQ(oxhelper::GetFreeMemory(), 72'864ull * 4096); }

TEST_F(MemoryFiguresTest, FiguresThatCannotBeReadGiveZeroAndSaySo) {
  oxplatform::OverrideSysctlForTesting("hw.memsize", std::nullopt);
  oxplatform::OverrideHostVmStatisticsForTesting(std::nullopt);
  LogCapture log;
  EXPECT_EQ(oxhelper::GetTotalMemory(), 0u);
  EXPECT_EQ(oxhelper::GetFreeMemory(), 0u);
  // One line for each of the two figures, so a failure is not reported twice.
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains(L"Failed to fetch vm statistics", 300));
}

}  // namespace

}  // namespace oxtest::memory_figures_test

/*
 * Feeds text in the form of /proc/stat to ProcessorTicksFromProcStat and compares the counters of
 * each processor, then checks GetProcessorTicks on the real machine and under an override. The
 * parser gives either a list or nothing, so one broken processor line is enough to lose the
 * result.
 */
#include "platform/ProcessorTicks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oxtest::processor_ticks_test {

namespace {

using oxplatform::ProcessorTicks;

// EXPECT_EQ would not find this operator, as it compares inside gtest's templates, where lookup by
// argument goes to oxplatform; hence EXPECT_TRUE around == below.
bool operator==(const ProcessorTicks& a, const ProcessorTicks& b) {
  return a.user == b.user && a.system == b.system && a.idle == b.idle && a.nice == b.nice;
}

// user nice system idle iowait irq softirq steal: system takes irq and
// softirq, idle takes iowait; the sum line "cpu" is no processor.
TEST(ProcessorTicks, EachProcessorLineGivesItsFourCounters) {
  // cpu1 has the largest 64-bit value and just four counters, so the absent ones count as 0. There
  // is no cpu2: cpu3 becomes the third element, so an index is a position in the text, not the
  // processor's number.
  const std::string stat =
      "cpu  900 90 900 9000 90 9 9 0 0 0\n"
      "cpu0 100 2 30 4000 5 6 7 8 0 0\n"
      "cpu1 18446744073709551615 0 0 1\n"
      "intr 1 2 3\n"
      "cpu3 1 2 3 4 5\n"
      "btime 1700000000\n";
  const auto ticks = oxplatform::ProcessorTicksFromProcStat(stat);
  ASSERT_TRUE(ticks.has_value());
  ASSERT_EQ(ticks->size(), 3u);
  // The order here is user, system, idle, nice, unlike the text's. For cpu0 that is 100, 30+6+7 =
  // 43, 4000+5 = 4005 and 2; the steal value 8 goes into none of them.
  EXPECT_TRUE((*ticks)[0] == (ProcessorTicks{100, 30 + 6 + 7, 4000 + 5, 2}));
  EXPECT_TRUE((*ticks)[1] == (ProcessorTicks{18446744073709551615ull, 0, 1, 0}));
  EXPECT_TRUE((*ticks)[2] == (ProcessorTicks{1, 3, 4 + 5, 2}));
}

TEST(ProcessorTicks, ATextWithoutProcessorsOrWithABrokenLineGivesNone) {
  for (const std::string& stat : {std::string(), std::string("cpu 1 2 3 4\nintr 5\n"), std::string("cpu0 1 2 3\n"),
                                 std::string("cpu0 1 2 x 4\n"), std::string("cpu0\n"),
                                 std::string("cpu0 1 2 3 99999999999999999999999\n")}) {
    EXPECT_FALSE(oxplatform::ProcessorTicksFromProcStat(stat).has_value()) << stat;
  }
}

TEST(ProcessorTicks, TheMachinesCountersAndTheTestsOwn) {
  oxplatform::ClearProcessorTicksOverrideForTesting();
  const auto machine = oxplatform::GetProcessorTicks();
  ASSERT_TRUE(machine.has_value()) << "/proc/stat names the processors";
  EXPECT_GE(machine->size(), 1u);
  oxplatform::OverrideProcessorTicksForTesting(std::vector<ProcessorTicks>{{1, 2, 3, 4}});
  ASSERT_EQ(oxplatform::GetProcessorTicks()->size(), 1u);
  // With nullopt the call fails although the machine has counters, so the override wins over the
  // real source until it is cleared.
  oxplatform::OverrideProcessorTicksForTesting(std::nullopt);
  EXPECT_FALSE(oxplatform::GetProcessorTicks().has_value());
  oxplatform::ClearProcessorTicksOverrideForTesting();
  EXPECT_TRUE(oxplatform::GetProcessorTicks().has_value());
}

}  // namespace

}  // namespace oxtest::processor_ticks_test

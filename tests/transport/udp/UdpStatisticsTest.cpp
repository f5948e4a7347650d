/*
 * Drives the statistics object by hand: counters are raised, the manual clock is moved past the
 * report interval, and the captured log shows when a line was written and what it held. The checks
 * depend on call order, because an interval that has run out shows up with the next Count call.
 * They also cover clearing, the upper limit of a counter and the final report on destruction.
 */
#include "transport/udp/UdpStatistics.h"

#include "core/runtime/Logging.h"
#include "support/ManualClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace oxtest::udp_statistics_test {

namespace {

using oxasiolib::UdpStatistics;

class UdpStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // Matches on the prefix with connection number 4, so log lines from elsewhere do not disturb the
  // count.
  int Reports() const {
    int n = 0;
    for (const auto& [level, text] : log_.Lines()) {
      if (text.find(L"UdpConnection[4]: UDP statistics: ") != std::wstring::npos) ++n;
    }
    return n;
  }

  // The interval runs on the clock of the connection's timers.
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
  LogCapture log_;
};

TEST_F(UdpStatisticsTest, ReportsEveryIntervalInIndexOrder) {
  UdpStatistics stats(4, UdpStatistics::kReportIntervalSeconds, clock_->Factory());
  stats.Count(UdpStatistics::WrongConnectionNumber);
  stats.Count(UdpStatistics::WrongConnectionNumber);
  stats.Count(UdpStatistics::WrongConnectionNumber);
  stats.Count(UdpStatistics::ReceiveFailed);
  EXPECT_EQ(Reports(), 0);
  clock_->Advance(boost::posix_time::seconds(30));
  // This fourth count comes after the interval has run out, yet the line shows wa=4: the new event
  // is added before the report is written and the counters are cleared. rf comes first in the line
  // although it was counted last.
  stats.Count(UdpStatistics::WrongConnectionNumber);
  EXPECT_EQ(Reports(), 1);
  EXPECT_TRUE(log_.Contains(L"UdpConnection[4]: UDP statistics: rf=1 wa=4 ", 200));
  EXPECT_EQ(stats.Get(UdpStatistics::WrongConnectionNumber), 0);
  stats.Count(UdpStatistics::NewBuffer);
  EXPECT_EQ(Reports(), 1);
}

TEST_F(UdpStatisticsTest, ClearsWhenTheLineIsSuppressedAndReportsAtTheEnd) {
  {
    UdpStatistics stats(4, UdpStatistics::kReportIntervalSeconds, clock_->Factory());
    oxhelper::SetLogLevel(300);
    stats.Count(UdpStatistics::Duplicate);
    clock_->Advance(boost::posix_time::seconds(30));
    stats.Count(UdpStatistics::Duplicate);
    // Zero here means that the suppressed report still consumed both counts.
    EXPECT_EQ(stats.Get(UdpStatistics::Duplicate), 0);
    oxhelper::SetLogLevel(50);
    // Additions stop at the largest int.
    stats.Count(UdpStatistics::NotFound, std::numeric_limits<int>::max());
    stats.Count(UdpStatistics::NotFound, 5);
    EXPECT_EQ(stats.Get(UdpStatistics::NotFound), std::numeric_limits<int>::max());
    EXPECT_EQ(Reports(), 0);
  }
  // Leaving the block destroyed stats, which reported the remaining nf count without any clock
  // movement. An object with nothing counted, like the one below, adds no line.
  EXPECT_EQ(Reports(), 1);
  EXPECT_TRUE(log_.Contains(L"UDP statistics: nf=2147483647 "));
  { UdpStatistics quiet(4); }
  EXPECT_EQ(Reports(), 1);
}

}  // namespace

}  // namespace oxtest::udp_statistics_test

// The connection counters: the active-session count and its setting, the
// counters command, the connection reports with the counters every fourth
// time (also from several threads), and the meeting report.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "network/statistics/CStatistics.h"
#include "support/HexText.h"

namespace oxtest::c_statistics_test {
namespace {

using oxnetwork::CStatistics;

// What the counters send and store.
class Recorder {
 public:
  // The returned callbacks hold a pointer to this recorder, so it must outlive the counters that
  // use them. Each test declares the recorder first, which makes it the last to be destroyed.
  CStatistics::Services Services() {
    CStatistics::Services services;
    services.sendToMaster = [this](oxhelper::BCommand& command) {
      std::lock_guard lock(m_mutex);
      m_sent.push_back(command);
    };
    services.ownId = [] { return 123456789u; };
    services.storeActiveSessionCount = [this](std::int32_t count) {
      std::lock_guard lock(m_mutex);
      m_stored.push_back(count);
    };
    services.keepAliveCount = [] { return 1; };
    return services;
  }
  // Returns a copy taken under the lock, so a caller can walk the commands while other threads
  // still send.
  std::vector<oxhelper::BCommand> Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::vector<int> Types() const {
    std::vector<int> types;
    // The lock is taken inside Sent(). Holding m_mutex here as well would deadlock, because
    // std::mutex is not recursive.
    for (const oxhelper::BCommand& command : Sent()) types.push_back(command.GetCommandType());
    return types;
  }
  std::vector<std::int32_t> Stored() const {
    std::lock_guard lock(m_mutex);
    return m_stored;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<oxhelper::BCommand> m_sent;
  std::vector<std::int32_t> m_stored;
};

TEST(CStatisticsTest, TwoSessionsStartedAndOneEndedLeaveOneInTheSetting) {
  Recorder recorder;
  CStatistics statistics(recorder.Services());
  statistics.SessionStarted();
  statistics.SessionStarted();
  statistics.SessionEnded();
  // The setting is written on each change with the new count, not once at the end: 1, 2, then 1
  // after the session ends.
  EXPECT_EQ(recorder.Stored(), (std::vector<std::int32_t>{1, 2, 1}));
  EXPECT_EQ(statistics.GetActiveSessionCount(), 1);
  statistics.SendCounters();
  ASSERT_EQ(recorder.Sent().size(), 1u);
  // A copy, because Sent() returns a temporary vector and a reference to its element would dangle
  // after this statement.
  const oxhelper::BCommand counters = recorder.Sent()[0];
  EXPECT_EQ(counters.GetCommandType(), 27);
  EXPECT_EQ(counters.GetCommandClass(), 3);
  // Numbers travel lowest byte first: 123456789 is 0x075BCD15, hence 15 cd 5b 07.
  EXPECT_EQ(HexText(counters.GetParam(1)), "15cd5b07");
  EXPECT_EQ(HexText(counters.GetParam(2)), "01000000");
  EXPECT_EQ(HexText(counters.GetParam(3)), "01000000");
  EXPECT_EQ(HexText(counters.GetParam(4)), "00000000");
}

// The first report of the process sends the counters, the second to fourth
// do not, the fifth does.
TEST(CStatisticsTest, TheCountersGoWithTheFirstReportAndEveryFourthAfter) {
  Recorder recorder;
  CStatistics statistics(recorder.Services());
  for (int i = 0; i < 5; ++i) statistics.ReportConnection(77, L"", L"", 59, L"UDP", L"UDP");
  // Type 28 is the report and 27 the counters. A report goes out before the counters it triggers,
  // so five reports and two counters make seven commands, and the first one sent is a report.
  EXPECT_EQ(recorder.Types(), (std::vector<int>{28, 27, 28, 28, 28, 28, 27}));
  const oxhelper::BCommand report = recorder.Sent()[0];
  EXPECT_EQ(report.GetCommandClass(), 3);
  EXPECT_EQ(HexText(report.GetParam(1)), "4d000000");
  // An empty text is still added as a parameter, holding just its two-byte terminator.
  EXPECT_EQ(HexText(report.GetParam(2)), "0000");
  EXPECT_EQ(HexText(report.GetParam(3)), "0000");
  EXPECT_EQ(HexText(report.GetParam(4)), "3b000000");
  EXPECT_EQ(HexText(report.GetParam(5)), "5500440050000000");
  EXPECT_EQ(HexText(report.GetParam(6)), "5500440050000000");
}

// Sessions end on several strands: two threads of ten reports each still
// send the counters five times (reports 1, 5, 9, 13, 17 of twenty).
TEST(CStatisticsTest, ReportsFromTwoThreadsSendTheCountersOncePerFour) {
  Recorder recorder;
  CStatistics statistics(recorder.Services());
  std::thread other([&] {
    for (int i = 0; i < 10; ++i) statistics.ReportConnection(1, L"", L"", 1, L"UDP", L"UDP");
  });
  for (int i = 0; i < 10; ++i) statistics.ReportConnection(2, L"", L"", 1, L"UDP", L"UDP");
  // Both threads must be done before the totals are taken, and the lambda uses this function's
  // locals by reference.
  other.join();
  int counters = 0;
  int reports = 0;
  // The conditional picks which counter to increment. Only totals are compared, since the order in
  // which the two threads' commands arrive is not fixed.
  for (const int type : recorder.Types()) (type == 27 ? counters : reports)++;
  EXPECT_EQ(reports, 20);
  EXPECT_EQ(counters, 5);
}

TEST(CStatisticsTest, TheMeetingReportCarriesTheRecordsAfterTheirLengths) {
  Recorder recorder;
  CStatistics statistics(recorder.Services());
  const std::vector<std::uint8_t> record = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The arguments do not follow the parameter ids: 42 goes to 1, 77 to 3, 3 to 2, 65 to 6, the
  // records to 4 and the last 9 to 8.
  statistics.ReportMeeting(42, 77, 3, 65, {record, {0xAA}}, 9);
  statistics.ReportMeeting(42, 77, 0, 0, {}, 9);
  const std::vector<oxhelper::BCommand> sent = recorder.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].GetCommandType(), 68);
  EXPECT_EQ(sent[0].GetCommandClass(), 3);
  std::vector<std::uint8_t> ids;
  for (const auto& [id, param] : sent[0].GetParams()) {
    // Ids from 250 up are left out, so the list below covers just the report's own parameters. It
    // also expects them in ascending order.
    if (id < 250) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{1, 2, 3, 4, 6, 8}));
  EXPECT_EQ(HexText(sent[0].GetParam(1)), "2a000000");
  EXPECT_EQ(HexText(sent[0].GetParam(2)), "03000000");
  EXPECT_EQ(HexText(sent[0].GetParam(6)), "41000000");
  EXPECT_EQ(HexText(sent[0].GetParam(3)), "4d000000");
  EXPECT_EQ(HexText(sent[0].GetParam(8)), "09000000");
  // Each record follows its four-byte length: 0a000000 and ten bytes, then 01000000 and aa, 19
  // bytes in all.
  EXPECT_EQ(HexText(sent[0].GetParam(4)), "0a0000000102030405060708090a01000000aa");
  // With no records the report is still sent, but parameter 4 is left out rather than added empty.
  EXPECT_FALSE(sent[1].HasParam(4));
}

}  // namespace
}  // namespace oxtest::c_statistics_test

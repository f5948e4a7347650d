// The black-screen statistics of a session: the periods it keeps, the times
// it stamps them with, the one event its stop sends, and the hub's way to it
// through the session table.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformation.h"
#include "network/statistics/SessionInfoStatisticsHelper.h"
#include "support/LogCapture.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/statistics/StatisticsMemberDoubles.h"

namespace oxtest::session_info_statistics_helper_test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using oxnetwork::SessionInfoStatisticsHelper;
using statisticstest::BlackScreenReports;
using statisticstest::DeviceClock;

// One period as the event shows it.
struct Period {
  std::optional<std::string> start;
  std::optional<int> state;
  std::optional<std::string> end;
  bool operator==(const Period&) const = default;
};

std::vector<Period> PeriodsOf(const oxstatisticsevents::BlackScreenData& data) {
  std::vector<Period> periods;
  for (const auto& event : data.events()) {
    Period period;
    if (event.has_starttime()) period.start = event.starttime();
    if (event.has_state()) period.state = event.state();
    if (event.has_endtime()) period.end = event.endtime();
    periods.push_back(period);
  }
  return periods;
}

// A session record with the helper over a router clock the test sets.
class SessionInfoStatisticsHelperTest : public ::testing::Test {
 protected:
  SessionInfoStatisticsHelperTest() {
    session->sessionId = 4711;
    Remake([this] { return router; });
  }
  void Remake(const SessionInfoStatisticsHelper::ClockSource& source) {
    session->statisticsHelper = std::make_unique<SessionInfoStatisticsHelper>(*session, source);
  }
  SessionInfoStatisticsHelper& Helper() { return *session->statisticsHelper; }
  void At(const char* time) { router->Set(time_from_string(time)); }

  BlackScreenReports reports;
  DeviceClock device;
  const std::shared_ptr<SettableRouterClock> router = std::make_shared<SettableRouterClock>();
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = oxnetwork::OXSessionInformation::Create();
};

// A beginning, then the session's stop: one event with the one period (its
// state the inverse of the flag, its end the stop's time, six fraction digits
// only where the second has a fraction), the session's id and the core data.
TEST_F(SessionInfoStatisticsHelperTest, ABeginningClosedByTheStopIsOneEventWithOnePeriod) {
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    Remake([this] { return router; });
    const std::size_t before = reports.All().size();
    At("2024-01-02 03:04:05");
    Helper().RecordStart(flag);
    At("2024-01-02 03:04:07.25");
    Helper().Shutdown();
    const auto all = reports.All();
    ASSERT_EQ(all.size(), before + 1);
    const oxstatisticsevents::BlackScreenData& sent = all.back();
    EXPECT_EQ(PeriodsOf(sent),
              (std::vector<Period>{{"2024-01-02T03:04:05", flag ? 0 : 1, "2024-01-02T03:04:07.250000"}}));
    ASSERT_TRUE(sent.has_sessioncoredata());
    EXPECT_EQ(sent.sessioncoredata().sessionid(), 4711u);
    ASSERT_TRUE(sent.has_coredata());
    EXPECT_TRUE(sent.coredata().has_platform());
  }
}

// Without a router clock, or while it knows no time, the device's UTC.
TEST_F(SessionInfoStatisticsHelperTest, WithoutRouterTimeTheDevicesTimeIsTaken) {
  device.Set(time_from_string("2016-03-07 09:05:03"));
  Remake([] { return nullptr; });
  Helper().BlackScreenStarted(true);
  device.Set(time_from_string("2016-03-07 09:05:04.000001"));
  Helper().BlackScreenEnded();
  Remake({});  // the first helper's stop sends its period
  Helper().BlackScreenStarted(false);
  Remake([this] { return router; });  // the router clock knows no time (yet)
  Helper().BlackScreenStarted(false);
  Helper().BlackScreenEnded();
  Helper().Stop();
  const auto all = reports.All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(PeriodsOf(all[0]), (std::vector<Period>{{"2016-03-07T09:05:03", 0, "2016-03-07T09:05:04.000001"}}));
  EXPECT_EQ(PeriodsOf(all[1]), (std::vector<Period>{{"2016-03-07T09:05:04.000001", 1, "2016-03-07T09:05:04.000001"}}));
  EXPECT_EQ(PeriodsOf(all[2]), PeriodsOf(all[1]));
}

// Sequences of the hub's calls and the stop: which periods the one event holds.
TEST_F(SessionInfoStatisticsHelperTest, OnlyPeriodsWithABeginningAreKeptAndSentOnce) {
  enum Step { kBegin, kEnd, kStop };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<Period> sent;  // empty: no event
  } cases[] = {
      {"nothing", {kStop}, {}},
      {"an end without a beginning", {kEnd, kStop}, {}},
      {"two beginnings, one end", {kBegin, kBegin, kEnd, kStop}, {{"2024-01-02T03:00:01", 0, "2024-01-02T03:00:02"}}},
      {"two periods",
       {kBegin, kEnd, kEnd, kBegin, kStop},
       {{"2024-01-02T03:00:00", 0, "2024-01-02T03:00:01"}, {"2024-01-02T03:00:03", 0, "2024-01-02T03:00:04"}}},
      {"stopped twice", {kBegin, kStop, kStop}, {{"2024-01-02T03:00:00", 0, "2024-01-02T03:00:01"}}},
      {"a beginning after the stop", {kStop, kBegin, kEnd}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlackScreenReports own;
    Remake([this] { return router; });
    int second = 0;
    for (const Step step : c.steps) {
      router->Set(time_from_string("2024-01-02 03:00:00") + boost::posix_time::seconds(second++));
      if (step == kBegin) Helper().BlackScreenStarted(true);
      if (step == kEnd) Helper().BlackScreenEnded();
      if (step == kStop) Helper().Stop();
    }
    session->statisticsHelper.reset();  // the destructor stops it once more
    const auto all = own.All();
    if (c.sent.empty()) {
      EXPECT_TRUE(all.empty());
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(PeriodsOf(all[0]), c.sent);
    }
  }
}

// The processes of the session may report without end: the event holds the
// first kMaxPeriods periods, and one line tells how many more there were.
TEST_F(SessionInfoStatisticsHelperTest, ASessionKeepsABoundedNumberOfPeriods) {
  LogCapture log;
  At("2024-01-02 03:04:05");
  constexpr int kReported = SessionInfoStatisticsHelper::kMaxPeriods + 2;
  for (int i = 0; i < kReported; ++i) {
    Helper().BlackScreenStarted(i % 2 == 0);
    Helper().BlackScreenEnded();
  }
  Helper().BlackScreenStarted(true);  // open at the stop: one more
  Helper().Stop();
  const auto all = reports.All();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].events_size(), SessionInfoStatisticsHelper::kMaxPeriods);
  EXPECT_EQ(all[0].events(1).state(), 1);
  EXPECT_TRUE(log.Contains(
      L"SessionInfoStatisticsHelper[4711]::Stop(): 3 black-screen periods past the first 1000 were not kept", 200));
}

// The hub's command 113 from the GUI process reaches, through the session
// table, the helper of an incoming remote-support session (connection kind
// 10) of the sender's OS session; neither an outgoing one nor one of kind 2
// records. All three are served by the GUI process.
TEST(SessionInfoStatisticsHelperHubTest, TheHubsBlackScreenReachesTheIncomingRemoteSupportSession) {
  BlackScreenReports reports;
  sessiontest::ControlWorld world;
  const auto incoming = world.Session();
  incoming->connectionKind = 10;
  const auto outgoing = world.Session(true);
  outgoing->connectionKind = 10;
  const auto other = world.Session();
  other->connectionKind = 2;
  for (const auto& session : {incoming, outgoing, other}) ASSERT_TRUE(session->statisticsHelper);

  oxhelper::BCommand start(113, 1, std::shared_ptr<const oxhelper::BCommand>());
  start.AddParamBool(1, true);
  start.AddParamBool(2, true);
  world.gui->Send(start, 1);
  world.Pump();
  oxhelper::BCommand end(113, 1, std::shared_ptr<const oxhelper::BCommand>());
  end.AddParamBool(1, false);
  world.gui->Send(end, 1);
  world.Pump();
  for (const auto& session : {incoming, outgoing, other}) session->statisticsHelper->Shutdown();

  const auto all = reports.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].sessioncoredata().sessionid(), incoming->sessionId);
  ASSERT_EQ(all[0].events_size(), 1);
  EXPECT_EQ(all[0].events(0).state(), 0);
}

}  // namespace
}  // namespace oxtest::session_info_statistics_helper_test

// The router clock of a client process: what it sends the network side
// (control type 106 and its actions), how it keeps the router time of a type
// 107 on its tick, and how often it asks while it knows no time.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/DurationClock_Darwin.h"
#include "core/runtime/Logging.h"
#include "ipc/IpcRouterClock.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ipc_router_clock_test {

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using oxinterprocessbase::IpcRouterClock;

// A millisecond tick the test moves.
class ManualTicks final : public oxclientbase::IDurationTimer {
 public:
  std::uint64_t Now() override { return now.load(); }
  std::uint64_t InvertedNow() override { return Now() ^ 0xFFFFFFFFull; }
  std::atomic<std::uint64_t> now{5000};
};

std::shared_ptr<oxhelper::BCommand> RouterTime(const std::wstring& text) {
  auto command = std::make_shared<oxhelper::BCommand>(107, 1, std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamString(1, text);
  return command;
}

class IpcRouterClockTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  std::unique_ptr<IpcRouterClock> MakeClock() {
    return std::make_unique<IpcRouterClock>(
        [this](oxhelper::BCommand& command) {
          EXPECT_EQ(command.GetCommandClass(), 1);
          EXPECT_EQ(command.GetCommandType(), 106);
          actions.push_back(command.GetParamUInt(1).second);
        },
        [this]() { return ready; }, ticks);
  }

  std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>();
  std::vector<std::uint32_t> actions;
  bool ready = true;
  oxtest::LogCapture log;
};

// The time received, carried forward on the tick: 1,500 ms later it is
// 1.5 s later; a fraction in the text is kept.
TEST_F(IpcRouterClockTest, TheTimeReceivedRunsOnWithTheTick) {
  auto clock = MakeClock();
  clock->ReceviedRouterTime(RouterTime(L"20240102T030405"));
  EXPECT_TRUE(log.Contains(L"IpcRouterClock: received router time: 20240102T030405", 100));
  ticks->now += 1500;
  EXPECT_EQ(clock->GetRouterTime(), time_from_string("2024-01-02 03:04:06.500"));
  clock->ReceviedRouterTime(RouterTime(L"20240102T030405.250000"));
  EXPECT_EQ(clock->GetRouterTime(), time_from_string("2024-01-02 03:04:05.250"));
  EXPECT_TRUE(actions.empty()) << "a known time asks for nothing";
}

// Without a time a query answers none and asks once; further queries within
// 120 s of that request ask nothing, one 120 s after it asks again.
TEST_F(IpcRouterClockTest, WithoutATimeQueriesAskAtMostOnceIn120Seconds) {
  auto clock = MakeClock();
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  EXPECT_EQ(actions, std::vector<std::uint32_t>{2});
  ticks->now += 60000;
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  ticks->now += 59999;
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  EXPECT_EQ(actions, std::vector<std::uint32_t>{2});
  ticks->now += 1;
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  EXPECT_EQ(actions, (std::vector<std::uint32_t>{2, 2}));
}

// While the channel is not ready nothing is sent, and a query that could not
// ask does not use up the 120 s.
TEST_F(IpcRouterClockTest, NothingGoesOutWhileTheChannelIsNotReady) {
  auto clock = MakeClock();
  ready = false;
  clock->Subscribe();
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  EXPECT_TRUE(actions.empty());
  ready = true;
  clock->Subscribe();
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  EXPECT_EQ(actions, (std::vector<std::uint32_t>{0, 2}));
}

// Texts that are no time leave the clock as it was: a parse failure logs the
// exception (300), then the received text (100), then the invalid time (200).
TEST_F(IpcRouterClockTest, ATextThatIsNoTimeLeavesTheClockAsItWas) {
  auto clock = MakeClock();
  clock->ReceviedRouterTime(RouterTime(L"20240102T030405"));
  for (const std::wstring text : {L"x", L"20240102", L"2024-01-02T03:04:05", L"not-a-date-time"}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    log.Clear();
    clock->ReceviedRouterTime(RouterTime(text));
    const auto lines = log.Lines();
    std::vector<int> levels;
    for (const auto& [level, line] : lines) levels.push_back(level);
    const bool parseFailed = text != L"not-a-date-time";
    EXPECT_EQ(levels, parseFailed ? std::vector<int>({300, 100, 200}) : std::vector<int>({100, 200}));
    if (parseFailed) EXPECT_NE(lines[0].second.find(L"IpcRouterClock::ReceviedRouterTime"), std::wstring::npos);
    EXPECT_TRUE(log.Contains(L"IpcRouterClock: received router time: " + text, 100));
    EXPECT_TRUE(log.Contains(L"ReceiveRouterTime received invalid time", 200));
    EXPECT_EQ(clock->GetRouterTime(), time_from_string("2024-01-02 03:04:05"));
  }
  EXPECT_TRUE(actions.empty());
}

// Resynchronising forgets the time and asks; the destructor unsubscribes.
TEST_F(IpcRouterClockTest, ResynchronisingAsksAgainAndTheEndUnsubscribes) {
  auto clock = MakeClock();
  clock->Subscribe();
  clock->ReceviedRouterTime(RouterTime(L"20240102T030405"));
  clock->Resynchronize();
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
  clock.reset();
  EXPECT_EQ(actions, (std::vector<std::uint32_t>{0, 2, 1}));
}

}  // namespace

}  // namespace oxtest::ipc_router_clock_test

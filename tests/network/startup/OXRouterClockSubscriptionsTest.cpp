/*
 * Checks how the router time is passed on to subscribed processes. A clock double holds a settable
 * time and a signal, and process doubles record the time text of each command they are sent. A
 * subscription sends the current time if one is known, and after that the clock's signal drives
 * the sending until the process unsubscribes or the clock is taken away.
 */
#include "network/startup/OXRouterClockSubscriptions.h"

#include "core/commands/BCommand.h"
#include "ipc/CProcessConnector.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::ox_router_clock_subscriptions_test {

namespace {

using boost::posix_time::time_from_string;

class FixedClock final : public oxnetwork::IOXClock {
 public:
  boost::posix_time::ptime GetRouterTime() override { return time; }
  void Reset() override {}
  void SetTimeAvailableCallback(TimeAvailableCallback) override {}
  boost::signals2::connection ConnectTimeChanged(const TimeChangedSlot& slot) override { return changed.connect(slot); }
  void Stop() override {}
  void Resume() override {}

  // A default ptime is not_a_date_time, so the clock starts out with no time known.
  boost::posix_time::ptime time;
  boost::signals2::signal<void(const std::wstring&)> changed;
};

class RecordingProcess final : public oxhelper::CProcessConnector {
 public:
  explicit RecordingProcess(oxhelper::WendrakeID id) : CProcessConnector({}) { SetWendrakeID(id); }
  // Accepts the time command alone, class 1 and type 107, and keeps the text of its parameter 1.
  // Returning true reports the send as successful.
  bool Send(const oxhelper::BCommand& command) override {
    EXPECT_EQ(command.GetCommandClass(), 1);
    EXPECT_EQ(command.GetCommandType(), 107);
    times.push_back(command.GetParamString(1).second);
    return true;
  }
  std::shared_ptr<oxhelper::BCommand> ReceiveCommand() override { return nullptr; }
  void Stop() override {}
  void CloseConnection(int) override {}
  int GetConnectionType() const override { return 0; }
  std::optional<Strand> GetStrand() const override { return std::nullopt; }

  std::vector<std::wstring> times;
};

TEST(OXRouterClockSubscriptionsTest, SubscribersGetTheCurrentTimeAndEveryNewOne) {
  auto clock = std::make_shared<FixedClock>();
  oxnetwork::OXRouterClockSubscriptions subscriptions;
  subscriptions.SetClock(clock);
  auto first = std::make_shared<RecordingProcess>(7);
  subscriptions.Subscribe(first);
  EXPECT_TRUE(first->times.empty()) << "no time known: nothing sent";

  clock->time = time_from_string("2017-01-02 03:04:05.250");
  auto second = std::make_shared<RecordingProcess>(8);
  subscriptions.Subscribe(second);
  EXPECT_EQ(second->times, std::vector<std::wstring>{L"20170102T030405.250000"});

  // The text sent comes from the signal: the clock's own time still reads 03:04:05.250. For the
  // first process this is the only entry, as it got nothing on subscribing.
  clock->changed(L"20170102T030500");
  EXPECT_EQ(first->times, std::vector<std::wstring>{L"20170102T030500"});
  EXPECT_EQ(second->times.back(), L"20170102T030500");

  subscriptions.Unsubscribe(first);
  auto replacement = std::make_shared<RecordingProcess>(8);  // the same device ID files over the earlier one
  subscriptions.Subscribe(replacement);
  // Only the replacement is left under ID 8. It already received the current time on subscribing,
  // so its last entry is compared rather than the whole list.
  second.reset();
  clock->changed(L"20170102T040000");
  EXPECT_EQ(first->times.size(), 1u) << "unsubscribed";
  EXPECT_EQ(replacement->times.back(), L"20170102T040000");

  subscriptions.SetClock(nullptr);
  clock->changed(L"20170102T050000");
  EXPECT_EQ(replacement->times.back(), L"20170102T040000") << "no clock followed";
}

TEST(OXRouterClockSubscriptionsTest, FormatsTheBasicIsoForm) {
  const struct {
    const char* time;
    const wchar_t* text;
  } cases[] = {
      {"2017-01-02 03:04:05", L"20170102T030405"},
      {"2017-01-02 03:04:05.000001", L"20170102T030405.000001"},
      {"1999-12-31 23:59:59.999999", L"19991231T235959.999999"},
  };
  // The fraction appears only when it is not zero, and then with six digits: 03:04:05 ends in
  // 030405, one microsecond more in 030405.000001.
  for (const auto& c : cases) {
    EXPECT_EQ(oxnetwork::OXRouterClockSubscriptions::FormatRouterTime(time_from_string(c.time)), c.text) << c.time;
  }
}

}  // namespace

}  // namespace oxtest::ox_router_clock_subscriptions_test

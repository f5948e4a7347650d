#include "transport/udp/UdpHeartbeatWatchdog.h"

#include "tests/transport/TransportFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::udp_heartbeat_watchdog_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::UdpHeartbeatWatchdog;

class UdpHeartbeatWatchdogTest : public transporttest::TransportFixture {
 protected:
  // Only the timers' clock moves: the watchdog measures the heartbeat's age
  // on the clock its waits run on, not on the platform's tick.
  void TearDown() override {
    watchdog_->Stop();
    Poll();
  }

  // Starts with callbacks that record "due"/"lost" and the seconds since start.
  void Start() {
    start_ = clock_->NowMs();
    watchdog_->Start([this]() { events_.push_back("due@" + Seconds()); },
                     [this]() { events_.push_back("lost@" + Seconds()); });
  }
  std::string Seconds() const { return std::to_string((clock_->NowMs() - start_) / 1000); }

  std::shared_ptr<UdpHeartbeatWatchdog> watchdog_ = UdpHeartbeatWatchdog::Create(io_, clock_->Factory());
  std::uint64_t start_ = 0;
  std::vector<std::string> events_;
};

TEST_F(UdpHeartbeatWatchdogTest, WithoutHeartbeatsReportsLossOnceAfterTheFifthDue) {
  Start();
  for (int i = 0; i < 8; ++i) Advance(pt::seconds(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"due@4", "due@8", "due@12", "due@16", "due@20", "lost@20"}));
}

TEST_F(UdpHeartbeatWatchdogTest, HeartbeatsKeepTheConnection) {
  Start();
  for (int i = 0; i < 20; ++i) {
    Advance(pt::seconds(4));
    watchdog_->HeartbeatReceived();
  }
  EXPECT_EQ(events_.size(), 20u);
  for (const std::string& event : events_) EXPECT_EQ(event.rfind("due@", 0), 0u) << event;
  // Heartbeats stop: lost at the first expiry 17,001 ms or more after the last one.
  events_.clear();
  for (int i = 0; i < 6; ++i) Advance(pt::seconds(4));
  EXPECT_EQ(events_.back(), "lost@100");
  EXPECT_EQ(events_.size(), 6u);
}

TEST_F(UdpHeartbeatWatchdogTest, SecondStartKeepsTheFirstCallbacks) {
  Start();
  int second = 0;
  watchdog_->Start([&second]() { ++second; }, [&second]() { ++second; });
  Advance(pt::seconds(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"due@4"}));
  EXPECT_EQ(second, 0);
}

TEST_F(UdpHeartbeatWatchdogTest, StopSilencesAnExpiryAlreadyDue) {
  Start();
  clock_->Advance(pt::seconds(4));  // the expiry is queued, not run
  watchdog_->Stop();
  Poll();
  for (int i = 0; i < 6; ++i) Advance(pt::seconds(4));
  EXPECT_TRUE(events_.empty());
}

TEST_F(UdpHeartbeatWatchdogTest, PendingWaitKeepsTheWatchdogUntilItRuns) {
  Start();
  std::weak_ptr<UdpHeartbeatWatchdog> weak = watchdog_;
  watchdog_.reset();
  EXPECT_FALSE(weak.expired());
  Advance(pt::seconds(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"due@4"}));
  weak.lock()->Stop();
  Poll();
  EXPECT_TRUE(weak.expired());
  watchdog_ = UdpHeartbeatWatchdog::Create(io_, clock_->Factory());
}

}  // namespace

}  // namespace oxtest::udp_heartbeat_watchdog_test

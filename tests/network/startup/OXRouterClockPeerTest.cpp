/*
 * Runs the router clock against a keep-alive peer that acts as its time service, once answering
 * and once silent. Start gives the peer its behaviour before it connects. The tests then poll the
 * captured log and the commands that reached the peer, and read the clock's time only after
 * waiting for the line that schedules the next request.
 */
#include "network/startup/OXRouterClock.h"

#include "support/Eventually.h"
#include "tests/network/startup/RouterClockPeerFixture.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>

namespace oxtest::ox_router_clock_peer_test {

namespace {

using peers::KeepAlivePeer;

class OXRouterClockPeerTest : public routerclockpeer::RouterClockPeerFixture {
 protected:
  void Start(KeepAlivePeer::TimeService service) {
    StartPeer(std::move(service));
    Connect();
  }
};

TEST_F(OXRouterClockPeerTest, TheRouterTimeServiceSetsTheClock) {
  Start({std::string("20170102T030405"), {}, 1, false});
  // The renewal is scheduled after the time was kept: its line is the answer's last step.
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"OXRouterClock Schedule next request in 43200 seconds", 100); }))
      << peer->Log()->Dump();
  // The kept time runs on after the receipt, so the reading may be later than the answer but not
  // earlier.
  EXPECT_GE(clock->GetRouterTime(), boost::posix_time::time_from_string("2017-01-02 03:04:05"));
  const auto commands = peer->RouterCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().target, 15u);
  EXPECT_EQ(commands.back().sender, static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(peers::WireHex(commands.back().payload), "03 01 FE 01 00 00 00 0B");
}

TEST_F(OXRouterClockPeerTest, ASilentTimeServiceEndsInTheAnswerTimeout) {
  Start({std::nullopt, {}, 1, true});
  ASSERT_TRUE(Eventually([&] { return !peer->RouterCommands().empty(); })) << peer->Log()->Dump();
  // The request has to be out before time moves: the 12 seconds are the wait for its answer.
  timers->Advance(boost::posix_time::seconds(12));
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"OXRouterClock::ReceiveRouterTime() error: Timeout", 300); }));
  EXPECT_TRUE(Eventually([&] { return log.Contains(L"OXRouterClock Schedule next request in 10 seconds", 100); }));
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
}

}  // namespace

}  // namespace oxtest::ox_router_clock_peer_test

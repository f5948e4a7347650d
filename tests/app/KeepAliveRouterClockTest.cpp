#include "app/KeepAliveRouterClock.h"

#include <gtest/gtest.h>

#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace oxtest::keep_alive_router_clock_test {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

class FixedClock final : public oxclientbase::IOXBaseClock {
 public:
  explicit FixedClock(ptime time) : m_time(time) {}
  ptime GetRouterTime() override { return m_time; }

 private:
  ptime m_time;
};

// The keep-alive client of the moment decides: none, or one that knows no
// time, gives no time; a client that replaced another (a restart of the
// network side) gives its clock's time, not the old one's.
TEST(KeepAliveRouterClockTest, EachUseAsksTheClockOfTheMoment) {
  std::shared_ptr<oxclientbase::IOXBaseClock> current;
  oxapplication::KeepAliveRouterClock clock([&] { return current; });
  EXPECT_TRUE(clock.GetRouterTime().is_not_a_date_time());

  current = std::make_shared<FixedClock>(ptime(boost::posix_time::not_a_date_time));
  EXPECT_TRUE(clock.GetRouterTime().is_not_a_date_time());

  const ptime first = time_from_string("2026-12-14 08:00:00");
  current = std::make_shared<FixedClock>(first);
  EXPECT_EQ(clock.GetRouterTime(), first);

  const ptime second = time_from_string("2026-12-14 09:30:00");
  current = std::make_shared<FixedClock>(second);
  EXPECT_EQ(clock.GetRouterTime(), second);

  // The keep-alive client's: none while the network side does not run.
  oxapplication::KeepAliveRouterClock keepAlive;
  EXPECT_TRUE(keepAlive.GetRouterTime().is_not_a_date_time());
}

}  // namespace oxtest::keep_alive_router_clock_test

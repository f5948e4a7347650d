#include "core/runtime/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace oxtest::deadline_timer_test {

namespace oxtest_wallclock {
// A step of the wall clock that the test makes, in microseconds.
std::atomic<long long> g_step{0};
}  // namespace oxtest_wallclock

// The wall clock as the C library reports it to this program, moved by the
// test's step: what keeps time by it sees the step, the monotonic clock does not.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long microseconds = now.tv_sec * 1'000'000LL + now.tv_nsec / 1000 + oxtest_wallclock::g_step.load();
  tv->tv_sec = static_cast<time_t>(microseconds / 1'000'000);
  tv->tv_usec = static_cast<suseconds_t>(microseconds % 1'000'000);
  return 0;
}

namespace {

namespace pt = boost::posix_time;

class WallClockStep {
 public:
  explicit WallClockStep(const pt::time_duration& step) { oxtest_wallclock::g_step = step.total_microseconds(); }
  ~WallClockStep() { oxtest_wallclock::g_step = 0; }
};

TEST(DeadlineTimer, AWallClockStepDoesNotFireAWait) {
  boost::asio::io_context io;
  auto hour = oxhelper::MakeAsioDeadlineTimer(io);
  bool hourPassed = false;
  bool nowPassed = false;
  hour->AsyncWait(pt::hours(1), [&](const boost::system::error_code& ec) { hourPassed = !ec; });
  {
    WallClockStep step(pt::hours(2));  // the network time arrives, or the user sets the clock
    // A wait that ends at once makes the service look at every timer it has.
    boost::asio::steady_timer now(io, std::chrono::seconds(0));
    now.async_wait([&](const boost::system::error_code& ec) { nowPassed = !ec; });
    while (!nowPassed) io.run_one();
    io.poll();
  }
  EXPECT_FALSE(hourPassed) << "an hour's wait ended after a step of the wall clock";
}

TEST(DeadlineTimer, DelaysOnTheMonotonicClock) {
  using Steady = std::chrono::steady_clock::duration;
  const struct {
    pt::time_duration delay;
    Steady expected;
  } cases[] = {
      {pt::milliseconds(1500), std::chrono::milliseconds(1500)},
      {pt::hours(24 * 365 * 100), std::chrono::hours(24 * 365 * 100)},
      {pt::seconds(-3), Steady::zero()},
      {pt::time_duration(pt::neg_infin), Steady::zero()},
      {pt::time_duration(pt::pos_infin), Steady::max()},
      {pt::hours(24 * 365 * 1000), Steady::max()},  // beyond what the clock counts: the longest wait, no overflow
  };
  for (const auto& c : cases) EXPECT_EQ(oxhelper::ToSteadyDuration(c.delay), c.expected) << pt::to_simple_string(c.delay);
  EXPECT_THROW(oxhelper::ToSteadyDuration(pt::time_duration(pt::not_a_date_time)), std::invalid_argument);
}

}  // namespace

}  // namespace oxtest::deadline_timer_test

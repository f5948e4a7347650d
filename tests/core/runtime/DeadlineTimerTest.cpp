#include "core/runtime/DeadlineTimer.h"

#include "core/runtime/CallAfter.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/TimeUtils.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Classes given no factory wait on the process-wide default one: a test that
// installs its manual clock there drives timers it never sees.
TEST(DeadlineTimer, ClassesGivenNoFactoryUseTheDefaultOne) {
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  clock->InstallAsDefault();
  int calls = 0;
  oxhelper::CallAfter(io, [&] { ++calls; }, pt::hours(2));
  auto timer = oxhelper::RecurringTimer::Create(io, [&] { calls += 10; }, pt::minutes(30), true, false);
  EXPECT_EQ(clock->PendingWaits(), 2u);
  clock->Advance(pt::minutes(30));
  io.poll();
  EXPECT_EQ(calls, 10);
  io.restart();
  clock->Advance(pt::minutes(90));
  io.poll();
  EXPECT_EQ(calls, 11);

  oxtest::ManualClock::UninstallDefault();
  auto steady = oxhelper::MakeDeadlineTimer(io);
  steady->AsyncWait(pt::hours(1), [](const boost::system::error_code&) {});
  EXPECT_EQ(clock->PendingWaits(), 0u) << "the steady timers are the default again";
  steady->Cancel();
  timer->Stop();
  io.restart();
  io.poll();
}

TEST(DeadlineTimer, AGivenFactoryWinsOverTheDefault) {
  boost::asio::io_context io;
  auto installed = oxtest::ManualClock::Create();
  auto given = oxtest::ManualClock::Create();
  installed->InstallAsDefault();
  auto timer = oxhelper::MakeDeadlineTimer(io, given->Factory());
  timer->AsyncWait(pt::seconds(5), [](const boost::system::error_code&) {});
  EXPECT_EQ(given->PendingWaits(), 1u);
  EXPECT_EQ(installed->PendingWaits(), 0u);
  timer.reset();
  io.poll();
  oxtest::ManualClock::UninstallDefault();
}

// A factory's clock is the one its timers wait on: a manual clock's reads
// where the test moved it; an empty factory reads the default factory's, and
// the product's factory (or a bare callable's) the steady clock.
TEST(DeadlineTimer, AFactoryReadsTheClockItsTimersWaitOn) {
  auto given = oxtest::ManualClock::Create();
  const oxhelper::DeadlineTimerFactory factory = given->Factory();
  const std::uint64_t start = factory.NowMs();
  given->Advance(pt::seconds(17));
  EXPECT_EQ(factory.NowMs() - start, 17000u);
  EXPECT_EQ(factory.Now(), given->Now());

  auto installed = oxtest::ManualClock::Create();
  installed->InstallAsDefault();
  installed->Advance(pt::minutes(3));
  EXPECT_EQ(oxhelper::DeadlineTimerFactory().Now(), installed->Now());
  EXPECT_EQ(oxhelper::OrDefault({}).Now(), installed->Now());
  oxtest::ManualClock::UninstallDefault();

  const oxhelper::DeadlineTimerFactory bare = [](boost::asio::io_context& io) {
    return oxhelper::MakeAsioDeadlineTimer(io);
  };
  for (const oxhelper::DeadlineTimerFactory& steady :
       {oxhelper::AsioDeadlineTimerFactory(), bare, oxhelper::DeadlineTimerFactory()}) {
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const auto read = steady.Now();
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
  }
}

// The completion of a wait runs on the owner's strand, as every other handler of the owner.
TEST(DeadlineTimer, AsyncWaitOnRunsTheHandlerOnTheStrand) {
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  auto clock = oxtest::ManualClock::Create();
  auto timer = clock->Factory()(io);
  std::vector<bool> onStrand;
  std::vector<boost::system::error_code> codes;
  auto handler = [&](const boost::system::error_code& ec) {
    onStrand.push_back(strand.running_in_this_thread());
    codes.push_back(ec);
  };
  oxhelper::AsyncWaitOn(*timer, pt::seconds(1), strand, handler);
  clock->Advance(pt::seconds(1));
  io.poll();
  oxhelper::AsyncWaitOn(*timer, pt::seconds(1), strand, handler);
  timer->Cancel();
  io.restart();
  io.poll();
  EXPECT_EQ(onStrand, (std::vector<bool>{true, true}));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_FALSE(codes[0]);
  EXPECT_EQ(codes[1], boost::asio::error::operation_aborted);
}

// The millisecond tick and the waits move together when the test installs a
// platform manual clock.
TEST(DeadlineTimer, AdvanceMovesAnInstalledPlatformClock) {
  auto platform = std::make_shared<oxplatform::ManualClock>(5'000'000'000ULL);
  const auto previous = oxplatform::SetClock(platform);
  auto clock = oxtest::ManualClock::Create();
  boost::asio::io_context io;
  auto timer = clock->Factory()(io);
  std::uint64_t tickAtExpiry = 0;
  timer->AsyncWait(pt::milliseconds(1500), [&](const boost::system::error_code&) {
    tickAtExpiry = oxhelper::GetTickCountMs();
  });
  EXPECT_EQ(oxhelper::GetTickCountMs(), 5000u);
  clock->Advance(pt::milliseconds(1500));
  io.poll();
  EXPECT_EQ(tickAtExpiry, 6500u);
  oxplatform::SetClock(previous);

  // Without a platform manual clock only the waits move.
  const std::uint64_t before = oxhelper::GetTickCountMs();
  clock->Advance(pt::hours(5));
  EXPECT_LT(oxhelper::GetTickCountMs() - before, 3'600'000u);
}

// Postponing moves a pending wait's end without running anything now: the
// handler runs once, with success, no earlier than the new end. An earlier
// end, no pending wait, a wait that ran or was cancelled: refused, nothing
// changed. Both the steady timers and the tests' manual clock keep to that.
TEST(DeadlineTimer, APostponedWaitRunsOnceAtItsNewEnd) {
  using Steady = std::chrono::steady_clock;
  boost::asio::io_context io;
  auto timer = oxhelper::MakeAsioDeadlineTimer(io);
  std::vector<boost::system::error_code> codes;
  auto record = [&](const boost::system::error_code& ec) { codes.push_back(ec); };
  EXPECT_FALSE(timer->Postpone(pt::milliseconds(10))) << "no wait is pending";

  const Steady::time_point start = Steady::now();
  timer->AsyncWait(pt::milliseconds(20), record);
  EXPECT_TRUE(timer->Postpone(pt::milliseconds(60)));
  EXPECT_TRUE(timer->Postpone(pt::milliseconds(150)));
  EXPECT_FALSE(timer->Postpone(pt::milliseconds(1))) << "an earlier end";
  EXPECT_FALSE(timer->Postpone(pt::time_duration(pt::pos_infin))) << "an end the clock does not count";
  while (codes.empty() && io.run_one() != 0) {
  }
  // A timer never ends early: only the lower bound is checked.
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(150));
  io.restart();
  io.poll();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_FALSE(codes[0]);
  EXPECT_FALSE(timer->Postpone(pt::milliseconds(10))) << "the wait ran";

  // A cancelled wait (postponed or not) ends once, aborted, and stays cancelled.
  codes.clear();
  timer->AsyncWait(pt::hours(1), record);
  EXPECT_TRUE(timer->Postpone(pt::hours(2)));
  timer->Cancel();
  EXPECT_FALSE(timer->Postpone(pt::hours(3)));
  // A new wait replaces a postponed one: the old handler ends aborted, the new one runs.
  timer->AsyncWait(pt::hours(1), record);
  EXPECT_TRUE(timer->Postpone(pt::hours(2)));
  timer->AsyncWait(pt::milliseconds(1), record);
  io.restart();
  while (codes.size() < 3 && io.run_one() != 0) {
  }
  io.restart();
  io.poll();
  EXPECT_EQ(codes, (std::vector<boost::system::error_code>{boost::asio::error::operation_aborted,
                                                         boost::asio::error::operation_aborted, {}}));

  // The manual clock: the postponed wait is due at its new end, not before.
  auto clock = oxtest::ManualClock::Create();
  auto manual = clock->Factory()(io);
  codes.clear();
  EXPECT_FALSE(manual->Postpone(pt::seconds(1)));
  manual->AsyncWait(pt::seconds(5), record);
  clock->Advance(pt::seconds(3));
  EXPECT_TRUE(manual->Postpone(pt::seconds(5)));
  EXPECT_FALSE(manual->Postpone(pt::seconds(4)));
  clock->Advance(pt::seconds(4));
  io.restart();
  io.poll();
  EXPECT_TRUE(codes.empty()) << "ran at the old end";
  clock->Advance(pt::seconds(1));
  io.restart();
  io.poll();
  EXPECT_EQ(codes, (std::vector<boost::system::error_code>{{}}));
  EXPECT_EQ(clock->RequestedDelays(), (std::vector<pt::time_duration>{pt::seconds(5), pt::seconds(5)}));
}

}  // namespace

}  // namespace oxtest::deadline_timer_test

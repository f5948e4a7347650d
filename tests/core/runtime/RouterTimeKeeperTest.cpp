/*
 * Checks that a received time is carried forward by the milliseconds elapsed since its receipt,
 * and that no time is given when none can be worked out. The fixture puts a manual clock in place
 * of the process-wide one, so AtMillisecond decides what the keeper's duration clock reads. A test
 * sets the clock, stores a time, moves the clock and asks again.
 */
#include "core/runtime/RouterTimeKeeper.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>

namespace oxtest::router_time_keeper_test {

namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

class RouterTimeKeeperTest : public ::testing::Test {
 protected:
  // SetClock hands back the clock it replaces; TearDown reinstalls it so that later tests do not
  // run on this one.
  void SetUp() override { previous_ = oxplatform::SetClock(platform_); }
  void TearDown() override { oxplatform::SetClock(previous_); }
  void AtMillisecond(std::uint64_t ms) { platform_->SetBootTimeNanoseconds(ms * 1'000'000ull); }

  std::shared_ptr<oxplatform::ManualClock> platform_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
  oxhelper::RouterTimeKeeper keeper_{std::make_shared<oxclientbase::DurationClock_Darwin>()};
};

TEST_F(RouterTimeKeeperTest, CarriesTheReceivedTimeForwardOnTheDurationClock) {
  const ptime received = time_from_string("2017-01-02 03:04:05");
  const struct {
    std::uint64_t setAt;
    std::uint64_t askedAt;
    ptime expected;
    const char* what;
  } cases[] = {
      // A time asked for in the millisecond of its receipt is the time received,
      // not "no time": the clock that just heard the router must know the time.
      {5000, 5000, received, "same millisecond"},
      {5000, 6500, received + milliseconds(1500), "1.5 s later"},
      {0xFFFFFF00ull, 0xFFFFFFFEull, received + milliseconds(0xFE), "just before the 32-bit count wraps"},
      {0xFFFFFF00ull, 0x1'0000'0010ull, ptime(), "the 32-bit count wrapped"},
      {0x1'0000'1000ull, 0x1'0000'2000ull, received + milliseconds(0x1000), "above 32 bits only the low word counts"},
  };
  // The cases share one keeper, each Set replacing the time before it. In the fourth, the low 32
  // bits fall from 0xFFFFFF00 to 0x10, below the count at receipt, so no time is given. In the
  // fifth they go from 0x1000 to 0x2000, which adds 4096 ms.
  for (const auto& c : cases) {
    AtMillisecond(c.setAt);
    keeper_.Set(received);
    AtMillisecond(c.askedAt);
    // Boost treats two not-a-date-time values as equal, so the comparison also works for the
    // expected ptime().
    EXPECT_EQ(keeper_.Get(), c.expected) << c.what;
  }
}

TEST_F(RouterTimeKeeperTest, NothingKeptOrInvalidatedGivesNoTime) {
  AtMillisecond(1000);
  EXPECT_TRUE(keeper_.Get().is_not_a_date_time()) << "nothing kept yet";
  keeper_.Set(time_from_string("2020-05-06 07:08:09"));
  AtMillisecond(2000);
  EXPECT_FALSE(keeper_.Get().is_not_a_date_time());
  keeper_.Invalidate();
  EXPECT_TRUE(keeper_.Get().is_not_a_date_time());
  keeper_.Set(ptime());
  EXPECT_TRUE(keeper_.Get().is_not_a_date_time()) << "an invalid time kept stays invalid";
}

}  // namespace

}  // namespace oxtest::router_time_keeper_test

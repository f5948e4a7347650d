/*
 * Checks tick readings against a manual clock that the fixture installs through SetClock, so the
 * expected values are exact. The sleep test stands outside the fixture and measures real time.
 */
#include "core/runtime/DurationClock_Darwin.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace oxtest::duration_clock_darwin_test {

namespace {

class DurationClockTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = oxplatform::SetClock(clock_); }
  // Puts back the clock that SetClock returned, or later tests would go on reading the manual one.
  void TearDown() override { oxplatform::SetClock(previous_); }
  std::shared_ptr<oxplatform::ManualClock> clock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
};

// Only the low 32 bits are inverted: 0x2000000FF becomes 0x2FFFFFF00, with the 2 kept.
TEST_F(DurationClockTest, NowAndInvertedNow) {
  oxclientbase::DurationClock_Darwin clock;
  const struct {
    uint64_t ms;
    uint64_t inverted;
  } cases[] = {{0, 0xFFFFFFFFull},
               {1, 0xFFFFFFFEull},
               {0x12345678ull, 0xEDCBA987ull},
               {0x1'0000'0000ull, 0x1'FFFF'FFFFull},
               {0x2'0000'00FFull, 0x2'FFFF'FF00ull}};
  for (const auto& c : cases) {
    // The extra 999999 ns show that milliseconds are cut off, not rounded.
    clock_->SetBootTimeNanoseconds(c.ms * 1'000'000ull + 999'999ull);
    EXPECT_EQ(clock.Now(), c.ms);
    EXPECT_EQ(clock.InvertedNow(), c.inverted);
  }
}

// 12.999 s reads as 12; five seconds later the clock reads 17 while the recorded start stays 12.
TEST_F(DurationClockTest, SecondsAndTheStartSecond) {
  clock_->SetBootTimeNanoseconds(12'999'000'000ull);
  EXPECT_EQ(oxhelper::GetTickCountSeconds(), 12u);
  oxhelper::RecordStartSecond();
  clock_->AdvanceMilliseconds(5000);
  EXPECT_EQ(oxhelper::GetStartSecond(), 12u);
  EXPECT_EQ(oxhelper::GetTickCountSeconds(), 17u);
}

TEST(SleepMs, SleepsAtLeastTheGivenTime) {
  const auto start = std::chrono::steady_clock::now();
  oxhelper::SleepMs(1001);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1001));
}

}  // namespace

}  // namespace oxtest::duration_clock_darwin_test

/*
 * Checks how a number of seconds is written as text, and how the time since an earlier tick is,
 * the latter on a manual clock put in place of the global one.
 */
#include "core/runtime/ElapsedTime.h"

#include "core/runtime/TimeUtils.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace oxtest::elapsed_time_test {

namespace {

TEST(ElapsedTime, MinutesAndSecondsBelowAnHourHoursFromThereOn) {
  // Hours are neither capped nor turned into days: 4294967295 s is 1193046 full hours with 1695 s
  // left, which is 28:15.
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0, L"0:00"},       {61, L"1:01"},       {600, L"10:00"},       {3599, L"59:59"},
      {3600, L"1:00:00"}, {3605, L"1:00:05"},  {3661, L"1:01:01"},    {360000, L"100:00:00"},
      {4294967295u, L"1193046:28:15"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(oxhelper::FormatElapsedTime(seconds), text) << seconds;
}

TEST(ElapsedTime, TheTimeSinceAStartCountsAcrossTheWrapOfTheTicksLowWord) {
  // The tick stands 10 s before its low word wraps; 75 s later it has wrapped.
  auto clock = std::make_shared<oxplatform::ManualClock>((0x1FFFFFFFFull - 9'999) * 1'000'000ull);
  const std::shared_ptr<const oxplatform::IClock> previous = oxplatform::SetClock(clock);
  const std::uint64_t start = oxhelper::GetTickCountMs();
  clock->AdvanceMilliseconds(75'000);
  // Proves that the wrap took place: the low word falls from 0xFFFFFFFF - 9999 to 65000, so a
  // 32-bit comparison would see time running backwards.
  ASSERT_LT(oxhelper::GetTickCountMs() & 0xFFFFFFFFu, start & 0xFFFFFFFFu);
  EXPECT_EQ(oxhelper::FormatElapsedSince(start), L"1:15");
  oxplatform::SetClock(previous);
}

}  // namespace

}  // namespace oxtest::elapsed_time_test

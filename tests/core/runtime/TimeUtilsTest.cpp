/*
 * Checks the time helpers: current time and zone texts, the tick count, conversions to Unix and
 * Core Foundation seconds, and formatting by pattern or by locale style. They depend on
 * process-wide state, namely the platform clock, the TZ variable and the current locale, so the
 * fixture sets all three before each test. A test then moves the manual clock and compares exact
 * texts or numbers.
 */
#include "core/runtime/TimeUtils.h"

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/IOXBaseClock.h"
#include "platform/Clock.h"
#include "platform/Locale.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <ctime>

namespace oxtest::time_utils_test {

using namespace oxhelper;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// The text carries no zone and is measured from 1970-01-01 00:00, so it counts as UTC. The result
// is in the microseconds that the manual clock takes.
int64_t UnixMicros(const char* text) {
  return (time_from_string(text) - ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
}

// Runs each test with a manual clock, a fixed time zone and an English locale.
class TimeUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetZone("Europe/Berlin");
    oxplatform::SetCurrentLocaleIdentifier("en_US");
    m_previous = oxplatform::SetClock(m_clock);
  }
  void TearDown() override {
    oxplatform::SetClock(m_previous);
    oxplatform::SetCurrentLocaleIdentifier("");
  }
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
  }

  // The test framework builds a new fixture object for each test, so a time set in one test cannot
  // reach the next.
  std::shared_ptr<oxplatform::ManualClock> m_clock = std::make_shared<oxplatform::ManualClock>();
  // The clock that SetClock replaced, held here so that TearDown can put it back.
  std::shared_ptr<const oxplatform::IClock> m_previous;
};

}  // namespace

TEST_F(TimeUtilsTest, CurrentTimeStringLongAndShort) {
  // 2017-01-09 07:05:03.042 UTC is 08:05:03.042 in Berlin (winter).
  m_clock->SetWallTimeMicroseconds(UnixMicros("2017-01-09 07:05:03.042999"));
  // Milliseconds are cut off, not rounded: 42999 microseconds show as .042.
  EXPECT_EQ(GetCurrentTimeString(false), L"2017/01/09 08:05:03.042");
  EXPECT_EQ(GetCurrentTimeString(), L"2017/01/09 08:05:03.042");
  EXPECT_EQ(GetCurrentTimeString(true), L"01/09 08:05:03.042");
  // Two calls within the same millisecond give the same text.
  m_clock->AdvanceMicroseconds(500);
  EXPECT_EQ(GetCurrentTimeString(false), L"2017/01/09 08:05:03.043");
  m_clock->AdvanceMicroseconds(100);
  EXPECT_EQ(GetCurrentTimeString(false), L"2017/01/09 08:05:03.043");
  EXPECT_EQ(GetCurrentTimeString(false).size(), 23u);
}

TEST_F(TimeUtilsTest, TimeZoneStringInSummerAndWinter) {
  // The zone name follows the date on the clock, so May gives summer time and January standard
  // time. The short form brings its own leading space and can be appended to a time text.
  m_clock->SetWallTimeMicroseconds(UnixMicros("2017-05-04 10:34:56"));
  EXPECT_EQ(GetTimeZoneString(false), L" (CEST)");
  EXPECT_EQ(GetTimeZoneString(true), L"Central European Summer Time (CEST)");
  m_clock->SetWallTimeMicroseconds(UnixMicros("2017-01-04 10:34:56"));
  EXPECT_EQ(GetTimeZoneString(false), L" (CET)");
  EXPECT_EQ(GetTimeZoneString(true), L"Central European Standard Time (CET)");
}

TEST_F(TimeUtilsTest, TickCountFollowsTheBootClock) {
  // 5,000,999,999 ns is just under 5001 ms and must be cut to 5000.
  m_clock->SetBootTimeNanoseconds(5'000'999'999ULL);
  EXPECT_EQ(GetTickCountMs(), 5000u);
  m_clock->AdvanceMilliseconds(250);
  EXPECT_EQ(GetTickCountMs(), 5250u);
}

TEST_F(TimeUtilsTest, PlatformDateConversionsTruncateTowardZero) {
  // Core Foundation counts seconds from 2001-01-01 00:00:00 UTC. Half a second before that gives 0
  // and one and a half seconds before gives -1, where rounding down would give -1 and -2.
  EXPECT_EQ(PTimeToCFDate(time_from_string("2001-01-01 00:00:00.999999")), 0.0);
  EXPECT_EQ(PTimeToCFDate(time_from_string("2000-12-31 23:59:59.5")), 0.0);
  EXPECT_EQ(PTimeToCFDate(time_from_string("2001-01-02 00:00:01")), 86401.0);
  EXPECT_EQ(PTimeToCFDate(time_from_string("2000-12-31 23:59:58.5")), -1.0);
  EXPECT_EQ(TimeUtils::PTimeToUnixTime(time_from_string("1970-01-02 00:00:00")), 86400);
  EXPECT_EQ(TimeUtils::PTimeToUnixTime(time_from_string("1969-12-31 23:59:59.5")), 0);
}

TEST_F(TimeUtilsTest, Time2String) {
  const ptime summer = time_from_string("2017-05-04 12:34:56");
  EXPECT_EQ(TimeUtils::Time2String(summer, L"%d-%m-%Y %H:%M:%S", true), L"04-05-2017 12:34:56");
  // The last argument says whether the time is printed unchanged; false converts it to local time,
  // here two hours later.
  EXPECT_EQ(TimeUtils::Time2String(summer, L"%d-%m-%Y %H:%M:%S", false), L"04-05-2017 14:34:56");
  // Special values print under their own names, whatever the pattern asks for.
  EXPECT_EQ(TimeUtils::Time2String(ptime(boost::posix_time::not_a_date_time), L"%d-%m-%Y", true),
            L"not-a-date-time");
  EXPECT_EQ(TimeUtils::Time2String(ptime(boost::posix_time::pos_infin), L"%d-%m-%Y", true), L"+infinity");

  oxtest::LogCapture capture;
  const ptime early = time_from_string("1960-01-01 00:00:00");
  // A time in 1960 lies before the Unix epoch. Its conversion to local time fails, which yields
  // empty text and a log entry, not an exception.
  EXPECT_EQ(TimeUtils::Time2String(early, L"%H:%M", false), L"");
  EXPECT_TRUE(capture.Contains(L"TimeUtils::Time2String: cannot convert time", 300));
}

namespace {

// A clock that answers what the test sets.
class AnsweringClock final : public oxclientbase::IOXBaseClock {
 public:
  explicit AnsweringClock(ptime answer) : answer_(answer) {}
  ptime GetRouterTime() override { return answer_; }

 private:
  const ptime answer_;
};

}  // namespace

// The device's time is the platform clock's, to the microsecond; a clock that
// knows the time wins, however far it is from the device's; its infinities
// are no reason to fall back.
TEST_F(TimeUtilsTest, CurrentUniversalTimeIsTheClocksWhenItKnowsOne) {
  m_clock->SetWallTimeMicroseconds(UnixMicros("2024-01-02 03:04:05.123456"));
  const ptime device = time_from_string("2024-01-02 03:04:05.123456");
  const ptime router = time_from_string("2024-01-02 08:30:00");
  // Only not_a_date_time may lead to the device time. Boost's is_special() is also true for the
  // infinities, so a fallback based on it would fail the last two rows.
  const struct {
    const char* name;
    std::shared_ptr<oxclientbase::IOXBaseClock> clock;
    ptime expected;
  } cases[] = {
      {"no clock", nullptr, device},
      {"a clock without time", std::make_shared<AnsweringClock>(ptime(boost::posix_time::not_a_date_time)), device},
      {"a clock hours ahead", std::make_shared<AnsweringClock>(router), router},
      {"+infinity", std::make_shared<AnsweringClock>(ptime(boost::posix_time::pos_infin)),
       ptime(boost::posix_time::pos_infin)},
      {"-infinity", std::make_shared<AnsweringClock>(ptime(boost::posix_time::neg_infin)),
       ptime(boost::posix_time::neg_infin)},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCurrentUniversalTime(c.clock), c.expected) << c.name;
}

TEST_F(TimeUtilsTest, FormatDateTimeStylesAndPatterns) {
  const ptime t = time_from_string("2017-05-04 12:34:56");  // 14:34:56 in Berlin
  EXPECT_EQ(FormatDateTime(t, 0, std::nullopt, true), L"May 4, 2017, 2:34:56 PM");
  EXPECT_EQ(FormatDateTime(t, kDateStyleShort, std::nullopt, true), L"5/4/17, 2:34 PM");
  EXPECT_EQ(FormatDateTime(t, kDateStyleLong, std::nullopt, true), L"May 4, 2017 at 2:34:56 PM CEST");
  // A given pattern replaces the style, and the quoted letter is printed literally where a bare h
  // would be an hour field.
  EXPECT_EQ(FormatDateTime(t, 0, std::wstring(L"yyyy-MM-dd HH:mm 'h'"), true), L"2017-05-04 14:34 h");
  // The holder must outlive the call below, which gets the reference through Get().
  const CFRefHolder pattern = CreateCFStringFromWString(L"EEEE d MMMM");
  EXPECT_EQ(FormatPTime(t, pattern.Get(), false, kDateStyleNone, kDateStyleNone), L"Thursday 4 May");
  // Without a pattern the two styles decide, date first and time second, so no date appears here.
  EXPECT_EQ(FormatPTime(t, nullptr, true, kDateStyleNone, kDateStyleShort), L"2:34 PM");
  // An unset time gives empty text here, unlike Time2String, which prints its name.
  EXPECT_EQ(FormatDateTime(ptime(boost::posix_time::not_a_date_time), 0, std::nullopt, true), L"");

  // The same time and style must now come out in German, so a formatter kept from the calls above
  // must not be reused across locales.
  oxplatform::SetCurrentLocaleIdentifier("de_DE");
  EXPECT_EQ(FormatDateTime(t, kDateStyleShort, std::nullopt, true), L"04.05.17, 14:34");
  EXPECT_EQ(FormatDateTime(t, kDateStyleFull, std::nullopt, true),
            L"Donnerstag, 4. Mai 2017 um 14:34:56 Central European Summer Time");
}

}  // namespace oxtest::time_utils_test

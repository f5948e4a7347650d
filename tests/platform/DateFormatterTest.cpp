/*
 * Checks date patterns, time zones, localised names and styles against one fixed moment in May
 * 2017. The fixture sets the TZ variable to Berlin for each test, so results for the system zone
 * do not depend on the machine. Explicit GMT cases cover the pattern letters and the edges of the
 * range.
 */
#include "platform/DateFormatter.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace oxtest::date_formatter_test {

using namespace oxplatform;

namespace {
// 2017-05-04 12:34:56.789 UTC as seconds since 2001.
constexpr double kMay2017 = 1493901296.789 - kAbsoluteTimeIntervalSince1970;

class DateFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    // The C library may keep the old zone until tzset makes it read TZ again.
    tzset();
  }
  Locale m_english{"en_US"};
  Locale m_german{"de_DE"};
};
}  // namespace

TEST_F(DateFormatterTest, PatternLetters) {
  const TimeZone gmt = TimeZone::Gmt();
  // Fractions are cut, not rounded, and padded with zeros: .789 gives 78 for SS and 7890000 for
  // seven letters. At noon K, counting 0 to 11, gives 0, and k, counting 1 to 24, gives 12. Two
  // quotes stand for one, and an unclosed quote runs to the end.
  const std::pair<const char*, const char*> cases[] = {
      {"yyyy/MM/dd HH:mm:ss.SSS", "2017/05/04 12:34:56.789"},
      {"yy-M-d h:m:s a", "17-5-4 12:34:56 PM"},
      {"EEE, MMM d", "Thu, May 4"},
      {"'at' HH 'o''clock' ''", "at 12 o'clock '"},
      {"S SS SSSSSSS", "7 78 7890000"},
      {"Z ZZZZ z", "+0000 GMT+00:00 GMT"},
      {"K k", "0 12"},
      {"", ""},
      {"'unterminated", "unterminated"},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(DateFormatter::FormatPattern(pattern, kMay2017, m_english, gmt), expected) << pattern;
  }
}

TEST_F(DateFormatterTest, SystemTimeZoneAndLocales) {
  const TimeZone zone = TimeZone::System();
  EXPECT_EQ(zone.Name(), "Europe/Berlin");
  // Summer time in Berlin is two hours ahead of GMT, which turns 12:34 into 14:34 below.
  EXPECT_EQ(zone.SecondsFromGmt(kMay2017), 7200);
  EXPECT_TRUE(zone.IsDaylightSavingTime(kMay2017));
  EXPECT_EQ(DateFormatter::FormatPattern("HH:mm z Z", kMay2017, m_english, zone), "14:34 CEST +0200");
  // 4 May is day 124 of 2017, so 100 days earlier is day 24, 24 January.
  EXPECT_EQ(DateFormatter::FormatPattern("EEEE d. MMMM", kMay2017 - 100 * 86400.0, m_german, zone),
            "Dienstag 24. Januar");
  EXPECT_EQ(zone.LocalizedName(TimeZoneNameStyle::Standard, m_english), "Central European Standard Time");
  EXPECT_EQ(zone.LocalizedName(TimeZoneNameStyle::ShortDaylightSaving, m_english), "CEST");

  DateFormatter formatter(std::make_shared<Locale>(m_english), DateFormatterStyle::Medium, DateFormatterStyle::Medium);
  // No zone was given, so the formatter uses the system one until SetTimeZone replaces it.
  EXPECT_EQ(formatter.FormatUtf8(kMay2017), "May 4, 2017, 2:34:56 PM");
  formatter.SetTimeZone(TimeZone::Gmt());
  EXPECT_EQ(formatter.FormatUtf8(kMay2017), "May 4, 2017, 12:34:56 PM");
  formatter.SetFormat("HH");
  EXPECT_EQ(formatter.EffectivePattern(), "HH");
  EXPECT_EQ(formatter.StringFromAbsoluteTime(kMay2017)->ToUtf8(), "12");

  setenv("TZ", "Asia/Dubai", 1);  // a zone whose abbreviation is a number
  tzset();
  EXPECT_EQ(TimeZone::System().Abbreviation(kMay2017), "GMT+04:00");
}

TEST_F(DateFormatterTest, TimesBeforeTheReferenceDateAndOutOfRange) {
  const TimeZone gmt = TimeZone::Gmt();
  // Half a second before the reference date must round down to the previous second and keep a
  // positive fraction, .500.
  EXPECT_EQ(DateFormatter::FormatPattern("yyyy-MM-dd HH:mm:ss.SSS", -0.5, m_english, gmt), "2000-12-31 23:59:59.500");
  // The negated constant is the start of 1970, so this is the day before it, with a negative Unix
  // time too.
  EXPECT_EQ(DateFormatter::FormatPattern("yyyy-MM-dd EEE", -kAbsoluteTimeIntervalSince1970 - 86400.0, m_english, gmt),
            "1969-12-31 Wed");
  // A time too large for a calendar date gives an empty string, and so does NaN.
  EXPECT_EQ(DateFormatter::FormatPattern("yyyy", 1e300, m_english, gmt), "");
  EXPECT_EQ(DateFormatter::FormatPattern("yyyy", std::numeric_limits<double>::quiet_NaN(), m_english, gmt), "");
}

}  // namespace oxtest::date_formatter_test

/*
 * Checks the rule that a log level below the configured one lasts a week and then goes back. Check
 * compares the level with the domain value of "Log_Level", records the start in
 * "LogLevelVerboseStarted" and, once the week is over, returns the level to go back to. Most tests
 * drive it directly with fake settings and a manual clock; the last one goes through the logger,
 * which runs the check when a level is applied.
 */
#include "core/runtime/LogLevelReset.h"

#include "core/runtime/CLogging.h"
#include "core/runtime/TimeUtils.h"
#include "platform/Clock.h"
#include "tests/core/runtime/FakeLoggerSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::log_level_reset_test {

namespace {

using oxhelper::LogLevelReset;
using oxtest::FakeLoggerSettings;

// The limit is 7 × 24 = 168 hours, so the tests step to 167 and then to 169.
constexpr int64_t kHourMs = 3600LL * 1000;

// Local time texts are compared across a week: no daylight-saving step in between.
const bool kUtc = [] {
  // Runs during static initialization, before any test. tzset makes the C library take up the new
  // zone.
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// Supplies a manual clock, settings without a bound logger, and a list that collects the log
// lines.
class LogLevelResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<oxplatform::ManualClock>(10'000'000'000ULL, 1'700'000'000'000'000LL);
    // SetClock returns the clock it replaces, which TearDown puts back.
    previous_ = oxplatform::SetClock(clock_);
  }
  void TearDown() override { oxplatform::SetClock(previous_); }

  // Both callbacks capture the fixture, so the returned object must not outlive the test.
  LogLevelReset MakeReset() {
    return LogLevelReset([this](int32_t level, const std::wstring& text) { lines_.emplace_back(level, text); },
                         [this] { return loggerLevel_; });
  }

  std::shared_ptr<oxplatform::ManualClock> clock_;
  std::shared_ptr<const oxplatform::IClock> previous_;
  std::vector<std::pair<int32_t, std::wstring>> lines_;
  int32_t loggerLevel_ = 50;
  FakeLoggerSettings settings_;
};

TEST_F(LogLevelResetTest, VerboseLevelLastsAWeekFromItsFirstApplication) {
  LogLevelReset reset = MakeReset();
  // Put changes only the value. The domain value stays at 100, the level that the reset returns
  // to.
  settings_.Put(L"Log_Level", std::int32_t{50});

  // An empty result means that the level may stay as it is.
  EXPECT_EQ(reset.Check(&settings_, 50), std::nullopt);
  const std::wstring started = settings_.Text(L"LogLevelVerboseStarted");
  EXPECT_EQ(started, oxhelper::GetCurrentTimeString(false)) << "the first application records the start";

  clock_->AdvanceMilliseconds(167 * kHourMs);
  // A further check must not renew the start, or a level applied again and again would never run
  // out.
  EXPECT_EQ(reset.Check(&settings_, 50), std::nullopt);
  EXPECT_EQ(settings_.Text(L"LogLevelVerboseStarted"), started) << "kept after 167 hours";
  EXPECT_EQ(settings_.Int(L"Log_Level"), 50);
  EXPECT_TRUE(lines_.empty());

  // Brings the total to 169 hours since the recorded start.
  clock_->AdvanceMilliseconds(2 * kHourMs);
  EXPECT_EQ(reset.Check(&settings_, 50), std::optional<int32_t>(100));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].first, 100);
  EXPECT_EQ(lines_[0].second, L"LogLevelReset::ResetLogLevel(): Resetting log level from 50 to 100 after 169 hours");
  EXPECT_EQ(settings_.Int(L"Log_Level"), 100);
  EXPECT_EQ(settings_.Text(L"LogLevelVerboseStarted"), L"") << "the start is empty again";
}

TEST_F(LogLevelResetTest, ALevelAtOrAboveTheConfiguredOneClearsARecordedStart) {
  LogLevelReset reset = MakeReset();
  settings_.Put(L"Log_Level", std::int32_t{50});
  reset.Check(&settings_, 50);
  ASSERT_FALSE(settings_.Text(L"LogLevelVerboseStarted").empty());

  // 100 equals the domain level, so the level is no longer verbose and the recorded start has to
  // go. Otherwise a later verbose period would count from the old start.
  settings_.Put(L"Log_Level", std::int32_t{100});
  EXPECT_EQ(reset.Check(&settings_, 100), std::nullopt);
  EXPECT_EQ(settings_.Text(L"LogLevelVerboseStarted"), L"");

  // Nothing recorded: nothing is set.
  const size_t sets = settings_.Sets().size();
  // The number of sets shows that an already empty start is not written again.
  reset.Check(&settings_, 200);
  EXPECT_EQ(settings_.Sets().size(), sets);
}

TEST_F(LogLevelResetTest, UnreadableStartResetsAtOnceAfterNamingIt) {
  // The number in the line tells the stage that failed: (1) for parts that are not numbers, (2)
  // for numbers that give no valid date, such as month 13 or 29 February in 2023, which is no leap
  // year.
  const struct {
    const wchar_t* recorded;
    const wchar_t* line;
  } cases[] = {
      {L"yesterday", L"LogLevelReset::Initialize(1): Unknown OldDate \"yesterday\""},
      {L"2024/xx/01 10:00:00.000", L"LogLevelReset::Initialize(1): Unknown OldDate \"2024/xx/01 10:00:00.000\""},
      {L"2024/13/01 10:00:00.000", L"LogLevelReset::Initialize(2): Unknown OldDate \"2024/13/01 10:00:00.000\""},
      {L"2023/02/29 10:00:00.000", L"LogLevelReset::Initialize(2): Unknown OldDate \"2023/02/29 10:00:00.000\""},
  };
  for (const auto& c : cases) {
    lines_.clear();
    LogLevelReset reset = MakeReset();
    // The reset of the previous case left the level at 100 and the start empty, so both are put in
    // again.
    settings_.Put(L"Log_Level", std::int32_t{50});
    settings_.Put(L"LogLevelVerboseStarted", std::wstring(c.recorded));
    EXPECT_EQ(reset.Check(&settings_, 50), std::optional<int32_t>(100)) << c.recorded;
    ASSERT_EQ(lines_.size(), 2u) << c.recorded;
    EXPECT_EQ(lines_[0], std::make_pair(int32_t{300}, std::wstring(c.line)));
    // There is no usable start to count from, so the line says 0 hours.
    EXPECT_EQ(lines_[1].second, L"LogLevelReset::ResetLogLevel(): Resetting log level from 50 to 100 after 0 hours");
  }
}

TEST_F(LogLevelResetTest, AStartInTheFutureStartsTheWeekNow) {
  LogLevelReset reset = MakeReset();
  settings_.Put(L"Log_Level", std::int32_t{50});
  settings_.Put(L"LogLevelVerboseStarted", std::wstring(L"2099/01/01 00:00:00.000"));
  EXPECT_EQ(reset.Check(&settings_, 50), std::nullopt);
  // The future start is replaced by the present time. If it were kept, the level would stay
  // verbose until a week after that date.
  EXPECT_EQ(settings_.Text(L"LogLevelVerboseStarted"), oxhelper::GetCurrentTimeString(false));
  clock_->AdvanceMilliseconds(169 * kHourMs);
  EXPECT_EQ(reset.Check(&settings_, 50), std::optional<int32_t>(100));
}

TEST_F(LogLevelResetTest, NoSettingsOrNoIntegerDomainLevelDoesNothing) {
  LogLevelReset reset = MakeReset();
  EXPECT_EQ(reset.Check(nullptr, 50), std::nullopt);
  // Define replaces the domain value with a text. Without an integer there, no level exists to
  // compare with or return to.
  settings_.Define(L"Log_Level", std::wstring(L"100"));
  EXPECT_EQ(reset.Check(&settings_, 50), std::nullopt);
  EXPECT_TRUE(settings_.Sets().empty());
}

TEST(LogLevelResetParse, Table) {
  using Status = LogLevelReset::StartStatus;
  // Only the fraction may be left out, but a point with no digits after it is refused. A sign, a
  // missing or extra part, or a number too large for the integer is NotANumber; OutOfRange is for
  // readable numbers outside the calendar or clock, such as hour 24. Year 0999 belongs there too,
  // as Boost's Gregorian dates begin in 1400.
  const struct {
    const wchar_t* text;
    Status status;
  } cases[] = {
      {L"2024/02/29 23:59:59.999", Status::Ok},  {L"2024/02/29 23:59:59", Status::Ok},
      {L"2024/02/30 10:00:00.000", Status::OutOfRange}, {L"2024/00/10 10:00:00.000", Status::OutOfRange},
      {L"2024/01/10 24:00:00.000", Status::OutOfRange}, {L"0999/01/10 10:00:00.000", Status::OutOfRange},
      {L"2024/01/10", Status::NotANumber},        {L"", Status::NotANumber},
      {L"2024/01/10 10:00", Status::NotANumber},  {L"2024/01/10/5 10:00:00.000", Status::NotANumber},
      {L"2024/-1/10 10:00:00.000", Status::NotANumber}, {L"99999999999/01/10 10:00:00.000", Status::NotANumber},
      {L"2024/01/10 10:00:00.", Status::NotANumber},
  };
  for (const auto& c : cases) EXPECT_EQ(LogLevelReset::ParseVerboseStart(c.text).status, c.status) << c.text;
  const auto parsed = LogLevelReset::ParseVerboseStart(L"2024/02/29 23:59:58.250");
  // The fraction .250 is read as 250 milliseconds, which Boost prints as six digits of
  // microseconds.
  EXPECT_EQ(boost::posix_time::to_simple_string(parsed.time), "2024-Feb-29 23:59:58.250000");
}

// The logger applies the reset when the level is next applied.
TEST_F(LogLevelResetTest, TheLoggerAppliesTheResetWhenTheLevelIsNextApplied) {
  // The logger comes first because the settings take its address; Initialize then gives the logger
  // the settings.
  oxhelper::CLogging logger;
  auto settings = std::make_shared<FakeLoggerSettings>(&logger);
  logger.Initialize(settings, nullptr);

  // SetValue passes the level on to the logger, whose check records the start in these same
  // settings.
  settings->SetValue(L"Log_Level", std::int32_t{50});
  EXPECT_EQ(logger.GetLogLevel(), 50);
  EXPECT_FALSE(settings->Text(L"LogLevelVerboseStarted").empty());

  clock_->AdvanceMilliseconds(167 * kHourMs);
  // Moving the clock does nothing by itself; the time is looked at only when a level is applied.
  logger.SetLogLevel(50);
  EXPECT_EQ(logger.GetLogLevel(), 50);

  clock_->AdvanceMilliseconds(2 * kHourMs);
  logger.SetLogLevel(50);
  // 50 was asked for, but the week is over, so the logger ends at 100 and the settings follow.
  EXPECT_EQ(logger.GetLogLevel(), 100);
  EXPECT_EQ(settings->Int(L"Log_Level"), 100);
  EXPECT_EQ(settings->Text(L"LogLevelVerboseStarted"), L"");
}

}  // namespace

}  // namespace oxtest::log_level_reset_test

/*
 * Drives the logging functions through a capture and compares level and wide text of the recorded
 * lines. A test opens a LogCapture, logs, and reads Lines() back, so lines written before the
 * capture stay out of the comparison. The log level is shared by the whole process: tests raise it
 * to check filtering, and the fixture puts it back. The same capture and threshold also serve the
 * shared OXLogging object, whose printf-style calls end up as the same kind of lines.
 */
#include "core/runtime/Logging.h"

#include "core/runtime/CLogging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"

#include <boost/format.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace oxtest::logging_facade_test {

namespace {

class LoggingFacade : public ::testing::Test {
 protected:
  // Two tests raise the level, to 301 and 150; left in place it would swallow lines that the next
  // test expects.
  void TearDown() override { oxhelper::SetLogLevel(0); }
};

TEST_F(LoggingFacade, ErrorCodeTextHasNoBlankBeforeTheValue) {
  oxtest::LogCapture capture;
  oxhelper::LogErrorCode(L"CTest::Run()", boost::system::errc::make_error_code(boost::system::errc::timed_out));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& [level, text] = lines[0];
  EXPECT_EQ(level, 300);
  // The text and the number 110 are those of Linux, so the expected string depends on the
  // platform.
  EXPECT_EQ(text, L"CTest::Run() errorcode: Connection timed out(110)");
}

TEST_F(LoggingFacade, ExceptionAndFormattedForms) {
  oxtest::LogCapture capture;
  // The two bytes are UTF-8 for one character; the expected lines hold it as the single wide
  // character U+00E4, which shows that the narrow what() text is decoded and not widened byte by
  // byte.
  const std::runtime_error error("bad \xc3\xa4 input");
  oxhelper::LogException(L"CParser::Parse()", error);
  oxhelper::LogExceptionFormatted(boost::wformat(L"CParser[%1%]::Parse()") % 7, error);
  oxhelper::LogErrorCodeFormatted(boost::wformat(L"CSocket[%1%]::Read()") % 3,
                                  boost::system::errc::make_error_code(boost::system::errc::connection_refused));
  oxhelper::LogFormatted(boost::wformat(L"%1% and %2%") % L"one" % 2, 200);
  const std::vector<std::pair<int, std::wstring>> expected = {
      {300, L"CParser::Parse() exception: bad \u00e4 input"},
      {300, L"CParser[7]::Parse() exception: bad \u00e4 input"},
      {300, L"CSocket[3]::Read() errorcode: Connection refused(111)"},
      {200, L"one and 2"}};
  EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(LoggingFacade, LevelTestAppliesToEveryFunction) {
  oxtest::LogCapture capture;
  // One above the level 300 used by the exception and error code forms, so they are dropped
  // together with the plain text at 300, and only 400 gets through.
  oxhelper::SetLogLevel(301);
  EXPECT_EQ(oxhelper::GetLogLevel(), 301);
  oxhelper::LogException(L"ctx", std::runtime_error("x"));
  oxhelper::LogErrorCode(L"ctx", boost::system::errc::make_error_code(boost::system::errc::timed_out));
  oxhelper::LogText(L"below", 300);
  oxhelper::LogText(L"critical", 400);
  const std::vector<std::pair<int, std::wstring>> expected = {{400, L"critical"}};
  EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(LoggingFacade, RateLimitedFormsShareTheGuardOfTheirPlace) {
  // The manual clock stands still during both loops, so the eight calls fall into the same instant
  // and the limit depends on their count alone.
  auto clock = std::make_shared<oxplatform::ManualClock>(10'000'000'000ULL);
  const auto previous = oxplatform::SetClock(clock);
  oxtest::LogCapture capture;
  static const int place = 0;
  for (int i = 0; i < 4; ++i) oxhelper::LogRateLimited(100, &place, boost::wformat(L"line %1%") % i);
  for (int i = 4; i < 8; ++i) oxhelper::LogRateLimitedText(100, &place, L"line " + std::to_wstring(i));
  // Put back before the assertions, since a failing ASSERT returns early and would leave the
  // manual clock to later tests.
  oxplatform::SetClock(previous);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5].second, L"line 5 -- next log entries will be omitted --");
}

TEST_F(LoggingFacade, CaptureSeesOnlyItsOwnLines) {
  oxhelper::LogText(L"before the capture", 100);
  oxtest::LogCapture capture;
  oxhelper::LogText(L"inside", 100);
  EXPECT_FALSE(capture.Contains(L"before the capture"));
  EXPECT_FALSE(capture.Contains(L"Logger started."));
  EXPECT_TRUE(capture.Contains(L"inside", 100));
}

TEST_F(LoggingFacade, UserInterfaceLogging) {
  oxtest::LogCapture capture;
  auto logging = OXLogging::sharedInstance();
  EXPECT_EQ(logging, OXLogging::sharedInstance());
  logging->logWithFormat("%s has %d items", "list", 3);
  logging->logWarningWithFormat("warning %u", 7u);
  logging->logErrorWithFormat("error \xe2\x82\xac");
  // Logs nothing even at level 0, so no entry for it stands in the expected list.
  logging->logDebugWithFormat("never %d", 1);
  oxhelper::SetLogLevel(150);
  logging->logWithFormat("info is filtered");
  logging->logWarningWithFormat("warning passes");
  const std::vector<std::pair<int, std::wstring>> expected = {
      {100, L"list has 3 items"}, {200, L"warning 7"}, {300, L"error \u20ac"}, {200, L"warning passes"}};
  EXPECT_EQ(capture.Lines(), expected);
  // With the filter open again, silence from the debug call cannot be put down to the level of
  // 150.
  oxhelper::SetLogLevel(0);
  logging->logDebugWithFormat("still nothing");
  EXPECT_EQ(capture.Lines().size(), expected.size());
}

}  // namespace

}  // namespace oxtest::logging_facade_test

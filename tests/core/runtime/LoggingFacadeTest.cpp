#include <gtest/gtest.h>

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

TEST(LoggingFacade, ErrorCodeTextHasNoBlankBeforeTheValue) {
  oxtest::LogCapture capture;
  oxhelper::LogErrorCode(L"CTest::Run()", boost::system::errc::make_error_code(boost::system::errc::timed_out));
  ASSERT_EQ(capture.Lines().size(), 1u);
  const auto lines = capture.Lines();
  const auto& [level, text] = lines[0];
  EXPECT_EQ(level, 300);
  EXPECT_EQ(text.rfind(L"CTest::Run() errorcode: ", 0), 0u);
  EXPECT_NE(text.find(L"(110)"), std::wstring::npos);
}

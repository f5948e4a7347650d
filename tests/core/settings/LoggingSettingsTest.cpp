/*
 * Checks that changes to the logging keys reach the logger once ConnectLoggingSettings has been
 * called, and that nothing reaches it before. Calls go to a process-wide target: the fixture
 * installs one that writes each call down as text, and a null target selects the process logger
 * instead. The fixture sets the target before a test connects its settings and removes it
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/LoggingSettings.h"
#include "core/settings/Settings.h"
#include "support/LogCapture.h"

namespace oxtest::logging_settings_test {

namespace {

using oxhelper::Settings;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace keys = oxhelper::GlobalSettingsKeys;

class RecordingTarget : public oxhelper::ILoggingSettingsTarget {
 public:
  void SetLoggerState(int state) override { calls.push_back("state=" + std::to_string(state)); }
  void SetLogLevel(int level) override { calls.push_back("level=" + std::to_string(level)); }
  // The directory is narrowed character by character, which is exact for ASCII paths such as the
  // one used here.
  void SetLogDirectory(const std::wstring& directory) override {
    calls.push_back("directory=" + std::string(directory.begin(), directory.end()));
  }
  void SetSuspended(bool suspended) override { calls.push_back(suspended ? "suspended=1" : "suspended=0"); }
  void SetMaxFileSize(std::uint32_t bytes) override { calls.push_back("max=" + std::to_string(bytes)); }
  std::vector<std::string> calls;
};

class LoggingSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    oxhelper::SetLoggingSettingsTarget(target);
  }
  void TearDown() override { oxhelper::SetLoggingSettingsTarget(nullptr); }
  // The tests change values through this public path, so what they observe is the change handler
  // and not a direct call to the target.
  void Set(const std::wstring& name, const SettingsValue& value) {
    settings.SetProperty(name, value, false, oxhelper::ChangedByUser);
  }

  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  Settings settings{{1, 0}, {}, 0};
};

TEST_F(LoggingSettingsTest, HandlersFollowTheLoggingKeysWithTheCurrentValues) {
  settings.ConnectLoggingSettings();
  // Connecting reports no current values. A caller that needs the logger in step from the start
  // cannot rely on the connection for it.
  EXPECT_THAT(target->calls, IsEmpty());  // no trigger at connection

  Set(keys::Logging, false);
  Set(keys::Log_Level, std::int32_t{50});
  Set(keys::Log_Directory, std::wstring(L"/var/log/ox"));
  Set(keys::Logging_Is_Paused, true);
  Set(keys::MaxLogFileSize, std::int32_t{3});
  // The size key counts units of 1048576 bytes, so 3 arrives as 3 * 1048576 = 3145728.
  EXPECT_THAT(target->calls, ElementsAre("state=0", "level=50", "directory=/var/log/ox", "suspended=1",
                                         "max=3145728"));
  EXPECT_FALSE(settings.GetBool(keys::Logging));  // pausing leaves "Logging" alone
}

TEST_F(LoggingSettingsTest, OutOfRangeMaximumSizeIsRefusedInsteadOfWrapping) {
  settings.ConnectLoggingSettings();
  oxtest::LogCapture log;
  // 4096 * 1048576 is exactly 2^32, which would wrap to 0 in the 32-bit byte count.
  Set(keys::MaxLogFileSize, std::int32_t{4096});  // 2^32 bytes
  Set(keys::MaxLogFileSize, std::int32_t{-1});
  Set(keys::MaxLogFileSize, std::int32_t{4095});
  // 4095 is the largest size that fits, at 4293918720 bytes. The unsigned operands matter, since
  // the product overflows a signed int.
  EXPECT_THAT(target->calls, ElementsAre("max=" + std::to_string(4095u * 1048576u)));
  EXPECT_TRUE(log.Contains(L"MaxLogFileSize 4096 out of range", 200));
}

TEST_F(LoggingSettingsTest, WithoutConnectTheLoggerIsNotDriven) {
  Set(keys::Logging, false);
  EXPECT_THAT(target->calls, IsEmpty());
}

TEST_F(LoggingSettingsTest, DefaultTargetDrivesTheProcessLogger) {
  oxhelper::SetLoggingSettingsTarget(nullptr);
  settings.ConnectLoggingSettings();
  Set(keys::MaxLogFileSize, std::int32_t{3});
  EXPECT_EQ(oxhelper::CLogging::Instance().GetMaxFileSize(), 3145728u);
  Set(keys::Logging_Is_Paused, true);
  EXPECT_TRUE(oxhelper::CLogging::Instance().IsSuspended());
  // Resuming is checked last, which also leaves the shared logger running for the tests that
  // follow.
  Set(keys::Logging_Is_Paused, false);
  EXPECT_FALSE(oxhelper::CLogging::Instance().IsSuspended());
}

}  // namespace

}  // namespace oxtest::logging_settings_test

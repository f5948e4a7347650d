/*
 * Checks that the adapter passes reads and writes on to a Settings object, that it copes with
 * those settings being destroyed, and that a logger can undo an old verbose level through it. The
 * adapter does not keep the settings alive, so its owner may drop them first. The last test joins
 * settings, adapter and logger and follows one level through the three.
 */
#include "core/settings/LoggerSettingsAdapter.h"

#include "core/runtime/CLogging.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxtest::logger_settings_adapter_test {

namespace {

using oxhelper::LoggerSettingsAdapter;
using oxhelper::Settings;
namespace keys = oxhelper::GlobalSettingsKeys;

std::shared_ptr<Settings> MakeSettings() { return std::make_shared<Settings>(oxhelper::PropertyFlags{1, 0}, Settings::ConverterList{}, 0); }

TEST(LoggerSettingsAdapter, ReadsValuesAndDomainValuesAndSetsThroughTheSettings) {
  auto settings = MakeSettings();
  LoggerSettingsAdapter adapter(settings);
  EXPECT_EQ(adapter.GetDomainValue(keys::Log_Level), SettingsValue(std::int32_t{100}));
  EXPECT_EQ(adapter.GetDomainValue(keys::LogLevelVerboseStarted), SettingsValue(std::wstring()));

  adapter.SetValue(keys::Log_Level, std::int32_t{50});
  EXPECT_EQ(settings->GetInt(keys::Log_Level), 50);
  EXPECT_EQ(adapter.GetValue(keys::Log_Level), SettingsValue(std::int32_t{50}));
  // The domain value is the default, so it stays at 100 while the value in effect is 50.
  EXPECT_EQ(adapter.GetDomainValue(keys::Log_Level), SettingsValue(std::int32_t{100})) << "the domain value stays";

  EXPECT_FALSE(oxhelper::IsDefined(adapter.GetValue(L"NoSuchKey")));
}

TEST(LoggerSettingsAdapter, OwnIdFromTheQueryOrTheCachedClientId) {
  auto settings = MakeSettings();
  // An ID query given to the constructor wins; without one the ID cached in the settings is used.
  EXPECT_EQ(LoggerSettingsAdapter(settings, [] { return 4711u; }).GetOwnId(), 4711u);
  EXPECT_EQ(LoggerSettingsAdapter(settings).GetOwnId(), static_cast<std::uint32_t>(settings->GetCachedClientID()));
}

TEST(LoggerSettingsAdapter, SettingsThatAreGoneReadAsUndefinedAndTakeNoSets) {
  auto settings = MakeSettings();
  LoggerSettingsAdapter adapter(settings);
  // This was the last owning pointer, so the settings are destroyed while the adapter lives on.
  settings.reset();
  EXPECT_FALSE(oxhelper::IsDefined(adapter.GetValue(keys::Log_Level)));
  EXPECT_FALSE(oxhelper::IsDefined(adapter.GetDomainValue(keys::Log_Level)));
  adapter.SetValue(keys::Log_Level, std::int32_t{50});
  EXPECT_EQ(adapter.GetOwnId(), 0u);
}

// The verbose level through a real settings object and the logger: recorded,
// then reset by the logger a week later.
TEST(LoggerSettingsAdapter, TheLoggerResetsAVerboseLevelThroughTheSettings) {
  // A local logger keeps the changed level away from the process-wide instance.
  oxhelper::CLogging logger;
  auto settings = MakeSettings();
  auto adapter = std::make_shared<LoggerSettingsAdapter>(settings);
  logger.Initialize(adapter, nullptr);
  // This test does not connect the settings to the logger, so the level is given to both by hand.
  settings->SetProperty(keys::Log_Level, std::int32_t{50}, false, oxhelper::ChangedByUser);
  logger.SetLogLevel(50);
  EXPECT_FALSE(settings->GetString(keys::LogLevelVerboseStarted).empty());
  // Backdates the recorded start. The next SetLogLevel(50) then finds the verbose period over,
  // goes back to 100 in the logger and the settings, and empties the stamp.
  settings->SetProperty(keys::LogLevelVerboseStarted, std::wstring(L"2001/01/01 00:00:00.000"), false,
                        oxhelper::ChangedByUser);
  logger.SetLogLevel(50);
  EXPECT_EQ(logger.GetLogLevel(), 100);
  EXPECT_EQ(settings->GetInt(keys::Log_Level), 100);
  EXPECT_EQ(settings->GetString(keys::LogLevelVerboseStarted), L"");
}

}  // namespace

}  // namespace oxtest::logger_settings_adapter_test

/*
 * Checks the reader of the custom settings file and the application delegate's step that applies
 * it at start. The first tests feed text or a file straight to CustomSettings and look at the
 * entries. The fixture's tests run initCustomSettings over machine settings that already hold
 * stored values, then check three places: the settings in memory, the storage behind them and the
 * alert on screen. The file counts only with the user-defaults flag set and at least one entry
 * read.
 */
#include "app/CustomSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/OXAppDelegateBase.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/core/settings/RecordingStorage.h"
#include "tests/support/UiDriver.h"

namespace oxtest::custom_settings_test {

using oxapplication::CustomSettings;
namespace Global = oxhelper::GlobalSettingsKeys;
namespace Client = oxclientbase::ClientSettingsKeys;

// Creates the folder first, as it may not exist yet, and replaces any earlier content. Binary mode
// keeps carriage returns and invalid bytes exactly as the test wrote them.
void WriteFile(const std::string& text) {
  const std::filesystem::path file = CustomSettings::DefaultFile();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Two lines survive and two do not. "my gw" loses its space and becomes "mygw"; abc has no digits
// and reads as the number 0. CustomRouter is dropped because its key is not quoted,
// ClientStatisticsDebug because its value holds a second equals sign.
const char kExample[] =
    "\"Gatewayname\"=\"my gw\"\r\n\"UseTestMasterKeys\"=abc\nCustomRouter=\"x\"\n\"ClientStatisticsDebug\"=\"a=b\"";

// The reader's rules, line by line: what becomes an entry and what it holds.
TEST(CustomSettingsTest, ReadsQuotedKeysWithTextOrNumberValues) {
  // A quoted value is text; anything else is read as a number from its leading digits, so -42abc
  // gives -42. A lone quote is not a quoted value and therefore reads as 0, while an empty pair of
  // quotes is empty text. Three quotes make a valid, empty key, but one alone makes none. Spaces
  // vanish even inside quotes, and of two equal keys the later wins.
  const struct {
    const char* text;
    CustomSettings::Dictionary entries;
  } cases[] = {
      {kExample, {{"Gatewayname", std::string("mygw")}, {"UseTestMasterKeys", std::int64_t{0}}}},
      {"Key=\"x\"", {}},
      {"\"a\"=\"1\"=\"2\"", {}},
      {"no equals sign", {}},
      {"\"\"\"=5", {{"", std::int64_t{5}}}},
      {"\"=5", {}},
      {"\"k\"=\"", {{"k", std::int64_t{0}}}},
      {"\"k\" = -42abc", {{"k", std::int64_t{-42}}}},
      {"\"k\"=\"1\"\n\"k\"=\"2\"", {{"k", std::string("2")}}},
      {"\"k\"=7\r\r\n\r", {{"k", std::int64_t{7}}}},
      {"\" a b \"=\" c d \"", {{"ab", std::string("cd")}}},
      {"\"k\"=\"\"", {{"k", std::string()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CustomSettings::ParseText(c.text), c.entries) << c.text;
}

TEST(CustomSettingsTest, TypedReadsFollowTheValuesKind) {
  // Numbers are true when not 0; text is judged by its content, so "1" and "yes" are true and "no"
  // is false.
  WriteFile("\"n0\"=0\n\"n5\"=5\n\"t1\"=\"1\"\n\"tno\"=\"no\"\n\"tyes\"=\"yes\"\n\"text\"=\"abc\"");
  const CustomSettings custom;
  EXPECT_TRUE(custom.hasCustomSettings());
  EXPECT_FALSE(custom.getBoolForKey("n0"));
  EXPECT_TRUE(custom.getBoolForKey("n5"));
  EXPECT_TRUE(custom.getBoolForKey("t1"));
  EXPECT_FALSE(custom.getBoolForKey("tno"));
  EXPECT_TRUE(custom.getBoolForKey("tyes"));
  EXPECT_FALSE(custom.getBoolForKey("absent"));
  EXPECT_EQ(custom.getStringForKey("text"), "abc");
  // A number is not turned into text: it reads as empty, just like an absent key.
  EXPECT_EQ(custom.getStringForKey("n5"), "");
  EXPECT_EQ(custom.getStringForKey("absent"), "");
}

TEST(CustomSettingsTest, AbsentUnreadableOrForeignFilesGiveNoEntries) {
  // Has to come before the first WriteFile, while there is no file at all.
  EXPECT_FALSE(CustomSettings().hasCustomSettings());
  // The line is well formed, but 0xFF and 0xFE never occur in UTF-8, and that costs the entry.
  WriteFile("\"k\"=\"\xFF\xFE\"");
  EXPECT_FALSE(CustomSettings().hasCustomSettings());
  // The first line alone would be a valid entry of 6 bytes; the padding lifts the file 6 bytes
  // over the limit, and then nothing is read.
  WriteFile("\"k\"=1\n" + std::string(CustomSettings::kMaxFileSize, ' '));
  EXPECT_FALSE(CustomSettings().hasCustomSettings());
  // The file must go first, since a directory cannot be created where a file of that name stands.
  std::filesystem::remove(CustomSettings::DefaultFile());
  std::filesystem::create_directories(CustomSettings::DefaultFile());
  EXPECT_FALSE(CustomSettings().hasCustomSettings());
}

// initCustomSettings over machine settings with stored values, the key
// window showing a controller of the test.
class InitCustomSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_->Put(Global::Gatewayname, std::wstring(L"stored-gw"));
    storage_->Put(Client::CustomRouter, std::wstring(L"stored-router"));
    // Every storage the settings ask for is this one recorder, so later writes and deletes show up
    // in it.
    settings_->SetStorageFactory([s = storage_] { return s; });
    ASSERT_TRUE(settings_->LoadFromStorage(storage_, {}));
    // initCustomSettings is given only the user defaults; it reaches these settings through the
    // global set here, which TearDown clears again.
    oxnetwork::SetGlobalMachineSettings(settings_);
    window_->setRootViewController(root_);
    // The alert needs a visible key window with a controller to appear on.
    window_->makeKeyAndVisible();
    driver_.Pump();
    // Loading has used the storage too; those calls are dropped so that tests see only what
    // initCustomSettings causes.
    storage_->ClearCalls();
  }
  void TearDown() override {
    oxnetwork::SetGlobalMachineSettings(nullptr);
    // Hidden so that this window does not stay on screen for the next test.
    window_->setHidden(true);
    driver_.Pump();
  }

  UiDriver driver_;
  std::shared_ptr<RecordingStorage> storage_ = std::make_shared<RecordingStorage>();
  std::shared_ptr<oxnetwork::MachineSettings> settings_ = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<oxplatform::Window> window_ = std::make_shared<oxplatform::Window>();
  std::shared_ptr<oxplatform::ViewController> root_ = std::make_shared<oxplatform::ViewController>();
  oxplatform::UserDefaults defaults_;
  std::shared_ptr<oxapplication::OXAppDelegateBase> delegate_ = std::make_shared<oxapplication::OXAppDelegateBase>();
};

TEST_F(InitCustomSettingsTest, WithTheFlagTheFileHoldsForThisRunAndIsShown) {
  WriteFile(kExample);
  defaults_.setBool(true, oxapplication::OXAppDelegateBase::kUseCustomConfig);
  delegate_->initCustomSettings(defaults_);
  driver_.Pump();

  EXPECT_EQ(settings_->GetString(Global::Gatewayname), L"mygw");
  EXPECT_FALSE(settings_->GetBool(Global::UseTestMasterKeys));
  // The file gives this setting no entry, yet the stored "stored-router" does not show through:
  // all four settings are overridden together.
  EXPECT_EQ(settings_->GetString(Client::CustomRouter), L"");
  EXPECT_EQ(settings_->GetString(Client::ClientStatisticsDebug), L"");
  // For this run only: the storage is neither written nor cleared.
  EXPECT_TRUE(storage_->CallsStartingWith("Set").empty());
  EXPECT_TRUE(storage_->CallsStartingWith("Delete").empty());
  EXPECT_EQ(storage_->Stored(Global::Gatewayname), SettingsValue(std::wstring(L"stored-gw")));

  const auto alert = driver_.TopAlert();
  ASSERT_TRUE(alert) << driver_.Dump();
  EXPECT_EQ(alert->title()->ToUtf8(), "customsettings.cfg loaded");
  // All four settings in a fixed order, one per line; those without an entry have nothing after
  // the colon.
  EXPECT_EQ(alert->message()->ToUtf8(), "Gatewayname:mygw\nUseTestMasterKeys:0\nCustomRouter:\nClientStatisticsDebug:\n");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title()->ToUtf8(), "OK");
  EXPECT_EQ(alert->actions()[0]->style(), oxplatform::AlertActionStyle::Default);
  EXPECT_TRUE(driver_.TapAlertAction("OK"));
}

TEST_F(InitCustomSettingsTest, AQuotedNumberIsReadByTheTextRule) {
  WriteFile("\"UseTestMasterKeys\"=\"1\"\n\"Gatewayname\"=\"gw\"");
  defaults_.setBool(true, oxapplication::OXAppDelegateBase::kUseCustomConfig);
  delegate_->initCustomSettings(defaults_);
  driver_.Pump();
  // The quotes make the value text, and the text "1" counts as true; the alert shows it as 1 as
  // well.
  EXPECT_TRUE(settings_->GetBool(Global::UseTestMasterKeys));
  const auto alert = driver_.TopAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message()->ToUtf8(), "Gatewayname:gw\nUseTestMasterKeys:1\nCustomRouter:\nClientStatisticsDebug:\n");
}

// Without the flag (or without entries) the four settings go back to their
// defaults, stored: what an earlier run kept is removed.
TEST_F(InitCustomSettingsTest, WithoutTheFlagOrEntriesTheSettingsReturnToTheirDefaults) {
  // Two ways to the same result: first a good file without the flag, then the flag with a file
  // whose only key is unquoted and so yields no entry.
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    WriteFile(flag ? "CustomRouter=\"x\"" : kExample);
    defaults_.setBool(flag, oxapplication::OXAppDelegateBase::kUseCustomConfig);
    // Set anew in each round, because the round before has removed both values.
    settings_->SetProperty(Global::Gatewayname, std::wstring(L"stored-gw"), false, oxhelper::ChangedByUser);
    settings_->SetProperty(Client::CustomRouter, std::wstring(L"stored-router"), false, oxhelper::ChangedByUser);
    storage_->ClearCalls();
    delegate_->initCustomSettings(defaults_);
    driver_.Pump();

    EXPECT_EQ(settings_->GetString(Global::Gatewayname), L"");
    EXPECT_FALSE(settings_->GetBool(Global::UseTestMasterKeys));
    EXPECT_EQ(settings_->GetString(Client::CustomRouter), L"");
    EXPECT_EQ(settings_->GetString(Client::ClientStatisticsDebug), L"");
    // An empty value means nothing is stored any more, unlike the run with the flag, where the
    // stored gateway survives.
    EXPECT_EQ(storage_->Stored(Global::Gatewayname), SettingsValue());
    EXPECT_EQ(storage_->Stored(Client::CustomRouter), SettingsValue());
    EXPECT_FALSE(driver_.TopAlert()) << driver_.Dump();
  }
}

}  // namespace oxtest::custom_settings_test

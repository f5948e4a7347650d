/*
 * Checks how the GUI settings treat values arriving from the network side. ReceivedSettingCheck
 * gets a settings change command and returns true when the object keeps its own value; otherwise
 * it returns false, and a differing readable value has been taken over. The GUI class protects
 * three password settings this way while their value differs from the stored one, whereas the base
 * class takes whatever arrives. Commands without a readable value leave the settings alone.
 */
#include "core/settings/UserSettingsGUI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/UserSettingsKeys.h"
#include "support/LogCapture.h"

namespace oxtest::user_settings_gui_test {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
namespace uk = oxshared::UserSettingsKeys;

// Wraps three equal bytes as a settings value, so that two values differ exactly when their byte
// arguments differ.
SettingsValue Bytes(std::uint8_t b) {
  const std::uint8_t data[] = {b, b, b};
  return SettingsValue(oxhelper::CByteArrayWrapper(data, sizeof data).ToByteArrayTuple());
}

// Builds the command with the production code, so the test uses the same parameter layout as a
// real sender. The last argument is null because there is no previous value to pass along.
std::shared_ptr<oxhelper::BCommand> Received(const std::wstring& name, const SettingsValue& value) {
  return oxshared::UserSettings::BuildSettingsChangeCommand(name, value, nullptr);
}

TEST(UserSettingsGUI, CreateLoadsAndRecordsTheRunningVersion) {
  const std::shared_ptr<oxgui::UserSettingsGUI> settings = oxgui::UserSettingsGUI::Create();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetString(oxhelper::GlobalSettingsKeys::Version), oxhelper::GetVersionString());
}

// Whether a value the network side sends is taken, for the three settings
// that keep a value of their own and for the others.
TEST(UserSettingsGUI, OnlyAnOwnValueThatIsNotStoredYetIsKept) {
  // For kStoredValue the own field of the case is not used: the settings object is left at its
  // default.
  enum Own { kStoredValue, kChangedInMemory };
  struct Case {
    const wchar_t* name;
    SettingsValue own;
    Own how;
    SettingsValue received;
    bool kept;
  };
  // The first three rows separate the conditions: a changed value that differs is kept, an
  // unchanged one gives way, and an equal one needs no keeping. The last row shows that
  // SessionPasswordText gets no such protection.
  const std::vector<Case> cases = {
      {ck::CKQPasswordData, Bytes(1), kChangedInMemory, Bytes(2), true},
      {ck::CKQPasswordData, Bytes(0), kStoredValue, Bytes(2), false},
      {ck::CKQPasswordData, Bytes(1), kChangedInMemory, Bytes(1), false},
      {ck::CKQPasswordId, std::wstring(L"own"), kChangedInMemory, std::wstring(L"theirs"), true},
      {ck::CPFPassword, std::wstring(L"own"), kChangedInMemory, std::wstring(L"theirs"), true},
      {uk::SessionPasswordText, std::wstring(L"own"), kChangedInMemory, std::wstring(L"theirs"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << oxhelper::WString2Utf8(c.name, true) << " " << c.how << " " << c.kept);
    // A new object for each case keeps a value set by one row from counting as changed in the
    // next.
    oxgui::UserSettingsGUI settings;
    // The stored value is the settings domains' value: the default here.
    if (c.how == kChangedInMemory) settings.SetProperty(c.name, c.own, true, oxhelper::ChangedByUser);
    // This must be read before the check, which may replace the value.
    const SettingsValue before = settings.GetValue(c.name);
    EXPECT_EQ(settings.ReceivedSettingCheck(*Received(c.name, c.received)), c.kept);
    EXPECT_TRUE(oxhelper::SettingsValueEquals(settings.GetValue(c.name), c.kept ? before : c.received));
  }
}

TEST(UserSettingsGUI, TheBaseTakesEveryDifferingValue) {
  oxshared::UserSettings settings;
  settings.SetProperty(ck::CKQPasswordId, std::wstring(L"own"), true, oxhelper::ChangedByUser);
  // False means that nothing was held back, and the received value is now in place.
  EXPECT_FALSE(settings.ReceivedSettingCheck(*Received(ck::CKQPasswordId, std::wstring(L"theirs"))));
  EXPECT_EQ(settings.GetString(ck::CKQPasswordId), L"theirs");
}

TEST(UserSettingsGUI, ACommandWithoutAReadableValueChangesNothing) {
  oxhelper::SetLogLevel(50);
  LogCapture log;
  oxgui::UserSettingsGUI settings;
  settings.SetProperty(ck::CPFPassword, std::wstring(L"own"), true, oxhelper::ChangedByUser);
  // This command names a setting but carries no value.
  oxhelper::BCommand noValue(3, 1, std::shared_ptr<const oxhelper::BCommand>());
  noValue.AddParamString(1, ck::CPFPassword);
  EXPECT_FALSE(settings.ReceivedSettingCheck(noValue));
  // Parameter 5 is read together with the value in parameter 2, so bytes that cannot be understood
  // there make the value unreadable although it is present.
  auto badDescriptor = Received(ck::CPFPassword, std::wstring(L"theirs"));
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
  badDescriptor->AddParam(5, garbage, sizeof garbage);
  EXPECT_FALSE(settings.ReceivedSettingCheck(*badDescriptor));
  EXPECT_FALSE(settings.ReceivedSettingCheck(oxhelper::BCommand(3)));
  // After three refused commands the user's value must still be there, and the refusal must have
  // been logged.
  EXPECT_EQ(settings.GetString(ck::CPFPassword), L"own");
  EXPECT_TRUE(log.Contains(L"UserSettings::ReceivedSettingCheck()"));
}

}  // namespace

}  // namespace oxtest::user_settings_gui_test

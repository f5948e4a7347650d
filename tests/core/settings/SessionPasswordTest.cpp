/*
 * Checks how the session password getters turn settings values into a verifier and a salt, and
 * when a predefined password replaces the current one. Tests write length-prefixed byte blobs into
 * an in-memory settings object, call the static getter, then compare the returned parts, the
 * settings left behind and the captured log lines. The getters depend on the global
 * UserSettingsInstance and the injected session id queries, so the fixture installs both before a
 * test and clears them afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "support/LogCapture.h"

namespace oxtest::session_password_test {

namespace {

namespace k = oxshared::UserSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;
using oxshared::UserSettings;

// A stored verifier: V, the verifier, S, the salt (lengths little-endian).
oxhelper::ByteArrayTuple Verifier(const std::string& verifier, const std::string& salt) {
  std::string bytes;
  auto put = [&](std::uint32_t n) {
    // Low byte first, so a length of 7 becomes 07 00 00 00. Verifier("current", "s1") is then 4 +
    // 7 + 4 + 2 = 17 bytes.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
  };
  put(static_cast<std::uint32_t>(verifier.size()));
  bytes += verifier;
  put(static_cast<std::uint32_t>(salt.size()));
  bytes += salt;
  return oxhelper::MakeByteArrayTuple(bytes);
}

std::string Bytes(const oxhelper::CByteArrayWrapper& w) {
  return std::string(reinterpret_cast<const char*>(w.GetBuffer().get()), static_cast<std::size_t>(w.GetSize()));
}

class SessionPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    UserSettingsInstance.Set(settings);
    // Not the console session, as on the device; the ids are injected
    // because the build machine's session ids may both be 0.
    UserSettings::SetSessionIdQueries([this] { return currentSession; }, [] { return 0; });
  }
  void TearDown() override {
    UserSettingsInstance.Reset();
    // The first query captures the fixture, so it has to be dropped before the fixture is
    // destroyed.
    UserSettings::SetSessionIdQueries(nullptr, nullptr);
  }
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByLogic);
  }
  std::shared_ptr<oxgui::UserSettingsGUI> settings = std::make_shared<oxgui::UserSettingsGUI>();
  // The query reads this member at call time, so a test can still change it after SetUp.
  std::int32_t currentSession = 5;
  oxtest::LogCapture log;
};

TEST_F(SessionPasswordTest, MissingOrBrokenDataGivesTheEmptyVerifierWithTheGettersLine) {
  EXPECT_FALSE(UserSettings::GetDynamicPassword().IsValid());
  EXPECT_TRUE(log.Contains(L"UserSettings::GetDynamicPassword: no dynamic password set", 70));

  // Text without verifier data is still not a usable password; only the log line changes.
  Set(k::SessionPasswordText, std::wstring(L"abc123"));
  EXPECT_FALSE(UserSettings::GetDynamicPassword().IsValid());
  EXPECT_TRUE(log.Contains(L"UserSettings::GetDynamicPassword: dynamic password empty", 300));

  // The first blob has 7 bytes, too few for two 4-byte lengths. The second holds a complete
  // verifier "ab", but its salt claims 5 bytes and only "xy" follows. Its size of 12 is passed
  // explicitly because the string would otherwise end at the first zero byte.
  for (const auto& broken : {oxhelper::MakeByteArrayTuple("1234567"),
                             oxhelper::MakeByteArrayTuple(std::string("\x02\0\0\0ab\x05\0\0\0xy", 12))}) {
    // Both rounds expect the same line, so one left from the first round would hide a failure in
    // the second.
    log.Clear();
    Set(k::SessionPasswordData, broken);
    const auto result = UserSettings::GetDynamicPassword();
    EXPECT_TRUE(result.verifier.IsEmpty());
    EXPECT_TRUE(result.salt.IsEmpty());
    EXPECT_TRUE(log.Contains(L"UserSettings.GetDynamicPassword: password could not be deserialized", 300));
  }

  UserSettingsInstance.Reset();
  EXPECT_FALSE(UserSettings::GetDynamicPassword().IsValid());
}

TEST_F(SessionPasswordTest, TheCurrentPasswordIsUsedWhenAPredefinedOneIsNotAdopted) {
  Set(k::SessionPasswordData, Verifier("current", "s1"));
  Set(k::SessionPasswordText, std::wstring(L"shown"));
  Set(ck::Predefined_Session_Password_Data, Verifier("predefined", "s2"));
  // -1 differs from the current session 5, and 5 is not the console session 0, so neither ground
  // for adoption applies.
  Set(ck::Temp_SessionIdForceAutoStart_GUI, std::int32_t{-1});

  const auto result = UserSettings::GetDynamicPassword();
  EXPECT_TRUE(log.Contains(L"UserSettings::GetDynamicPassword: Predefined dynamic password is set (temp. SessionID "
                           L"= -1, current SessionID = 5, Console-SessionID = 0)",
                           100));
  // The password on screen is the one that must work.
  EXPECT_EQ(Bytes(result.verifier), "current");
  EXPECT_EQ(Bytes(result.salt), "s1");
  EXPECT_EQ(settings->GetString(k::SessionPasswordText), L"shown");
}

TEST_F(SessionPasswordTest, APredefinedPasswordForThisSessionIsAdoptedOnce) {
  Set(k::SessionPasswordData, Verifier("current", "s1"));
  Set(ck::Predefined_Session_Password_Data, Verifier("predefined", "s2"));
  Set(ck::Predefined_Session_Password_Text, std::wstring(L"pre-text"));
  Set(ck::Temp_SessionIdForceAutoStart_GUI, std::int32_t{5});

  const auto first = UserSettings::GetDynamicPassword();
  EXPECT_EQ(Bytes(first.verifier), "predefined");
  EXPECT_EQ(settings->GetString(k::SessionPasswordText), L"pre-text");
  // Adoption copies the predefined blob over the session password, so later calls find it as the
  // current one.
  EXPECT_EQ(Bytes(settings->GetByteArray(k::SessionPasswordData)), Bytes(settings->GetByteArray(ck::Predefined_Session_Password_Data)));

  log.Clear();
  const auto second = UserSettings::GetDynamicPassword();
  EXPECT_EQ(Bytes(second.verifier), "predefined");
  EXPECT_FALSE(log.Contains(L"Predefined dynamic password is set"));
}

TEST_F(SessionPasswordTest, OnTheConsoleSessionAnyPredefinedPasswordIsAdopted) {
  // Current and console id are now both 0, which permits adoption although the temporary id is -1.
  currentSession = 0;
  Set(ck::Predefined_Session_Password_Data, Verifier("predefined", "s2"));
  Set(ck::Temp_SessionIdForceAutoStart_GUI, std::int32_t{-1});
  EXPECT_EQ(Bytes(UserSettings::GetDynamicPassword().verifier), "predefined");
  // 0x0a is the length 10 of "predefined"; the whole blob is 4 + 10 + 4 + 2 = 20 bytes, stored
  // unchanged.
  EXPECT_EQ(Bytes(settings->GetByteArray(k::SessionPasswordData)), std::string("\x0a\0\0\0predefined\x02\0\0\0s2", 20));
}

TEST_F(SessionPasswordTest, TheCustomisedVariantPasswordIsEmptyOutsideEdition3) {
  // The blob is well formed, so the invalid result cannot come from failed parsing.
  Set(ck::CKQPasswordData, Verifier("ckq", "s"));
  EXPECT_FALSE(UserSettings::GetCKQPassword().IsValid());
}

}  // namespace

}  // namespace oxtest::session_password_test

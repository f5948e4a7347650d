/*
 * Checks how stored settings and connection parameters turn into authentication choices: which
 * types a challenge offers, which password records are usable, and which type to assume when none
 * is named. Each test builds its own settings or parameters with the shared support helpers, runs
 * the code under test and compares the results, often the captured log as well. Password records
 * go in serialized and come back as verifier and salt, so storage and reading are tested together.
 * User settings live in a process-wide instance, which the fixture resets after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authentication/AuthenticationChallengeSettings.h"
#include "authentication/AuthenticationFallbackTypeSelector.h"
#include "authentication/PasswordAccess.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_settings_test {

namespace {

namespace keys = oxclientbase::ClientSettingsKeys;

// A stored verifier record.
std::string Record(const std::string& verifier, const std::string& salt) {
  // The verifier comes first and the salt second; swapping them would break the checks that read
  // one of the two back.
  auth::SRPPasswordVerifier record{Bytes(verifier), Bytes(salt)};
  return Str(oxclientbase::CSRPPasswordHelper::SerializePasswordVerifier(record));
}

class AuthenticationSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // The session password test expects no password before it installs its user settings, so nothing
  // may remain from an earlier test.
  void TearDown() override { UserSettingsInstance.Reset(); }
  LogCapture log;
};

// The level's bit values 1 and 4 and the manager rights' bit value 2 choose
// the offered types; without settings nothing is offered.
TEST_F(AuthenticationSettingsTest, TheChallengeOffersWhatTheLevelAndTheRightsAllow) {
  struct Case {
    std::int32_t level;
    std::int32_t rights;
    std::vector<auth::AuthenticationType> offered;
  };
  // Level -1 has every bit set, so it gives 1 to 5 and 8, but not 7, which depends on the rights
  // alone. The row 2/1 sets just the bits that do not count and yields an empty list.
  const Case cases[] = {
      {0, 0, {}},          {5, 2, {1, 2, 3, 4, 5, 7, 8}}, {1, 0, {1, 2, 3, 4, 5}}, {4, 0, {8}},
      {0, 2, {7}},         {-1, 0, {1, 2, 3, 4, 5, 8}},   {2, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << "/" << c.rights);
    const oxshared::AuthenticationChallengeSettings settings(MakeClientSettings(
        {{keys::Security_Security_Limit_Authentication_Level, c.level}, {keys::OwningManagerAccountRights, c.rights}}));
    EXPECT_EQ(settings.GetOfferedAuthenticationTypes(), c.offered);
    // The level comes back as stored, with no masking: -1 stays -1.
    EXPECT_EQ(settings.GetAuthenticationLevel(), c.level);
    EXPECT_EQ(settings.GetSecondValue(), 0);
    EXPECT_EQ(settings.GetFlag(), 0);
  }
  // Settings without a stored level read as 5, unlike a stored 0; a null settings pointer is the
  // separate case below.
  EXPECT_EQ(oxshared::AuthenticationChallengeSettings(MakeClientSettings()).GetAuthenticationLevel(), 5);
  const oxshared::AuthenticationChallengeSettings none(nullptr);
  EXPECT_TRUE(none.GetOfferedAuthenticationTypes().empty());
  EXPECT_TRUE(log.Contains(L"AuthenticationChallengeSettings: no client settings for", 300));
}

// The fixed passwords: the permanent one, then the managed ones; an empty
// record is skipped quietly, an unreadable one costs only itself.
TEST_F(AuthenticationSettingsTest, FixedPasswordsSkipWhatCannotBeRead) {
  const std::string second = Record("verifier-2", "salt-2");
  auto settings = MakeClientSettings();
  // The middle record lacks its last byte. Finding salt-3 at index 1 shows that reading goes on
  // after the failure and leaves no gap.
  settings->SetProperty(keys::MultiPwdMgmtPwdData,
                        SettingsValue(std::vector<oxhelper::ByteArrayTuple>{
                            oxhelper::MakeByteArrayTuple(Record("verifier-1", "salt-1")),
                            oxhelper::MakeByteArrayTuple(second.substr(0, second.size() - 1)),
                            oxhelper::MakeByteArrayTuple(Record("verifier-3", "salt-3"))}),
                        true, oxhelper::ChangedByLogic);
  const oxshared::PasswordAccess access(settings);
  auto passwords = access.GetFixedPasswords();
  // Stops the test here on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(passwords.size(), 2u);
  EXPECT_EQ(Str(passwords[0].verifier), "verifier-1");
  EXPECT_EQ(Str(passwords[1].salt), "salt-3");
  int errors = 0;
  for (const auto& [level, text] : log.Lines()) {
    // Compares just the start of the message, because the exception's own text follows it.
    if (text.rfind(L"FixedPasswordAccess::GetFixedPasswords: error deserializing password:  exception: ", 0) == 0) {
      EXPECT_EQ(level, 300);
      ++errors;
    }
  }
  EXPECT_EQ(errors, 1);

  // Drops the error logged above, which would otherwise fail the final check that the empty record
  // logs nothing.
  log.Clear();
  settings->SetProperty(keys::PermanentPassword, SettingsValue(oxhelper::MakeByteArrayTuple(Record("permanent", "salt-0"))),
                        true, oxhelper::ChangedByLogic);
  settings->SetProperty(keys::MultiPwdMgmtPwdData,
                        SettingsValue(std::vector<oxhelper::ByteArrayTuple>{
                            oxhelper::ByteArrayTuple(), oxhelper::MakeByteArrayTuple(Record("verifier-1", "salt-1"))}),
                        true, oxhelper::ChangedByLogic);
  // The same access object sees the changed settings, so they are read at each call and not copied
  // at construction.
  passwords = access.GetFixedPasswords();
  ASSERT_EQ(passwords.size(), 2u);
  EXPECT_EQ(Str(passwords[0].verifier), "permanent");
  EXPECT_EQ(Str(passwords[1].verifier), "verifier-1");
  EXPECT_FALSE(log.Contains(L"FixedPasswordAccess"));
}

// The session password of the user settings when it is complete; the
// predefined password only in the editions that have one (not this one).
TEST_F(AuthenticationSettingsTest, TheSessionPasswordIsOfferedWhenComplete) {
  const oxshared::PasswordAccess access(MakeClientSettings());
  EXPECT_FALSE(access.GetDynamicPassword());
  auto user = std::make_shared<oxshared::UserSettings>();
  UserSettingsInstance.Set(user);
  // User settings now exist but hold no session record, which must give null just as having no
  // user settings does.
  EXPECT_FALSE(access.GetDynamicPassword());
  user->SetProperty(oxshared::UserSettingsKeys::SessionPasswordData,
                    SettingsValue(oxhelper::MakeByteArrayTuple(Record("session", "salt"))), true, oxhelper::ChangedByLogic);
  // A second record under another key, so that the verifier check below proves which one was
  // returned.
  user->SetProperty(keys::CKQPasswordData, SettingsValue(oxhelper::MakeByteArrayTuple(Record("predefined", "salt"))),
                    true, oxhelper::ChangedByLogic);
  const auto dynamic = access.GetDynamicPassword();
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(Str(dynamic->verifier), "session");
  EXPECT_EQ(Str(dynamic->salt), "salt");
  EXPECT_FALSE(access.GetPredefinedPassword());
}

// The type to assume when the partner names none; the first rule that
// matches wins.
TEST_F(AuthenticationSettingsTest, TheFallbackTypeFollowsTheConnectionAndTheParameters) {
  struct Case {
    const char* name;
    std::int32_t connectionType;
    std::int32_t reconnectToken;
    const wchar_t* loginToken;
    std::vector<std::uint8_t> params;
    auth::AuthenticationType type;
  };
  // Rows overlap on purpose to fix the order of the rules. "denied" also meets the conditions of
  // "reconnect", yet parameter 6 wins; "reconnect" also has a login token, yet gives 4, not 5.
  // Tokens need both 16 and 18: without 18 the login token row falls through to 1, and without 16
  // the last row ends at 0. On connection type 10 the tokens are passed over and 13 gives 2.
  const Case cases[] = {
      {"meeting", 9, 0, L"", {13}, 3},
      {"denied", 1, -42, L"abc", {6, 16, 18}, 6},
      {"reconnect", 1, -42, L"abc", {16, 18}, 4},
      {"login token", 1, 0, L"abc", {16, 18}, 5},
      {"login token but no digest", 1, 0, L"abc", {16, 1}, 1},
      {"tokens on another connection", 10, -42, L"abc", {16, 18, 13}, 2},
      {"control password", 1, 0, L"", {13, 1}, 2},
      {"password", 1, 0, L"", {16, 18, 1}, 1},
      {"none", 1, -42, L"", {18}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must be judged by its own messages, as the log check below also demands silence
    // when a type is found.
    log.Clear();
    auto param = MakeConnectParam(c.connectionType);
    param->SetReconnectToken(c.reconnectToken);
    param->SetLoginToken(c.loginToken);
    std::vector<std::pair<std::uint8_t, std::string>> params;
    // The content is the same for every id, so the rows differ by which parameters are present; an
    // empty string would make AuthCommand add an empty parameter instead.
    for (std::uint8_t id : c.params) params.emplace_back(id, "x");
    EXPECT_EQ(oxshared::AuthenticationFallbackTypeSelector(param)(AuthCommand(params)), c.type);
    EXPECT_EQ(log.Contains(L"AuthenticationFallbackTypeSelector::operator(): failed to determine authentication type", 200),
              c.type == 0);
    EXPECT_EQ(param->GetReconnectToken(), c.reconnectToken);  // looked at, not used up
  }
}

}  // namespace

}  // namespace oxtest::authentication_settings_test

/*
 * Exercises the keychain entry classes against a keychain kept as files under a temporary AppHome
 * root. The tests go from the raw entry with its query, through passwords, archived objects and
 * login tokens, to the import that moves a login token out of the settings. Failures are provoked
 * by changing the access groups the process holds, and are checked through return codes and
 * captured log lines. Access groups, log level and root are shared by the process, so the fixture
 * sets them before each test and restores them afterwards.
 */
#include "core/settings/KeychainEntry.h"

#include "core/runtime/Logging.h"
#include "core/settings/KeychainEntries.h"
#include "core/settings/LoginTokenKeychainEntry.h"
#include "platform/AppHome.h"
#include "support/LogCapture.h"
#include "RecordingIdentitySettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace oxtest::keychain_entry_test {

namespace fs = std::filesystem;
using namespace oxplatform;

namespace {

class KeychainEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is the same for all tests of this process, so leftovers are removed before the
    // directory is used.
    m_dir = fs::temp_directory_path() / ("ox-keychainentry-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    AppHome::SetRoot(m_dir);
    Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
    m_previousLevel = oxhelper::GetLogLevel();
    oxhelper::SetLogLevel(0);
  }
  void TearDown() override {
    oxhelper::SetLogLevel(m_previousLevel);
    Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
    AppHome::SetRoot({});
    fs::remove_all(m_dir);
  }
  static std::size_t Count(const oxtest::LogCapture& log, const std::wstring& text) {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so this counts lines containing the text, not occurrences within
    // a line.
    for (const auto& [level, line] : log.Lines()) n += line.find(text) != std::wstring::npos;
    return n;
  }

  fs::path m_dir;
  int m_previousLevel = 0;
};

const std::wstring kNotFound = L"SecItemCopyMatching: item not found ?";

}  // namespace

TEST_F(KeychainEntryTest, WriteAddsThenUpdatesAndReadLeavesTheQueryAsItWas) {
  KeychainEntry entry(MakeGenericPasswordQuery("acct", "svc", true));
  const auto query = entry.entryDictionary();
  {
    // The capture has its own scope, so it ends before the writes below.
    oxtest::LogCapture log;
    EXPECT_EQ(entry.copyDataFromKeychain(), std::nullopt);
    EXPECT_EQ(Count(log, kNotFound), 1u);
    // A missing item is logged at level 100, below the 300 used for failures in the next test.
    EXPECT_TRUE(log.Contains(kNotFound, 100));
  }
  EXPECT_EQ(entry.entryDictionary(), query);
  EXPECT_FALSE(entry.keychainEntryAllreadyExist());

  EXPECT_EQ(entry.writeStringToKeychain(L"first"), errSecSuccess);
  EXPECT_TRUE(entry.keychainEntryAllreadyExist());
  // The item exists now, so this write has to take the update path; adding it again would be
  // refused as a duplicate.
  EXPECT_EQ(entry.writeStringToKeychain(L"second \u00e9"), errSecSuccess);
  // Text is stored as UTF-8: the single character U+00E9 comes back as the two bytes c3 a9.
  EXPECT_EQ(entry.copyDataFromKeychain(), "second \xc3\xa9");
  EXPECT_EQ(entry.entryDictionary(), query);
  // Needs the item to be still stored, because the iterator is dereferenced without a check for an
  // empty directory. rfind() from position 0 returns 0 only if the name starts with "item-".
  EXPECT_EQ(fs::directory_iterator(Keychain::Directory())->path().filename().string().rfind("item-", 0), 0u);

  entry.removeFromKeychain();
  EXPECT_FALSE(entry.keychainEntryAllreadyExist());
}

TEST_F(KeychainEntryTest, FailuresAreLoggedWithTheirTexts) {
  // The process no longer holds the group named in the query, so the write must fail with
  // errSecNoAccessForItem.
  Keychain::SetAccessGroups({"ELSEWHERE.com.example"});
  KeychainEntry entry(MakeGenericPasswordQuery("acct", "svc", true));
  oxtest::LogCapture log;
  EXPECT_EQ(entry.writeDataToKeychain("x"), errSecNoAccessForItem);
  EXPECT_TRUE(log.Contains(L"SecItem*: no access, is the app running in simulator or is the access group wrong ?", 300));
  log.Clear();
  // A code without a text of its own falls back to the general message with the number in it.
  entry.errorCode(-4);
  EXPECT_TRUE(log.Contains(L"SecItem* failed: unkown error with code: -4", 300));
  log.Clear();
  // Removing a missing item reports the lookup and the delete.
  Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
  entry.removeFromKeychain();
  // The code -25300 is errSecItemNotFound. Both steps run, so the delete is attempted even after
  // the lookup has failed.
  EXPECT_EQ(Count(log, L"SecItem* failed: unkown error with code: -25300"), 2u);
}

TEST_F(KeychainEntryTest, PartnerPasswords) {
  PasswordKeychainEntry first(L"123456789");
  PasswordKeychainEntry second(L"987654321");
  EXPECT_EQ(first.loadPassword(), L"");
  first.addPassword(L"pw1");
  second.addPassword(L"pw2");
  // An empty password is not written; the stored one stays.
  first.addPassword(L"");
  EXPECT_EQ(first.loadPassword(), L"pw1");
  PasswordKeychainEntry third(L"1");
  // With nothing stored before, the empty password must not create an item either.
  third.addPassword(L"");
  EXPECT_FALSE(third.keychainEntryAllreadyExist());

  LoginPasswordKeychainEntry login(L"user@example.com");
  login.addPassword(L"secret");
  // Clears the passwords of both partners but leaves the login password, which is a different kind
  // of entry.
  PasswordKeychainEntry::ClearAll();
  EXPECT_EQ(first.loadPassword(), L"");
  EXPECT_EQ(second.loadPassword(), L"");
  EXPECT_EQ(login.loadLoginPassword(), std::optional<std::wstring>(L"secret"));
  login.deleteLoginPassword();
  EXPECT_EQ(login.loadLoginPassword(), std::nullopt);
}

TEST_F(KeychainEntryTest, GenericObjectsAndLoginTokensAreArchived) {
  // With false as the last argument the query carries no access group at all.
  GenericKeychainEntry generic(L"key", L"service", false);
  EXPECT_EQ(generic.entryDictionary()->count(kSecAttrAccessGroup), 0u);
  PlistPtr number(plist_new_uint(42));
  EXPECT_EQ(generic.writeObject(static_cast<plist_t>(number.get())), errSecSuccess);
  const PlistPtr loaded = generic.loadObject();
  ASSERT_TRUE(loaded);
  uint64_t value = 0;
  plist_get_uint_val(static_cast<plist_t>(loaded.get()), &value);
  EXPECT_EQ(value, 42u);
  generic.deleteObject();
  EXPECT_FALSE(generic.loadObject());

  LoginTokenKeychainEntry entry(L"user");
  EXPECT_FALSE(entry.isValid());
  // A token without an ID is kept but not written.
  EXPECT_FALSE(entry.addLoginToken(std::make_shared<BuddyLoginToken>(L"t", L"s", 0)));
  EXPECT_FALSE(entry.keychainEntryAllreadyExist());
  // The largest 32-bit ID shows that it survives the archive without turning negative or being
  // cut.
  EXPECT_TRUE(entry.addLoginToken(std::make_shared<BuddyLoginToken>(L"tok", L"sec", 0xFFFFFFFFu)));
  // A second entry for the same account reads the token, so it comes from the keychain and not
  // from the object that wrote it.
  const auto token = LoginTokenKeychainEntry(L"user").loadLoginToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->loginToken, L"tok");
  EXPECT_EQ(token->loginSecret, L"sec");
  EXPECT_EQ(token->loginID, 0xFFFFFFFFu);

  // Without an account nothing is written or found, even for a token that is otherwise complete.
  LoginTokenKeychainEntry noAccount(L"");
  EXPECT_FALSE(noAccount.addLoginToken(std::make_shared<BuddyLoginToken>(L"t", L"s", 1)));
  EXPECT_EQ(noAccount.loadLoginToken(), nullptr);

  // Bytes that are no archive give no token.
  KeychainEntry raw(MakeGenericPasswordQuery("broken", LoginTokenKeychainEntry::kService, true));
  raw.writeDataToKeychain("<plist><dict><key>$root</key><string>x</string></dict></plist>");
  EXPECT_EQ(LoginTokenKeychainEntry(L"broken").loadLoginToken(), nullptr);
}

TEST_F(KeychainEntryTest, WhatAnArchiveCannotHoldIsRefusedAndTheStoredItemStays) {
  oxtest::LogCapture log;
  GenericKeychainEntry generic(L"key", L"service", false);
  PlistPtr good(plist_new_string("good"));
  ASSERT_EQ(generic.writeObject(static_cast<plist_t>(good.get())), errSecSuccess);
  // XML 1.0 does not allow the control character 7, so this string cannot be archived.
  PlistPtr bad(plist_new_string("bell \x07"));
  // The refusal has to come before the keychain is touched, otherwise the stored "good" would be
  // lost.
  EXPECT_EQ(generic.writeObject(static_cast<plist_t>(bad.get())), errSecParam);
  EXPECT_TRUE(log.Contains(L"GenericKeychainEntry::writeObject(): not written", 300));
  const PlistPtr loaded = generic.loadObject();
  ASSERT_TRUE(loaded);
  char* text = nullptr;
  plist_get_string_val(static_cast<plist_t>(loaded.get()), &text);
  EXPECT_STREQ(text, "good");
  // plist_get_string_val() allocates the text and the caller has to free it.
  std::free(text);

  LoginTokenKeychainEntry entry(L"user");
  ASSERT_TRUE(entry.addLoginToken(std::make_shared<BuddyLoginToken>(L"tok", L"sec", 7)));
  EXPECT_FALSE(entry.addLoginToken(std::make_shared<BuddyLoginToken>(L"tok\x01", L"sec", 8)));
  EXPECT_TRUE(log.Contains(L"LoginTokenKeychainEntry::addLoginToken(): not written", 300));
  const auto token = LoginTokenKeychainEntry(L"user").loadLoginToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->loginToken, L"tok");
  // Still 7 and not 8: the refused token replaced neither the text nor the ID.
  EXPECT_EQ(token->loginID, 7u);
}

// The settings may be cleared once the token is in the keychain, or when there was no token to
// keep. In the other cases they hold the sole copy and must stay.
TEST_F(KeychainEntryTest, ImportClearsTheSettingsOnlyWhenNothingIsLost) {
  using Import = LoginTokenKeychainImport;
  struct Case {
    const char* name;
    std::wstring token;
    std::wstring account;
    // False takes the access group away, which makes the keychain write fail.
    bool groupHeld;
    bool cleared;
    bool written;
  };
  const Case cases[] = {
      {"valid token, written", L"tok", L"user", true, true, true},
      {"no token", L"", L"user", true, true, false},
      {"valid token, no account", L"tok", L"", true, false, false},
      {"valid token, keychain fails", L"tok", L"user", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Items of the previous case must go, or the token written by the first one would still be
    // found in the later ones.
    fs::remove_all(Keychain::Directory());
    Keychain::SetAccessGroups({c.groupHeld ? kApplicationKeychainAccessGroup : "ELSEWHERE.com.example"});
    oxtest::RecordingIdentitySettings settings;
    // Filled directly through the map, so these assignments do not count among the recorded sets.
    settings.values[Import::kTokenSetting] = c.token;
    settings.values[Import::kSecretSetting] = std::wstring(L"sec");
    settings.values[Import::kIdSetting] = std::int32_t{7};
    settings.values[Import::kAccountSetting] = c.account;

    EXPECT_EQ(Import::importLoginToken(settings), c.cleared);
    EXPECT_EQ(settings.GetString(Import::kTokenSetting), c.cleared ? L"" : c.token);
    EXPECT_EQ(settings.GetString(Import::kSecretSetting), c.cleared ? L"" : L"sec");
    EXPECT_EQ(settings.GetInt(Import::kIdSetting), c.cleared ? 0 : 7);
    // The three sets are token, secret and ID; the account name is left alone. When the import
    // declines, nothing may be set, not even to the same value.
    EXPECT_EQ(settings.sets.size(), c.cleared ? 3u : 0u);
    // Access is restored before looking, otherwise the failing case would find no token merely
    // because the group is not held.
    Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
    EXPECT_EQ(LoginTokenKeychainEntry(L"user").loadLoginToken() != nullptr, c.written);
  }
}

}  // namespace oxtest::keychain_entry_test

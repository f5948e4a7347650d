/*
 * Checks how the black and white lists in the client settings are turned into entries and how
 * these decide whether a partner may connect. The tests write settings keys, then ask a
 * BlackWhiteListReadOnly built over the same settings object for entries or a verdict. The mode
 * setting selects which lists count, and devices, accounts and companies are matched by ID. Bad
 * entries are skipped with log lines, which the tests check too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authentication/BlackWhiteListReadOnly.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::black_white_list_test {

namespace {

namespace K = oxclientbase::ClientSettingsKeys;
using oxshared::BlackWhiteListItem;
using oxshared::BlackWhiteListReadOnly;

const std::wstring kConversionLine = L"Whitelist / Blacklist registry OXID entry could not be converted into number.";

class BlackWhiteListTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }

  void Set(const wchar_t* key, SettingsValue value) { settings->SetProperty(key, value, true, oxhelper::ChangedByLogic); }
  void Texts(const wchar_t* key, std::vector<std::wstring> texts) { Set(key, SettingsValue(std::move(texts))); }
  void Ints(const wchar_t* key, std::vector<std::int32_t> values) { Set(key, SettingsValue(std::move(values))); }
  // Builds a new list object on each call over the shared settings, so a test can change a key and
  // ask again without keeping a list of its own.
  BlackWhiteListReadOnly List() const { return BlackWhiteListReadOnly(settings); }
  // The defaults leave account and company at 0, which means unknown and matches nothing, so a
  // call with one argument tests the device ID alone. The kind 1 stands for a connection that is
  // not the meeting kind.
  bool Allowed(std::uint32_t device, std::int32_t account = 0, std::int32_t company = 0, std::int32_t kind = 1) const {
    return List().IsPartnerAllowed(kind, device, account, L"partner", company);
  }
  // Counts exact matches at level 200 only; Contains could tell that the line is there but not
  // that it was logged twice.
  int ConversionLines() const {
    int n = 0;
    for (const auto& [level, text] : log.Lines()) n += level == 200 && text == kConversionLine ? 1 : 0;
    return n;
  }

  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeClientSettings();
  LogCapture log;
};

// For an account, an ID without a name or a name without an ID is incomplete. A company differs: a
// name without an ID is incomplete, but an ID without a name counts as empty. A kind outside the
// enumeration gives State_None, not State_Empty as Kind_None does.
TEST_F(BlackWhiteListTest, AnEntryIsCompleteOnlyWithItsIdentifyingData) {
  using E = BlackWhiteListItem;
  const std::pair<E, E::State> cases[] = {
      {E(123u), E::State_Complete},
      {E(0u), E::State_Empty},
      {E(3000000000u), E::State_Complete},
      {E(7, L"anna", E::Kind_Account), E::State_Complete},
      {E(0, L"anna", E::Kind_Account), E::State_Incomplete},
      {E(7, L"", E::Kind_Account), E::State_Incomplete},
      {E(0, L"", E::Kind_Account), E::State_Empty},
      {E(9, L"firm", E::Kind_Company), E::State_Complete},
      {E(0, L"firm", E::Kind_Company), E::State_Incomplete},
      {E(9, L"", E::Kind_Company), E::State_Empty},
      {E(9, L"x", E::Kind_None), E::State_Empty},
      {E(7, L"anna", static_cast<E::Kind>(9)), E::State_None},
      {E(7, L"anna", static_cast<E::Kind>(-1)), E::State_None},
  };
  for (const auto& [entry, state] : cases) {
    SCOPED_TRACE(static_cast<int>(entry.GetKind()) * 100 + entry.GetAccountID() + entry.GetCompanyID());
    EXPECT_EQ(entry.GetState(), state);
  }
  EXPECT_EQ(E(7, L"anna", E::Kind_Account).GetAccountName(), L"anna");
  EXPECT_EQ(E(9, L"firm", E::Kind_Company).GetCompanyID(), 9);
  // A company keeps the account's fields empty, and the other way round; an
  // unknown kind keeps neither.
  const E company(9, L"firm", E::Kind_Company);
  EXPECT_EQ(company.GetAccountID(), 0);
  EXPECT_EQ(company.GetAccountName(), L"");
  EXPECT_EQ(company.GetDeviceID(), 0u);
  const E account(7, L"anna", E::Kind_Account);
  EXPECT_EQ(account.GetCompanyID(), 0);
  EXPECT_EQ(account.GetCompanyName(), L"");
  const E unknown(7, L"anna", static_cast<E::Kind>(9));
  EXPECT_EQ(unknown.GetAccountID() + unknown.GetCompanyID(), 0);
}

// Device IDs are unsigned decimal digits: anything else is logged twice and
// skipped, the other entries stay; an empty text is skipped silently.
TEST_F(BlackWhiteListTest, DeviceIdTextsThatAreNoUnsignedNumberAreSkippedWithTheirLine) {
  // An `id` without a value means that the text must be skipped; `lines` is how often the
  // conversion line must then appear.
  struct Case {
    std::wstring text;
    std::optional<std::uint32_t> id;
    int lines;
  };
  // 4294967295 is the largest 32-bit value and is accepted. One more is refused rather than
  // wrapped round to 0, and so are signs, a leading blank and trailing letters.
  const Case cases[] = {
      {L"123456789", 123456789u, 0}, {L"4294967295", 4294967295u, 0}, {L"3000000000", 3000000000u, 0},
      {L"12345678a", std::nullopt, 2}, {L"-5", std::nullopt, 2},      {L"+5", std::nullopt, 2},
      {L"4294967296", std::nullopt, 2}, {L"99999999999999999999", std::nullopt, 2}, {L" 5", std::nullopt, 2},
      {L"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    log.Clear();
    // The valid 77 comes after the tested text, so it would be lost if a bad text stopped the
    // reading.
    Texts(K::Blacklist, {c.text, L"77"});
    const std::vector<BlackWhiteListItem> entries = List().GetEntries(false);
    ASSERT_EQ(entries.size(), c.id ? 2u : 1u);
    if (c.id) EXPECT_EQ(entries.front().GetDeviceID(), *c.id);
    EXPECT_EQ(entries.back().GetDeviceID(), 77u);
    // 77 converts without a line, so the whole count belongs to the tested text.
    EXPECT_EQ(ConversionLines(), c.lines);
  }
}

// A partner whose ID does not fit a signed number is matched like any other:
// blacklisted it is refused, whitelisted admitted.
TEST_F(BlackWhiteListTest, APartnerAboveTheSignedRangeIsMatchedByItsUnsignedId) {
  // Read as a signed 32-bit number, 3000000000 would be -1294967296; the match must work on the
  // unsigned value.
  Texts(K::Blacklist, {L"3000000000"});
  EXPECT_FALSE(Allowed(3000000000u));
  EXPECT_TRUE(Allowed(3000000001u));
  // The blacklist still holds the ID after the switch, so admitting it below also shows that the
  // blacklist is no longer consulted.
  Set(K::UseWhitelist, SettingsValue(true));
  Texts(K::Whitelist, {L"3000000000"});
  EXPECT_TRUE(Allowed(3000000000u));
  EXPECT_FALSE(Allowed(1234u));
}

// With no match the mode gives the answer: a blacklist lets the partner pass, a whitelist refuses
// it. With a match it is the other way round.
TEST_F(BlackWhiteListTest, TheModeDecidesWhatAnEmptyListAndAMatchMean) {
  EXPECT_TRUE(Allowed(5));
  EXPECT_TRUE(log.Contains(L"BlackWhiteListReadOnly: No entry for 5 (partner) black / whitelist item found. Return value 1", 70));
  Set(K::UseWhitelist, SettingsValue(true));
  EXPECT_TRUE(List().UsesWhitelist());
  EXPECT_FALSE(List().UsesBlacklist());
  EXPECT_FALSE(Allowed(5));
  EXPECT_TRUE(log.Contains(L"Return value 0", 70));
  // Only the current mode's lists count.
  Texts(K::Blacklist, {L"5"});
  EXPECT_FALSE(Allowed(5));
  Texts(K::Whitelist, {L"5"});
  EXPECT_TRUE(Allowed(5));
  // A change counts at the next question.
  Set(K::UseWhitelist, SettingsValue(false));
  // Both lists contain 5 by now, so changing the mode alone turns the answer round.
  EXPECT_FALSE(Allowed(5));
}

TEST_F(BlackWhiteListTest, AccountsAndCompaniesMatchByTheirNonZeroIds) {
  Texts(K::Blacklist, {L"10"});
  Texts(K::BlacklistBuddy, {L"anna", L"ben"});
  // Names and IDs are paired by position: anna has 7 and ben has 0, which makes ben's entry
  // incomplete.
  Ints(K::BlacklistBuddyAccountID, {7, 0});
  Texts(K::BlacklistCompany, {L"firm"});
  Ints(K::BlacklistCompanyID, {9});
  EXPECT_TRUE(List().HasAccountOrCompanyEntries());
  struct Case {
    std::uint32_t device;
    std::int32_t account;
    std::int32_t company;
    bool allowed;
  };
  // One matching ID is enough to refuse, whichever of the three it is. The row with 8 and 8 has
  // IDs that are known but not listed.
  const Case cases[] = {
      {10, 0, 0, false},  // listed device, account not listed
      {11, 7, 0, false},  {11, 0, 9, false}, {11, 8, 8, true},
      {11, 0, 0, true},   // an unknown account (0) matches no incomplete entry
      {0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device * 100 + c.account * 10 + c.company);
    EXPECT_EQ(Allowed(c.device, c.account, c.company), c.allowed);
  }
  // Three names with two IDs: no account entries, the others still apply.
  Texts(K::BlacklistBuddy, {L"anna", L"ben", L"cid"});
  log.Clear();
  // Account 7 was refused before. Now it passes, because with unequal lengths the pairs cannot be
  // trusted and the whole account list is dropped, not just the surplus name.
  EXPECT_TRUE(Allowed(11, 7, 0));
  EXPECT_FALSE(Allowed(10, 7, 0));
  EXPECT_FALSE(Allowed(11, 0, 9));
  EXPECT_TRUE(log.Contains(L"Whitelist / Blacklist: AccountID vector unequal size with buddy vector.", 200));
  // One company name with no ID is also an unequal pair of lists, so company 9 is no longer
  // matched.
  Ints(K::BlacklistCompanyID, {});
  EXPECT_TRUE(Allowed(11, 0, 9));
  EXPECT_TRUE(log.Contains(L"Whitelist / Blacklist: CompanyID vector unequal size with company name vector.", 200));
}

// The whitelist is empty, so an ordinary connection from 5 would be refused; a meeting gets past
// it only while the meeting setting is not on.
TEST_F(BlackWhiteListTest, AMeetingPassesUnlessTheListAppliesToMeetings) {
  Set(K::UseWhitelist, SettingsValue(true));
  EXPECT_TRUE(Allowed(5, 0, 0, BlackWhiteListReadOnly::kMeetingConnection));
  // The missing line shows that the meeting passed before any search for an entry.
  EXPECT_FALSE(log.Contains(L"BlackWhiteListReadOnly: No entry"));
  Set(K::Apply_Blacklist_Or_Whitelist_On_Meeting, SettingsValue(true));
  EXPECT_TRUE(List().IsAppliedOnMeetings());
  EXPECT_FALSE(Allowed(5, 0, 0, BlackWhiteListReadOnly::kMeetingConnection));
}

// Null settings are allowed: the list then behaves like an empty blacklist.
TEST_F(BlackWhiteListTest, WithoutSettingsEveryPartnerPasses) {
  const BlackWhiteListReadOnly list(nullptr);
  EXPECT_TRUE(list.IsPartnerAllowed(1, 5, 0, L"", 0));
  EXPECT_FALSE(list.HasAccountOrCompanyEntries());
}

}  // namespace

}  // namespace oxtest::black_white_list_test

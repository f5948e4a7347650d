// The client policy converter: plain renames, policy codes, the JSON documents
// of the black and white lists and of wake-on-LAN, and the incoming access
// controls; and that nothing thrown leaves Convert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsConverter.h"
#include "core/settings/ClientSettingsKeys.h"
#include "support/LogCapture.h"

namespace oxtest::client_settings_converter_test {

namespace {

namespace K = oxclientbase::ClientSettingsKeys;
using oxclientbase::ClientSettingsConverter;
using oxhelper::SettingsConversionEntries;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps order and duplicates, so comparing the result with ElementsAre checks the sequence and the
// number of entries at once.
std::vector<std::wstring> Keys(const SettingsConversionEntries& entries) {
  std::vector<std::wstring> keys;
  for (const auto& entry : entries) keys.push_back(entry.propertyName);
  return keys;
}

// Returns a pointer into the given list, so the list must outlive it. With duplicate keys the
// first entry wins; null means the key is not there.
const SettingsValue* Find(const SettingsConversionEntries& entries, const std::wstring& key) {
  for (const auto& entry : entries) {
    if (entry.propertyName == key) return &entry.value;
  }
  return nullptr;
}

// The value under a key; undefined (so that std::get throws) when missing.
const SettingsValue& Value(const SettingsConversionEntries& entries, const std::wstring& key) {
  // Static because a reference to it is returned. A missing key thus ends in the exception of
  // std::get, which fails the test, and not in a null dereference.
  static const SettingsValue kMissing;
  const SettingsValue* value = Find(entries, key);
  return value ? *value : kMissing;
}

class ClientSettingsConverterTest : public ::testing::Test {
 protected:
  // The converter's messages are expected at level 300, and a higher log level would keep them
  // from the capture.
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // The JSON policies arrive as text inside a SettingsValue. This wraps the text and runs the
  // normal Convert path, so parsing and error handling are part of what is tested.
  SettingsConversionEntries Json(const std::wstring& name, const std::wstring& text, bool enforce = false) {
    return converter.Convert(name, SettingsValue(text), enforce);
  }
  ClientSettingsConverter converter;
};

TEST_F(ClientSettingsConverterTest, RenamesPassTheValueAndTheFlagOn) {
  const std::vector<std::pair<std::wstring, std::wstring>> renames = {
      {L"StartWithSystem", K::Always_Online},
      {L"EnableHealthChecks", K::RemoteMonitoring_Activated},
      {L"AcceptMessagesFromTrustedAccounts", K::ChatToThisMachine},
      {L"HideOnlineStatus", K::HideOnlineStateOfOX},
      {L"FullAccessThroughWindowsLogon", K::ACFullAccessOnLoginScreen},
      {L"ReportIncomingSessions", K::ReportIncomingSessions},
      {L"UseUDP", K::useUDP},
      {L"LogOutgoingConnections", K::LogOutgoingConnections},
      {L"LogIncomingConnections", K::LogIncomingConnections},
      {L"DisableOxbrindleShutdown", K::Security_Disableshutdown},
      {L"ChangesRequireAdmin", K::Security_Adminrights},
  };
  for (const auto& [policy, key] : renames) {
    // Both flag values are tried for each policy, so a converter that fixed the flag would fail
    // one of the rounds. The value passed is false, which a hard-coded true would not survive.
    for (const bool enforce : {false, true}) {
      const auto entries = converter.Convert(policy, false, enforce);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].propertyName, key);
      EXPECT_EQ(std::get<bool>(entries[0].value), false);
      EXPECT_EQ(entries[0].enforce, enforce);
    }
  }
  EXPECT_THAT(converter.Convert(L"CloseToTray", true, true), IsEmpty());
  // Policy names are compared with case: this differs from the known UseUDP only in its letters
  // and converts nothing.
  EXPECT_THAT(converter.Convert(L"usEUDP", true, true), IsEmpty());
}

TEST_F(ClientSettingsConverterTest, PolicyCodesMapOntoClientValues) {
  // One policy code with the expected client key and value. An empty key stands for a code that
  // must be refused, and value is then not looked at.
  struct Case {
    std::wstring policy;
    std::int32_t code;
    std::wstring key;  // empty: nothing converted
    std::int32_t value;
  };
  // Password strength is not a straight copy: 2 becomes 4, 3 becomes 2 and 4 becomes 3. The other
  // three policies keep their number. Each policy also has a row just above its highest code, and
  // PasswordStrength one below zero, to show that an unknown code gives no entry and is not
  // clamped.
  const std::vector<Case> cases = {
      {L"PasswordStrength", 0, K::Security_PasswordStrength, 0},
      {L"PasswordStrength", 1, K::Security_PasswordStrength, 1},
      {L"PasswordStrength", 2, K::Security_PasswordStrength, 4},
      {L"PasswordStrength", 3, K::Security_PasswordStrength, 2},
      {L"PasswordStrength", 4, K::Security_PasswordStrength, 3},
      {L"PasswordStrength", 5, L"", 0},
      {L"PasswordStrength", -1, L"", 0},
      {L"WindowsLogon", 2, K::Security_WinLogin, 2},
      {L"WindowsLogon", 3, L"", 0},
      {L"CheckForNewVersion", 1, K::UpdateCheckInterval, 1},
      {L"CheckForNewVersion", 3, L"", 0},
      {L"AutoInstallNewVersions", 3, K::AutoUpdateMode, 3},
      {L"AutoInstallNewVersions", 4, L"", 0},
  };
  for (const Case& c : cases) {
    const auto entries = converter.Convert(c.policy, c.code, true);
    if (c.key.empty()) {
      EXPECT_THAT(entries, IsEmpty()) << c.code;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].propertyName, c.key);
    // std::get also checks the kind: a result stored as another integer type would throw here.
    EXPECT_EQ(std::get<std::int32_t>(entries[0].value), c.value);
    EXPECT_TRUE(entries[0].enforce);
  }
  // The outgoing direction uses the same parsers.
  const auto outgoing = converter.ConvertOutgoing(L"PasswordStrength", std::int32_t{2}, false, 0);
  ASSERT_EQ(outgoing.size(), 1u);
  // Code 2 becomes 4 as in the incoming direction, which a plain copy of the code would not give.
  EXPECT_EQ(std::get<std::int32_t>(outgoing[0].value), 4);
}

TEST_F(ClientSettingsConverterTest, IncomingLanConnectionsSetsDirectLanThenLanOnly) {
  // Indexed by the policy code, as the pair of direct LAN and LAN only. Code 0 turns both off, 1
  // allows direct LAN beside other connections, and 2 sets both.
  const std::vector<std::pair<bool, bool>> expected = {{false, false}, {true, false}, {true, true}};
  for (std::int32_t code = 0; code < 3; ++code) {
    const auto entries = converter.Convert(L"IncomingLanConnections", code, false);
    // ASSERT, because the two lines below index the entries and would read past the end of a
    // shorter list.
    ASSERT_THAT(Keys(entries), ElementsAre(K::General_DirectLAN, K::LanOnly));
    EXPECT_EQ(std::get<bool>(entries[0].value), expected[code].first);
    EXPECT_EQ(std::get<bool>(entries[1].value), expected[code].second);
  }
  EXPECT_THAT(converter.Convert(L"IncomingLanConnections", std::int32_t{3}, false), IsEmpty());
}

TEST_F(ClientSettingsConverterTest, EmptyBlackWhitelistGivesTwelveEntriesInOrder) {
  // An empty object is valid input: missing members are written as empty lists and false, not left
  // out. Applying this policy therefore resets all twelve settings.
  const auto entries = Json(L"BlackWhitelist", L"{}", true);
  EXPECT_THAT(Keys(entries),
              ElementsAre(K::Blacklist, K::BlacklistBuddy, K::BlacklistBuddyAccountID, K::BlacklistCompany,
                          K::BlacklistCompanyID, K::Whitelist, K::WhitelistBuddy, K::WhitelistBuddyAccountID,
                          K::WhitelistCompany, K::WhitelistCompanyID, K::UseWhitelist,
                          K::Apply_Blacklist_Or_Whitelist_On_Meeting));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(entries[i].enforce);
    // The first ten entries are lists and the last two are switches, so the index decides which
    // check applies.
    if (i < 10) {
      const bool emptyList = std::visit(
          [](const auto& v) {
            // The visitor is compiled for each alternative of the variant, and types such as bool
            // have no empty(). The if constexpr keeps that call to the two vector types, and
            // another kind counts as a failure.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::vector<std::wstring>> ||
                          std::is_same_v<std::decay_t<decltype(v)>, std::vector<std::int32_t>>) {
              return v.empty();
            }
            return false;
          },
          entries[i].value);
      EXPECT_TRUE(emptyList) << i;
    } else {
      EXPECT_EQ(std::get<bool>(entries[i].value), false);
    }
  }
  // Two empty lists look alike, so the stored kind is checked as well: account ids are integers,
  // while the plain black list holds strings.
  EXPECT_EQ(entries[2].value.index(), SettingsValueIndex::IntVector);
  EXPECT_EQ(entries[0].value.index(), SettingsValueIndex::StringVector);
}

TEST_F(ClientSettingsConverterTest, BlackWhitelistKeepsElementsOfTheWantedKind) {
  // Lists are filtered element by element. Of the eight account ids, the text, the fraction, the
  // boolean and the null are dropped, and the four integers stay in order, both ends of the 32-bit
  // range among them.
  const auto entries = Json(L"BlackWhitelist", LR"({
      "BlackListBuddyAccountIds": [5, "x", 7, 2.5, true, null, 2147483647, -2147483648],
      "WhiteListWendrakeIds": ["123", 4, "Zürich"],
      "BlackListWendrakeIds": "not a list",
      "WhiteListBuddyCompanyIds": null,
      "UseWhiteList": true,
      "ApplyOnMeetings": 1 })");
  EXPECT_EQ(entries.size(), 11u);  // ApplyOnMeetings of another kind gives no entry
  EXPECT_THAT(std::get<std::vector<std::int32_t>>(Value(entries, K::BlacklistBuddyAccountID)),
              ElementsAre(5, 7, 2147483647, INT32_MIN));
  // The number 4 is dropped and not turned into text, and the non-ASCII name comes through intact.
  EXPECT_THAT(std::get<std::vector<std::wstring>>(Value(entries, K::Whitelist)), ElementsAre(L"123", L"Zürich"));
  // A member that is not a list, or is null, still gives an entry with an empty list. The switches
  // differ: one of the wrong kind gives no entry and so leaves the setting alone. Value would make
  // std::get throw if the entry were missing.
  EXPECT_THAT(std::get<std::vector<std::wstring>>(Value(entries, K::Blacklist)), IsEmpty());
  EXPECT_THAT(std::get<std::vector<std::int32_t>>(Value(entries, K::WhitelistCompanyID)), IsEmpty());
  EXPECT_EQ(std::get<bool>(Value(entries, K::UseWhitelist)), true);
  EXPECT_EQ(Find(entries, K::Apply_Blacklist_Or_Whitelist_On_Meeting), nullptr);

  // The number 1 is not taken as true. That drops one of the twelve entries, while the absent
  // ApplyOnMeetings still gets its default.
  const auto noUseWhitelist = Json(L"BlackWhitelist", LR"({"UseWhiteList": 1})");
  EXPECT_EQ(noUseWhitelist.size(), 11u);
  EXPECT_EQ(Find(noUseWhitelist, K::UseWhitelist), nullptr);
}

TEST_F(ClientSettingsConverterTest, MalformedJsonChangesNothingAndIsLogged) {
  // Some of these are valid JSON, such as the array, the bare string, the number and null. They
  // are refused like broken text because the policy must be an object.
  const std::vector<std::wstring> texts = {L"", L"not json", L"[1, 2]", L"\"text\"", L"42", L"{\"a\": ", L"null"};
  for (const auto& [policy, parser] : {std::pair{L"BlackWhitelist", L"ParseBlackWhitelist"},
                                       std::pair{L"WakeOnLan", L"ParseWakeOnLan"}}) {
    for (const auto& text : texts) {
      // A new capture for each text, so that a line logged for an earlier one cannot satisfy the
      // check.
      oxtest::LogCapture log;
      EXPECT_THAT(Json(policy, text), IsEmpty()) << std::string(text.begin(), text.end());
      EXPECT_TRUE(log.Contains(std::wstring(L"ClientSettingsConverter::") + parser + L": invalid JSON, policy ignored",
                               300));
    }
  }
}

TEST_F(ClientSettingsConverterTest, WakeOnLanReadsModePortAddressAndNeighbours) {
  auto entries = Json(L"WakeOnLan", LR"({"Neighbors": [3, "12", true, 1.5, "x"]})");
  ASSERT_THAT(Keys(entries), ElementsAre(K::Wol_Mode, K::Wol_Port, K::Wol_IP, K::Wol_Neighbors));
  EXPECT_EQ(std::get<std::int32_t>(entries[0].value), 0);
  EXPECT_EQ(std::get<std::int32_t>(entries[1].value), 0);
  EXPECT_EQ(std::get<std::wstring>(entries[2].value), L"");
  // Neighbours accept numbers written as text: "12" becomes 12, and "x", which holds no number,
  // becomes 0. The boolean and the fraction are dropped.
  EXPECT_THAT(std::get<std::vector<std::int32_t>>(entries[3].value), ElementsAre(3, 12, 0));

  entries = Json(L"WakeOnLan", LR"({"Mode": 2, "Port": 9, "IP": "192.168.1.255", "Neighbors": "3"})");
  // Neighbors is a string here, not a list, and gives no entry at all. The lists of the
  // BlackWhitelist policy behave differently: there a wrong kind gives an empty list.
  ASSERT_THAT(Keys(entries), ElementsAre(K::Wol_Mode, K::Wol_Port, K::Wol_IP));
  EXPECT_EQ(std::get<std::int32_t>(entries[0].value), 2);
  EXPECT_EQ(std::get<std::int32_t>(entries[1].value), 9);
  EXPECT_EQ(std::get<std::wstring>(entries[2].value), L"192.168.1.255");

  // Members of another kind give no entry.
  entries = Json(L"WakeOnLan", LR"({"Mode": "2", "Port": null, "IP": 5})");
  // Neighbors is absent here, not of a wrong kind, so its default entry is the only one left.
  EXPECT_THAT(Keys(entries), ElementsAre(K::Wol_Neighbors));
}

TEST_F(ClientSettingsConverterTest, WakeOnLanPortOutsideTheUdpRangeIsRefused) {
  oxtest::LogCapture log;
  const auto entries = Json(L"WakeOnLan", LR"({"Port": 70000, "Mode": 1})");
  // Only the port is lost. Mode is still converted, and the absent IP and Neighbors get their
  // defaults.
  EXPECT_THAT(Keys(entries), ElementsAre(K::Wol_Mode, K::Wol_IP, K::Wol_Neighbors));
  EXPECT_TRUE(log.Contains(L"ClientSettingsConverter::ParseWakeOnLan: Port 70000 out of range, ignored", 300));
  // 65535 is the highest UDP port and must still be accepted.
  EXPECT_THAT(Keys(Json(L"WakeOnLan", LR"({"Port": 65535})")), ::testing::Contains(K::Wol_Port));
}

TEST_F(ClientSettingsConverterTest, IntegersBeyondThirtyTwoBitsConvertNothing) {
  // Each text holds a number below -2147483648, the smallest 32-bit integer. The conversion throws
  // and the whole policy is given up, so even the valid 1 in the first list is not delivered.
  // Wrapping would instead turn -2147483649 into 2147483647.
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"BlackWhitelist", LR"({"BlackListBuddyAccountIds": [1, -2147483649]})"},
      {L"BlackWhitelist", LR"({"WhiteListBuddyCompanyIds": [-9223372036854775808]})"},
      {L"WakeOnLan", LR"({"Mode": -2147483649})"},
      {L"WakeOnLan", LR"({"Port": -3000000000})"},
      {L"WakeOnLan", LR"({"Neighbors": [-2147483649]})"},
  };
  for (const auto& [policy, text] : cases) {
    oxtest::LogCapture log;
    EXPECT_THAT(Json(policy, text), IsEmpty()) << std::string(text.begin(), text.end());
    EXPECT_TRUE(log.Contains(L"ClientSettingsConverter::Convert(" + policy + L") exception: ", 300));
  }
  // Large positive numbers are not of the signed kind: skipped like any other element.
  const auto entries = Json(L"BlackWhitelist", LR"({"BlackListBuddyAccountIds": [1, 2147483648, 2]})");
  // 2147483648 is one above the 32-bit maximum and is left out, while its neighbours 1 and 2 are
  // kept. A number too low, by contrast, gives up the whole policy.
  EXPECT_THAT(std::get<std::vector<std::int32_t>>(Value(entries, K::BlacklistBuddyAccountID)), ElementsAre(1, 2));
}

TEST_F(ClientSettingsConverterTest, ValueOfTheWrongKindIsLoggedAndConvertsNothing) {
  // Every value has a kind that its parser does not take, even where the content looks right: the
  // text "2", a 64-bit 1, or "{}" inside a vector. Kinds are matched exactly and not converted.
  const std::vector<std::pair<std::wstring, SettingsValue>> cases = {
      {L"PasswordStrength", std::wstring(L"2")},  {L"WindowsLogon", true},
      {L"CheckForNewVersion", std::int64_t{1}},    {L"AutoInstallNewVersions", SettingsValue()},
      {L"IncomingLanConnections", 1.0},            {L"BlackWhitelist", std::int32_t{1}},
      {L"WakeOnLan", std::vector<std::wstring>{L"{}"}}, {L"AccessControlIncoming", std::int32_t{3}},
  };
  for (const auto& [policy, value] : cases) {
    oxtest::LogCapture log;
    SettingsConversionEntries entries;
    // Declared outside the macro, the list can be checked afterwards. The exception must be caught
    // inside Convert, since one that escaped would also stop the caller from handling its other
    // policies.
    EXPECT_NO_THROW(entries = converter.Convert(policy, value, true));
    EXPECT_THAT(entries, IsEmpty());
    // Only the start of the line is compared, as the rest is the text of the exception.
    EXPECT_TRUE(log.Contains(L"ClientSettingsConverter::Convert(" + policy + L") exception: ", 300));
  }
}

TEST_F(ClientSettingsConverterTest, IncomingCustomAccessControlGivesThirteenEntries) {
  const auto entries =
      Json(L"AccessControlIncoming", LR"({"AccessType": 3, "AllowRemoteControl": 2, "AllowDirectionChange": 1})", true);
  // Access type 3 is the custom one and is written with its individual controls: the type first,
  // eleven controls, then the accept flag, thirteen in all. Other types give only the first and
  // the last entry.
  EXPECT_THAT(Keys(entries),
              ElementsAre(K::AccessControl_AC_Server_AccessControlType, K::AccessControl_AC_Server_Custom_FileTransferAccess,
                          K::AccessControl_AC_Server_Custom_RemoteControlAccess,
                          K::AccessControl_AC_Server_Custom_DisableRemoteImput,
                          K::AccessControl_AC_Client_Custom_ChangeDirAllowed,
                          K::AccessControl_AC_Server_Custom_ControlRemoteOX, K::AccessControl_AC_Server_Custom_AllowVPN,
                          K::AccessControl_AC_Server_Custom_AllowPartnerViewDesktop,
                          K::AccessControl_AC_Server_Custom_AllowMeToUploadToFileBox,
                          K::AccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox,
                          K::AccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters,
                          K::AccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters, K::Security_AcceptIncoming));
  for (const auto& entry : entries) EXPECT_TRUE(entry.enforce);
  EXPECT_EQ(std::get<std::int32_t>(entries[0].value), 3);
  EXPECT_EQ(std::get<std::int32_t>(entries[2].value), 2);  // remote control
  EXPECT_EQ(std::get<std::int32_t>(entries[4].value), 0);  // switch sides unchanged
  // Of transfer, desktop view and VPN none is denied in this JSON, and one that is not denied is
  // enough for the flag to be true.
  EXPECT_EQ(std::get<bool>(entries[12].value), true);
}

TEST_F(ClientSettingsConverterTest, AcceptIncomingIsFalseOnlyWhenTransferDesktopAndVpnAreDenied) {
  struct Case {
    std::wstring json;
    std::int32_t type;
    std::size_t count;
    bool acceptIncoming;
  };
  // A type that is unknown or not an integer is written as 10 and turns incoming sessions off. The
  // text "0" is not parsed and 0.5 is not rounded down. 4294967296 is two to the power of 32,
  // which would become the valid type 0 if cut to 32 bits. The last two rows differ only in VPN:
  // with all three at 2 the flag is false, and leaving VPN out makes it true.
  const std::vector<Case> cases = {
      {LR"({"AccessType": 0})", 0, 2, true},
      {LR"({"AccessType": 1})", 1, 2, true},
      {LR"({"AccessType": 2})", 2, 2, true},  // view desktop after confirmation
      {LR"({"AccessType": 7})", 10, 2, false},
      {LR"({"AccessType": -1})", 10, 2, false},
      {LR"({"AccessType": "0"})", 10, 2, false},
      {LR"({"AccessType": 0.5})", 10, 2, false},
      {LR"({"AccessType": null})", 10, 2, false},
      {LR"({"AccessType": 4294967296})", 10, 2, false},
      {LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowViewDesktop": 2, "AllowVPNConnections": 2})", 3, 13, false},
      {LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowViewDesktop": 2})", 3, 13, true},
  };
  for (const Case& c : cases) {
    const auto entries = Json(L"AccessControlIncoming", c.json);
    ASSERT_EQ(entries.size(), c.count) << std::string(c.json.begin(), c.json.end());
    // The number of entries depends on the type, but the type entry comes first and the accept
    // flag last in both shapes, so front and back work for every row.
    EXPECT_EQ(entries.front().propertyName, K::AccessControl_AC_Server_AccessControlType);
    EXPECT_EQ(std::get<std::int32_t>(entries.front().value), c.type);
    EXPECT_EQ(entries.back().propertyName, K::Security_AcceptIncoming);
    EXPECT_EQ(std::get<bool>(entries.back().value), c.acceptIncoming) << std::string(c.json.begin(), c.json.end());
  }
}

TEST_F(ClientSettingsConverterTest, IncomingAccessControlWithoutAccessTypeConvertsNothing) {
  // A missing AccessType differs from one with a bad value: it converts nothing, whereas a bad
  // value becomes type 10. Controls given without a type are ignored too.
  for (const std::wstring text : {L"{}", L"{\"AllowRemoteControl\": 2}", L"not json", L"[3]", L""}) {
    EXPECT_THAT(Json(L"AccessControlIncoming", text), IsEmpty());
  }
}

}  // namespace

}  // namespace oxtest::client_settings_converter_test

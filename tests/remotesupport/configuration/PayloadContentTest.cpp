/*
 * Tests the builders that turn a JSON document of networks or accounts into configuration
 * profiles, and the creator that completes a profile with the partner's name and writes it as XML.
 * The helpers follow that path: a document becomes a builder, each item of its array goes through
 * a creator, and the texts are read back by Python and compared as JSON. One refused configuration
 * leaves no builder at all, while an empty or unreadable document gives a builder with an empty
 * array. The last tests cover names, the written XML and the identifier prefix.
 */
#include <gtest/gtest.h>
#include <json/value.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "remotesupport/configuration/EmailPayloadContent.h"
#include "remotesupport/configuration/ExchangePayloadContent.h"
#include "remotesupport/configuration/MobileConfigCreator.h"
#include "remotesupport/configuration/WifiPayloadContent.h"
#include "tests/remotesupport/configuration/PlistTrees.h"
#include "tests/remotesupport/configuration/JsonOf.h"
#include "tests/remotesupport/configuration/ProfilesByPython.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::payload_content_test {

namespace {

using namespace oxremotesupport;

// The profiles of a builder's array, completed for the partner.
std::vector<std::string> Profiles(plist_t array, const std::wstring& partner = L"Ann") {
  std::vector<std::string> profiles;
  // A null array counts as empty. The items stay owned by the array, so the caller's builder has
  // to live until this returns.
  for (uint32_t i = 0; array && i < plist_array_get_size(array); ++i) {
    const auto creator = MobileConfigCreator::initWithPayloadContent(plist_array_get_item(array, i), partner);
    EXPECT_TRUE(creator);
    // A missing creator is recorded as a failure and left out, so the count compared later falls
    // short as well.
    if (creator) profiles.push_back(creator->GetMobileConfig());
  }
  return profiles;
}

// The builder lives to the end of the function, while its array is read; the strings returned do
// not depend on it. A document that is refused fails the test and gives an empty list.
std::vector<std::string> WifiProfiles(const std::wstring& document, const std::wstring& partner = L"Ann") {
  const auto builder = WifiPayloadContent::initWithFile(document);
  EXPECT_TRUE(builder) << oxhelper::WStringToString(document);
  return builder ? Profiles(builder->GetWifiConfig(), partner) : std::vector<std::string>();
}

std::vector<std::string> EmailProfiles(const std::wstring& document) {
  const auto builder = EmailPayloadContent::initWithFile(document);
  EXPECT_TRUE(builder) << oxhelper::WStringToString(document);
  return builder ? Profiles(builder->GetEmailConfig()) : std::vector<std::string>();
}

std::vector<std::string> ExchangeProfiles(const std::wstring& document) {
  const auto builder = ExchangePayloadContent::initWithFile(document);
  EXPECT_TRUE(builder) << oxhelper::WStringToString(document);
  return builder ? Profiles(builder->GetExchangeConfig()) : std::vector<std::string>();
}

// Expected texts are JSON with the UUIDs written "UUID".
void ExpectProfiles(const std::vector<std::string>& profiles, const std::vector<std::string>& expected) {
  // Comes before the Python step, so a wrong number of profiles fails even on a machine without
  // python3.
  ASSERT_EQ(profiles.size(), expected.size());
  // Gives one value for each profile and a last one that tells whether the UUIDs are all
  // different; hence the size of expected.size() + 1 below.
  const std::vector<Json::Value> read = ReadByPython(profiles);
  // The skip returns from this helper only, so callers should have nothing after it that counts on
  // the comparison.
  if (read.empty()) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(read.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // JSON objects compare by their members, so the order in which the expected text lists them
    // does not matter.
    EXPECT_EQ(read[i], JsonOf(expected[i])) << read[i].toStyledString();
  }
  EXPECT_EQ(read.back(), Json::Value(true)) << "a PayloadUUID repeats";
}

// The profile of a network, as JSON; `extra` adds members to the payload.
std::string WifiProfileJson(const std::string& ssid, const std::string& encryption, const std::string& extra = "") {
  // The arguments go into the JSON as they are, so a quote or backslash in `ssid` would break the
  // text. `extra` follows the last member and must begin with a comma. The SSID shows up three
  // times: as SSID_STR, as the display name and at the end of the outer identifier.
  return R"({"PayloadContent": [{"AutoJoin": true, "EncryptionType": ")" + encryption +
         R"(", "HIDDEN_NETWORK": true, "PayloadIdentifier": "com.oxbrindle.device.profile.wifi",
            "PayloadType": "com.apple.wifi.managed", "PayloadUUID": "UUID", "PayloadVersion": 1, "SSID_STR": ")" +
         ssid + "\"" + extra + R"(}], "PayloadDisplayName": ")" + ssid +
         R"(", "PayloadIdentifier": "com.oxbrindle.device.profile.)" + ssid +
         R"(", "PayloadOrganization": "Oxbrindle KQ: Ann", "PayloadType": "Configuration", "PayloadUUID": "UUID",
            "PayloadVersion": 1})";
}

// Type 23 becomes WPA, 21 None, and a missing type Any; without a password the Password member is
// left out. "Guest <&>" holds characters that XML has to escape and must come back unchanged.
TEST(WifiPayloadContent, BuildsTheProfileOfEachNetwork) {
  ExpectProfiles(WifiProfiles(LR"([{"MWC_SSID": "Lab", "MWC_ENCRYPTION_TYPE": 23, "MWC_PASSWORD": "pw"},
                                   {"MWC_SSID": "Open", "MWC_ENCRYPTION_TYPE": 21},
                                   {"MWC_SSID": "Guest <&>"}])"),
                 {WifiProfileJson("Lab", "WPA", R"(, "Password": "pw")"), WifiProfileJson("Open", "None"),
                  WifiProfileJson("Guest <&>", "Any")});
}

// The first account states nearly everything, the second leaves out what it may. A missing
// authentication type becomes EmailAuthPassword and a missing SSL switch becomes true, as for the
// first account's outgoing server. Ports 0 and 70000 lie outside 1 to 65535, so their members are
// dropped and the account is kept. The carriage return in "a\rb" is a JSON escape here and has to
// survive the XML.
TEST(EmailPayloadContent, BuildsTheProfileOfEachAccount) {
  ExpectProfiles(
      EmailProfiles(LR"([{"MMC_ADDRESS": "ann@x.org", "MMC_ACCOUNT_TYPE": 51, "MMC_ACCOUNT_NAME": "Ann",
                          "MMC_IN_HOSTNAME": "in.x.org", "MMC_IN_AUTH": 32, "MMC_IN_USERNAME": "ann",
                          "MMC_IN_USERPW": "a\rb", "MMC_IN_PORT": 993, "MMC_IN_USESSL": false,
                          "MMC_OUT_HOSTNAME": "out.x.org", "MMC_OUT_AUTH": 30, "MMC_OUT_USERNAME": "ann2",
                          "MMC_OUT_USERPW": "pw2", "MMC_OUT_PORT": 587},
                         {"MMC_ADDRESS": "bob@x.org", "MMC_ACCOUNT_TYPE": 50, "MMC_IN_HOSTNAME": "in",
                          "MMC_OUT_HOSTNAME": "out", "MMC_IN_PORT": 0, "MMC_OUT_PORT": 70000}])"),
      {R"({"PayloadContent": [{"EmailAccountName": "Ann", "EmailAccountType": "EmailTypeIMAP",
            "EmailAddress": "ann@x.org", "IncomingMailServerAuthentication": "EMailAuthCRAMMD5",
            "IncomingMailServerHostName": "in.x.org", "IncomingMailServerPortNumber": 993,
            "IncomingMailServerUseSSL": false, "IncomingMailServerUsername": "ann", "IncomingPassword": "a\rb",
            "OutgoingMailServerAuthentication": "EmailAuthNone", "OutgoingMailServerHostName": "out.x.org",
            "OutgoingMailServerPortNumber": 587, "OutgoingMailServerUseSSL": true,
            "OutgoingMailServerUsername": "ann2", "OutgoingPassword": "pw2",
            "PayloadIdentifier": "com.oxbrindle.device.profile.mail", "PayloadType": "com.apple.mail.managed",
            "PayloadUUID": "UUID", "PayloadVersion": 1}],
          "PayloadDisplayName": "Email: ann@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.email.ann@x.org",
          "PayloadOrganization": "Oxbrindle KQ: Ann", "PayloadType": "Configuration", "PayloadUUID": "UUID",
          "PayloadVersion": 1})",
       R"({"PayloadContent": [{"EmailAccountType": "EmailTypePOP", "EmailAddress": "bob@x.org",
            "IncomingMailServerAuthentication": "EmailAuthPassword", "IncomingMailServerHostName": "in",
            "IncomingMailServerUseSSL": true, "OutgoingMailServerAuthentication": "EmailAuthPassword",
            "OutgoingMailServerHostName": "out", "OutgoingMailServerUseSSL": true,
            "PayloadIdentifier": "com.oxbrindle.device.profile.mail", "PayloadType": "com.apple.mail.managed",
            "PayloadUUID": "UUID", "PayloadVersion": 1}],
          "PayloadDisplayName": "Email: bob@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.email.bob@x.org",
          "PayloadOrganization": "Oxbrindle KQ: Ann", "PayloadType": "Configuration", "PayloadUUID": "UUID",
          "PayloadVersion": 1})"});
}

// Domain and user name are joined, "CORP" and "ann" to CORP\ann; the second account has no domain
// and its profile has no UserName. The SSL value follows the member named "5", while MEC_USESSL
// leaves it at true.
TEST(ExchangePayloadContent, BuildsTheProfileOfEachAccount) {
  ExpectProfiles(
      ExchangeProfiles(LR"([{"MEC_EMAILADDRESS": "ann@x.org", "MEC_HOSTADDRESS": "mail.x.org", "MEC_DOMAIN": "CORP",
                             "MEC_USERNAME": "ann", "MEC_USERPW": "pw", "5": false},
                            {"MEC_EMAILADDRESS": "bob@x.org", "MEC_HOSTADDRESS": "mail.x.org", "MEC_USERNAME": "bob",
                             "MEC_USESSL": false}])"),
      {R"({"PayloadContent": [{"EmailAddress": "ann@x.org", "Host": "mail.x.org", "Password": "pw",
            "PayloadDisplayName": "ann@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.exchange",
            "PayloadType": "com.apple.eas.account", "PayloadUUID": "UUID", "PayloadVersion": 1, "SSL": false,
            "UserName": "CORP\\ann"}],
          "PayloadDisplayName": "Exchange: ann@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.ann@x.org",
          "PayloadOrganization": "Oxbrindle KQ: Ann", "PayloadType": "Configuration", "PayloadUUID": "UUID",
          "PayloadVersion": 1})",
       R"({"PayloadContent": [{"EmailAddress": "bob@x.org", "Host": "mail.x.org",
            "PayloadDisplayName": "bob@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.exchange",
            "PayloadType": "com.apple.eas.account", "PayloadUUID": "UUID", "PayloadVersion": 1, "SSL": true}],
          "PayloadDisplayName": "Exchange: bob@x.org", "PayloadIdentifier": "com.oxbrindle.device.profile.bob@x.org",
          "PayloadOrganization": "Oxbrindle KQ: Ann", "PayloadType": "Configuration", "PayloadUUID": "UUID",
          "PayloadVersion": 1})"});
}

TEST(PayloadContent, ValuesMapAsTheProfileNamesThem) {
  // Only 21 to 23 have a text of their own; whatever lies beside them, below zero included, falls
  // back to Any.
  const std::vector<std::pair<std::int32_t, std::string>> encryption = {
      {21, "None"}, {22, "WEP"}, {23, "WPA"}, {20, "Any"}, {0, "Any"}, {-1, "Any"}, {24, "Any"}};
  for (const auto& [value, text] : encryption) EXPECT_EQ(WifiPayloadContent::GetEncryptionType(value), text) << value;
  // Values outside 30 to 34 fall back to EmailAuthPassword. The texts differ in case, "EmailAuth"
  // and "EMailAuth", and are compared exactly.
  const std::vector<std::pair<std::int32_t, std::string>> authentication = {
      {30, "EmailAuthNone"}, {31, "EmailAuthPassword"}, {32, "EMailAuthCRAMMD5"}, {33, "EMailAuthNTLM"},
      {34, "EMailAuthHTTPMD5"}, {0, "EmailAuthPassword"}, {35, "EmailAuthPassword"}};
  for (const auto& [value, text] : authentication) {
    EXPECT_EQ(EmailPayloadContent::GetAuthenticationType(value), text) << value;
  }
  // 7 falls back to POP here. A document that states account type 0 does not get that far: it is
  // refused, as a later test shows.
  const std::vector<std::pair<std::int32_t, std::string>> accounts = {
      {50, "EmailTypePOP"}, {51, "EmailTypeIMAP"}, {7, "EmailTypePOP"}};
  for (const auto& [value, text] : accounts) EXPECT_EQ(EmailPayloadContent::GetAccountType(value), text) << value;
}

// A document that is refused gives no builder at all, with one Error line.
struct RefusedCase {
  // Chooses the builder that reads the document, as each kind has a class of its own.
  enum Kind { Wifi, Email, Exchange } kind;
  std::wstring document;
  std::wstring logged;
};

// Only tells whether a builder came back; the builder itself is dropped at once.
bool Builds(RefusedCase::Kind kind, const std::wstring& document) {
  switch (kind) {
    case RefusedCase::Wifi:
      return WifiPayloadContent::initWithFile(document) != nullptr;
    case RefusedCase::Email:
      return EmailPayloadContent::initWithFile(document) != nullptr;
    case RefusedCase::Exchange:
      return ExchangePayloadContent::initWithFile(document) != nullptr;
  }
  // Reached only by a value outside the enumeration, as each kind returns above.
  return false;
}

TEST(PayloadContent, ADocumentWithARefusedConfigurationGivesNoProfileAtAll) {
  // The members of a valid account without the braces, so that a case can append one. An appended
  // member that repeats a name replaces the earlier value: MMC_ADDRESS ends up as an object and
  // counts as missing.
  const std::wstring mail =
      LR"("MMC_ADDRESS": "ann@x.org", "MMC_ACCOUNT_TYPE": 51, "MMC_IN_HOSTNAME": "in", "MMC_OUT_HOSTNAME": "out")";
  // Where a valid network comes first, it is given up together with the bad one. null is read as
  // an object without members, so its ssid is missing, while 7 is no object at all. An account is
  // checked in a fixed order and the first fault is logged: {"MMC_ADDRESS": "a"} lacks the host
  // names too, but the line names the account type. A bad character is reported under the
  // profile's member, so one in MEC_DOMAIN is logged for UserName, into which the domain goes.
  const std::vector<RefusedCase> cases = {
      {RefusedCase::Wifi, LR"([{"MWC_SSID": "A"}, {}])", L"Wifi configuration: ssid is missing"},
      {RefusedCase::Wifi, LR"([{"MWC_SSID": "A"}, null])", L"Wifi configuration: ssid is missing"},
      {RefusedCase::Wifi, LR"([{"MWC_SSID": "A"}, 7])", L"Wifi configuration: not an object"},
      {RefusedCase::Wifi, LR"([["A"]])", L"Wifi configuration: not an object"},
      {RefusedCase::Email, L"{" + mail + L", \"MMC_ADDRESS\": {\"at\": 5}}", L"Email configuration: emailaddress is missing"},
      {RefusedCase::Email, LR"({"MMC_ADDRESS": "a"})", L"Email configuration: accounttype is missing"},
      {RefusedCase::Email, L"{" + mail + L", \"MMC_ACCOUNT_TYPE\": 0}", L"Email configuration: accounttype is missing"},
      {RefusedCase::Email, LR"({"MMC_ADDRESS": "a", "MMC_ACCOUNT_TYPE": 50})",
       L"Email configuration: hostname for incoming is missing"},
      {RefusedCase::Email, L"{" + mail + L", \"MMC_IN_AUTH\": 0}",
       L"Email configuration: authentication type for incoming is missing"},
      {RefusedCase::Email, LR"({"MMC_ADDRESS": "a", "MMC_ACCOUNT_TYPE": 50, "MMC_IN_HOSTNAME": "in"})",
       L"Email configuration: hostname for outgoing is missing"},
      {RefusedCase::Email, L"{" + mail + L", \"MMC_OUT_AUTH\": 0}",
       L"Email configuration: authentication type for outgoing is missing"},
      {RefusedCase::Exchange, LR"({"MEC_HOSTADDRESS": "h"})", L"Exchange configuration: Emailadress is missing"},
      {RefusedCase::Exchange, LR"({"MEC_EMAILADDRESS": "a"})", L"Exchange configuration: hostaddress is missing"},
      // Characters an XML 1.0 profile cannot carry.
      {RefusedCase::Wifi, LR"({"MWC_SSID": "La\u0001b"})",
       L"Wifi configuration: SSID_STR holds a character a profile cannot carry"},
      {RefusedCase::Wifi, LR"({"MWC_SSID": "Lab", "MWC_PASSWORD": "ab\u0000cd"})",
       L"Wifi configuration: Password holds a character a profile cannot carry"},
      {RefusedCase::Wifi, LR"({"MWC_SSID": "Lab\uffff"})",
       L"Wifi configuration: SSID_STR holds a character a profile cannot carry"},
      {RefusedCase::Email, L"{" + mail + L", \"MMC_OUT_USERPW\": \"\\u001f\"}",
       L"Email configuration: OutgoingPassword holds a character a profile cannot carry"},
      {RefusedCase::Exchange, LR"({"MEC_EMAILADDRESS": "a", "MEC_HOSTADDRESS": "h", "MEC_DOMAIN": "C\u000bD",
                                  "MEC_USERNAME": "ann"})",
       L"Exchange configuration: UserName holds a character a profile cannot carry"},
  };
  for (const RefusedCase& c : cases) {
    // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
    // one.
    LogCapture log;
    EXPECT_FALSE(Builds(c.kind, c.document)) << oxhelper::WStringToString(c.document);
    EXPECT_TRUE(log.Contains(c.logged, 300)) << oxhelper::WStringToString(c.document);
  }
}

// Nothing to install: the receiver answers 0 for a builder without profiles.
// A document that is not readable (here: broken off before the password) is
// used not at all, so that no profile lacks its later fields.
TEST(PayloadContent, ADocumentWithoutConfigurationsGivesABuilderWithoutProfiles) {
  // The flag tells whether the document is logged as not readable. Empty text, empty containers
  // and a plain 42 are readable and merely hold no configuration. A stray "x" after a complete
  // object spoils the whole document, so not even its SSID is used. The thousand open brackets are
  // unfinished and deeply nested, and must end in the same log line.
  const std::vector<std::pair<std::wstring, bool>> documents = {
      {L"", false}, {L"[]", false}, {L"{}", false}, {L"42", false},
      {LR"({"MWC_SSID": "Lab", "MWC_PASSWORD": "p)", true}, {LR"({"MWC_SSID": "Lab"} x)", true},
      {std::wstring(1000, L'['), true}};
  for (const auto& [document, unreadable] : documents) {
    LogCapture log;
    const auto builder = WifiPayloadContent::initWithFile(document);
    ASSERT_TRUE(builder) << oxhelper::WStringToString(document);
    EXPECT_EQ(plist_array_get_size(builder->GetWifiConfig()), 0u);
    EXPECT_EQ(log.Contains(L"Wifi configuration: document not readable", 300), unreadable);
  }
  // The other two builders treat a document that breaks off in the same way: a builder with an
  // empty array, not a null one.
  for (const std::wstring& document : {std::wstring(LR"({"MMC_ADDRESS": "a")"), std::wstring(L"[")}) {
    const auto email = EmailPayloadContent::initWithFile(document);
    const auto exchange = ExchangePayloadContent::initWithFile(document);
    ASSERT_TRUE(email && exchange);
    EXPECT_EQ(plist_array_get_size(email->GetEmailConfig()), 0u);
    EXPECT_EQ(plist_array_get_size(exchange->GetExchangeConfig()), 0u);
  }
}

// U+0000 would end the partner's name in the profile, and the other
// characters would make a profile no strict reader takes.
TEST(MobileConfigCreator, RefusesANameAProfileCannotCarry) {
  const auto builder = WifiPayloadContent::initWithFile(LR"({"MWC_SSID": "Lab"})");
  ASSERT_TRUE(builder);
  // Belongs to the builder's array, so it is not freed here and the builder must stay alive. It
  // can serve each name in turn because the creator works on a copy.
  plist_t profile = plist_array_get_item(builder->GetWifiConfig(), 0);
  // The length 4 keeps the U+0000 inside the name; without it the string would end at "An", which
  // is a valid name.
  for (const std::wstring& name : {std::wstring(L"An\0n", 4), std::wstring(L"An\u0001n"), std::wstring(L"\ufffe")}) {
    LogCapture log;
    EXPECT_FALSE(MobileConfigCreator::initWithPayloadContent(profile, name));
    EXPECT_TRUE(log.Contains(L"Wifi configuration: PayloadOrganization holds a character a profile cannot carry", 300));
  }
  // The counterpart: accented letters, characters beyond U+FFFF and the tab, one of the few
  // control characters XML 1.0 allows, are all accepted.
  EXPECT_TRUE(MobileConfigCreator::initWithPayloadContent(profile, L"Ann \u00e9\U0001F600\t"));
  // Without a profile to complete there is no creator, however good the name is.
  EXPECT_FALSE(MobileConfigCreator::initWithPayloadContent(nullptr, L"Ann"));
}

// The profile is an XML property list, read back by the library as it was
// completed; the creator completes a copy and leaves the builder's as it was.
TEST(MobileConfigCreator, WritesTheCompletedDictionary) {
  // The \r and \n stand in a raw string, so it is the JSON reader that turns them into control
  // characters.
  const auto builder = WifiPayloadContent::initWithFile(LR"({"MWC_SSID": "a\r\nb", "MWC_PASSWORD": "p\rw"})");
  ASSERT_TRUE(builder);
  plist_t top = plist_array_get_item(builder->GetWifiConfig(), 0);
  const auto creator = MobileConfigCreator::initWithPayloadContent(top, L"Ann");
  ASSERT_TRUE(creator);
  // The completed copy has the organization; the builder's own dictionary must still be without
  // it.
  EXPECT_EQ(plist_dict_get_item(top, "PayloadOrganization"), nullptr);
  const std::string xml = creator->GetMobileConfig();
  // Searching backwards from position 0 can match only at the very start, so nothing may stand
  // before the XML declaration.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
  // An XML reader turns a bare carriage return into a line feed, which would change the SSID and
  // the password. It must therefore be written in another form, and the comparison of the trees
  // below shows that it comes back.
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  plist_t back = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &back);
  // The pointer starts as null, so text that the library cannot read is caught here, before the
  // trees are compared.
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(SamePlistTree(back, creator->mobileConfig()));
  // The tree read back belongs to this test, while the one it was compared with stays with the
  // creator.
  plist_free(back);

  const std::string uuid = MobileConfigCreator::CreateUUID();
  // 32 hex digits and 4 hyphens make 36 characters; the next check rules out braces and lower-case
  // digits.
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid.find_first_of("{}abcdef"), std::string::npos);
  EXPECT_NE(uuid, MobileConfigCreator::CreateUUID());
}

TEST(PayloadContent, TheIdentifiersTakeTheBundlesPrefix) {
  TemporaryBundle folder;
  folder.WriteFile("Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>org.example.lab</string></dict></plist>\n");
  // Set before the builder is made, as the identifiers are already in the dictionaries it holds.
  oxplatform::Bundle::SetMainBundleForTesting(folder.MakeBundle());
  const auto wifi = WifiPayloadContent::initWithFile(LR"({"MWC_SSID": "Lab"})");
  TemporaryBundle empty;
  // This bundle has no Info.plist and so no identifier to give; the built-in prefix is then used,
  // as the last check shows.
  oxplatform::Bundle::SetMainBundleForTesting(empty.MakeBundle());
  const auto other = WifiPayloadContent::initWithFile(LR"({"MWC_SSID": "Lab"})");
  // The main bundle is put back before the ASSERT below, which would leave the test at once and
  // hand the temporary bundle to later tests.
  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
  ASSERT_TRUE(wifi && other);
  const auto identifier = [](plist_t node) { return PlistStringOf(plist_dict_get_item(node, "PayloadIdentifier")); };
  plist_t top = plist_array_get_item(wifi->GetWifiConfig(), 0);
  // The outer identifier is the bundle's prefix, ".profile." and the SSID; the payload inside ends
  // in "wifi" whatever the network is called.
  EXPECT_EQ(identifier(top), "org.example.lab.profile.Lab");
  EXPECT_EQ(identifier(plist_array_get_item(plist_dict_get_item(top, "PayloadContent"), 0)),
            "org.example.lab.profile.wifi");
  EXPECT_EQ(identifier(plist_array_get_item(other->GetWifiConfig(), 0)), "com.oxbrindle.device.profile.Lab");
}

}  // namespace

}  // namespace oxtest::payload_content_test

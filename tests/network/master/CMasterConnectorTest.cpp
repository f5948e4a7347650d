/*
 * Checks the parameter lists that CMasterConnector and CMasterConnectorAsio build for login and
 * registration, without sending any of them. A test publishes a machine identifier if it needs
 * one, calls Load, writes settings with Set and then inspects the built command by key. The
 * statistics record, the language and the builder slots live outside the fixture object, so they
 * are reset after each test. The expectations cover which settings become which parameters, what a
 * single build uses up, and what is left out when a setting is empty or unusable.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/master/CMasterConnector.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/master/NetworkStartValues.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/peers/master/MasterTestMid.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_master_connector_test {

using Oxbrindle_ClientFunctions::CMasterConnector;
using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxhelper::MasterCommand;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

namespace {

class RecordingStatistics : public oxnetwork::ISessionStatisticsRecord {
 public:
  std::int32_t GetActiveKeepAliveCount() const override { return 3; }
  // Exchanging the text for an empty one hands the error out once: the first build gets "timeout",
  // the next gets an empty string and leaves the parameter out.
  std::wstring TakeLastKeepAliveError() override { return std::exchange(error, std::wstring()); }
  std::wstring error = L"timeout";
};

// Collects the names in the order GetParameters yields them. The comparison in
// BuiltInListsAndTheirKeys depends on that order being alphabetical.
std::vector<std::wstring> Keys(const MasterCommand& command) {
  std::vector<std::wstring> keys;
  for (const auto& [key, value] : command.GetParameters()) keys.push_back(key);
  return keys;
}

class CMasterConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    statistics = std::make_shared<RecordingStatistics>();
    oxnetwork::SetSessionStatisticsRecord(statistics);
    oxnetwork::SetNetworkLanguage(L"de");
  }
  // Anything left set here would carry over into the next test. An empty builder selects the
  // built-in list again.
  void TearDown() override {
    oxnetwork::SetSessionStatisticsRecord(nullptr);
    oxnetwork::SetNetworkLanguage(L"");
    CMasterConnectorAsio::SetLoginBuilder({});
    CMasterConnectorAsio::SetRegisterBuilder({});
  }
  std::shared_ptr<oxnetwork::MachineSettings> Load() { return published.Load(); }
  void Set(const std::wstring& key, const SettingsValue& value) {
    published.settings->SetProperty(key, value, false, oxhelper::ChangedByLogic);
  }

  oxtest::networksettings::PublishedMachineSettings published;
  std::shared_ptr<RecordingStatistics> statistics;
};

}  // namespace

TEST_F(CMasterConnectorTest, LoginListCarriesSettingsIdentifiersAndOneTimeValues) {
  // Generation 1 of the two texts is in use and the third argument is 5. These come back below as
  // smidv 1, midhistory "zero|one" in generation order, and midfup 5.
  mastertest::PublishedMid mid({{0, L"zero"}, {1, L"one"}}, 1, 5);
  Load();
  Set(MK::ConnectionProtocol, std::int32_t{4});
  Set(CK::CustomRouter, std::wstring(L"router.example"));
  Set(MK::LastKeepalivePerformance, std::wstring(L"perf"));
  // The stored form has braces, upper case and no dashes; aguid carries the same digits in lower
  // case, with dashes and without braces.
  Set(GK::MIDAttractionGUID, std::wstring(L"{0123456789ABCDEF0123456789ABCDEF}"));
  Set(GK::Version, std::wstring(L"15.2.1"));
  Set(CK::HideOnlineStateOfOX, true);
  Set(MK::ConnectToDNSNames, false);

  const MasterCommand first = CMasterConnector::LoginUser();
  const std::map<std::wstring, std::wstring> expected = {
      {L"f", L"Login"},          {L"router", L"router.example"},
      {L"tcpout", L"0"},         {L"port443out", L"1"},
      {L"httpout", L"1"},        {L"v", L"15.2.1"},
      {L"lastkeepaliveperformance", L"perf"},
      {L"noofactivekeepalive", L"3"},
      {L"language", L"de"},      {L"hideonlinestatus", L"1"},
      {L"lastkeepaliveerror", L"timeout"},
      {L"usednsnames", L"0"},    {L"smidv", L"1"},
      {L"midhistory", L"zero|one"},
      {L"midf", L"256"},         {L"aguid", L"01234567-89ab-cdef-0123-456789abcdef"},
      {L"rhash", L"{boot}"},     {L"midfup", L"5"},
  };
  // A missing key fails too, because an empty optional is not equal to a value. Parameters outside
  // the map go unnoticed here.
  for (const auto& [key, value] : expected) EXPECT_EQ(first.GetValue(key), value) << std::string(key.begin(), key.end());
  for (const wchar_t* key : {L"runtime", L"client", L"supportedfeatures", L"os", L"iguid", L"sro"}) {
    EXPECT_TRUE(first.GetValue(key).has_value()) << key;
  }
  EXPECT_FALSE(first.GetValue(L"temporaryid").has_value());
  EXPECT_FALSE(first.GetValue(L"mid").has_value()) << "the transport adds the current MID";

  // The keep-alive performance and error go once; the initiative GUID stays.
  const MasterCommand second = CMasterConnector::LoginUser();
  EXPECT_FALSE(second.GetValue(L"lastkeepaliveperformance").has_value());
  EXPECT_FALSE(second.GetValue(L"lastkeepaliveerror").has_value());
  EXPECT_EQ(second.GetValue(L"iguid"), first.GetValue(L"iguid"));
  // Building the command empties the setting itself, so a build uses the value up even if its
  // command is not sent.
  EXPECT_EQ(published.settings->GetString(MK::LastKeepalivePerformance), L"");
}

TEST_F(CMasterConnectorTest, OptionalLoginValuesFollowTheirSettings) {
  mastertest::PublishedMid mid({{0, L"zero"}}, 0, 0);
  Load();
  struct Case {
    std::int32_t protocol;
    std::wstring attraction;
    std::wstring tcpout;
    std::wstring port443out;
    bool hasAguid;
  };
  // Protocol 8 turns on tcpout alone, 1 neither of the two flags, and 4 port443out alone. The
  // empty, the all-zero and the unreadable GUID each leave aguid out.
  const std::vector<Case> cases = {
      {8, L"", L"1", L"0", false},
      {1, L"00000000-0000-0000-0000-000000000000", L"0", L"0", false},
      {4, L"not a guid", L"0", L"1", false},
  };
  for (const Case& c : cases) {
    Set(MK::ConnectionProtocol, c.protocol);
    Set(GK::MIDAttractionGUID, c.attraction);
    const MasterCommand command = CMasterConnector::LoginUser();
    EXPECT_EQ(command.GetValue(L"tcpout"), c.tcpout);
    EXPECT_EQ(command.GetValue(L"port443out"), c.port443out);
    EXPECT_EQ(command.GetValue(L"aguid").has_value(), c.hasAguid);
    // The identifier was published with 0 as its third argument. This list drops midfup then,
    // while the built-in list sends it as "0".
    EXPECT_FALSE(command.GetValue(L"midfup").has_value());
    EXPECT_FALSE(command.GetValue(L"router").has_value());
  }
}

TEST_F(CMasterConnectorTest, InitiativeGuidIsMadeWhenMissingOrInvalid) {
  Load();
  for (const std::wstring stored : {L"", L"garbage", L"{00000000-0000-0000-0000-000000000000}"}) {
    Set(GK::MIDInitiativeGUID, stored);
    const std::wstring guid = CMasterConnector::GetInitiativeGUID();
    EXPECT_NE(guid, stored);
    // 32 hex digits, 4 dashes and 2 braces make 38. The all-zero GUID has that length too, so it
    // is the inequality above that shows it was replaced.
    EXPECT_EQ(guid.size(), 38u);
    // A second call must return the same GUID, so a new one has to be kept and not made afresh
    // each time.
    EXPECT_EQ(CMasterConnector::GetInitiativeGUID(), guid);
  }
  Set(GK::MIDInitiativeGUID, std::wstring(L"{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(CMasterConnector::GetInitiativeGUID(), L"{11111111-2222-3333-4444-555555555555}");
}

TEST_F(CMasterConnectorTest, BuiltInListsAndTheirKeys) {
  mastertest::PublishedMid mid({{0, L"mac0"}, {1, L"one"}}, 1, 0);
  Load();
  Set(GK::ClientIC, std::int32_t{77});
  Set(GK::ClientID, std::int32_t{123456789});

  const MasterCommand login = CMasterConnectorAsio::BuildLoginCommand();
  // The whole key list is compared, so adding or dropping a built-in parameter fails here. Unlike
  // LoginUser, this list carries mid itself and has no language.
  EXPECT_EQ(Keys(login),
            (std::vector<std::wstring>{L"client", L"f", L"gwic", L"gwid", L"httpout", L"ic", L"id", L"iguid",
                                       L"keepalive", L"mid", L"midf", L"midfup", L"midhistory", L"midv",
                                       L"noofactivekeepalive", L"port443out", L"rhash", L"runtime", L"smidv", L"sro",
                                       L"tcpout", L"v"}));
  EXPECT_EQ(login.GetValue(L"client"), L"OX");
  EXPECT_EQ(login.GetValue(L"httpout"), L"2");
  EXPECT_EQ(login.GetValue(L"mid"), L"one");
  EXPECT_EQ(login.GetValue(L"midv"), L"1");
  EXPECT_EQ(login.GetValue(L"midfup"), L"0");
  EXPECT_EQ(login.GetValue(L"ic"), L"77");
  EXPECT_EQ(login.GetValue(L"gwic"), L"77");
  EXPECT_EQ(login.GetValue(L"id"), login.GetValue(L"gwid"));

  const MasterCommand reg = CMasterConnectorAsio::BuildRegisterCommand();
  EXPECT_EQ(reg.GetValue(L"f"), L"Reg");
  // mac is the text of generation 0 even though generation 1 is in use, whereas mid in the login
  // above is the text of generation 1.
  EXPECT_EQ(reg.GetValue(L"mac"), L"mac0");
  EXPECT_EQ(reg.GetValue(L"ic"), L"77");
  EXPECT_TRUE(reg.GetValue(L"os").has_value());
  EXPECT_EQ(reg.GetValue(L"midhistory"), L"mac0|one");
}

TEST_F(CMasterConnectorTest, FilledSlotsReplaceTheBuiltInLists) {
  Load();
  CMasterConnectorAsio::SetLoginBuilder(CMasterConnector::LoginUser);
  CMasterConnectorAsio::SetRegisterBuilder([] {
    MasterCommand command;
    command.AddString(L"F", L"Custom");
    return command;
  });
  // keepalive belongs to the built-in list and language to LoginUser, so the two checks together
  // show that a builder replaces the list and nothing is merged in.
  EXPECT_FALSE(CMasterConnectorAsio::BuildLoginCommand().GetValue(L"keepalive").has_value());
  EXPECT_TRUE(CMasterConnectorAsio::BuildLoginCommand().GetValue(L"language").has_value());
  EXPECT_EQ(CMasterConnectorAsio::BuildRegisterCommand().ToString(), L"f=Custom");
  CMasterConnectorAsio::SetRegisterBuilder({});
  EXPECT_EQ(CMasterConnectorAsio::BuildRegisterCommand().GetValue(L"f"), L"Reg");
}

TEST_F(CMasterConnectorTest, MissingMachineIdentifierIsLoggedAndTheRequestStillBuilt) {
  Load();
  struct Case {
    std::map<std::int32_t, std::wstring> texts;
    std::int32_t version;
    bool published;
    bool hasMid;
    bool hasMac;
  };
  const std::vector<Case> cases = {
      {{}, 0, false, false, false},
      // Generation 1 in use without a text for it: reading the current MID throws.
      {std::map<std::int32_t, std::wstring>{{0, L"zero"}}, 1, true, false, true},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the first case's log lines from satisfying the second.
    oxtest::LogCapture log;
    std::unique_ptr<mastertest::PublishedMid> mid;
    if (c.published) mid = std::make_unique<mastertest::PublishedMid>(c.texts, c.version);
    const MasterCommand reg = CMasterConnector::RegisterUser();
    const MasterCommand login = CMasterConnector::LoginUser();
    EXPECT_EQ(reg.GetValue(L"f"), L"Reg");
    EXPECT_EQ(login.GetValue(L"f"), L"Login");
    // In the second case mid is missing because generation 1 has no text, yet mac is there because
    // it needs only generation 0.
    EXPECT_EQ(reg.GetValue(L"mid").has_value(), c.hasMid);
    EXPECT_EQ(reg.GetValue(L"mac").has_value(), c.hasMac);
    EXPECT_TRUE(reg.GetValue(L"iguid").has_value());
    bool logged = false;
    // A find result of 0 means the line starts with the class name. One such line at level 300,
    // from either request, is enough.
    for (const auto& [level, text] : log.Lines()) logged = logged || (level == 300 && text.find(L"CMasterConnector") == 0);
    EXPECT_TRUE(logged);
  }
}

}  // namespace oxtest::c_master_connector_test

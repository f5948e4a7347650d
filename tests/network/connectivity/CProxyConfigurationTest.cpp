/*
 * Checks how a proxy configuration builds its ordered entry list from the settings, walks through
 * it, changes it and writes the remembered part back. A test puts setting values into the
 * published fixture, then calls Make(), which loads them and constructs the configuration; so the
 * values must be in place before Make(). Results are read from three sides: the entries, the
 * settings that were written, and a recording keep-alive control. That control and the current
 * configuration are process-wide, so the fixture clears both after a test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/support/LogCapture.h"

namespace oxtest::c_proxy_configuration_test {

using oxclientbase::ProxyInfo;
using oxnetwork::CProxyConfiguration;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

namespace {

// Stands in for the keep-alive and stores the arguments of its calls in call order. The two lists
// are separate, so they show how often and with what each method was called, but not whether
// SetProxy came before DoReconnect.
class RecordingKeepAlive : public oxnetwork::IKeepAliveProxyControl {
 public:
  void SetProxy(const std::optional<oxhelper::ProxyOptions>& proxy) override { proxies.push_back(proxy); }
  void DoReconnect(bool force) override { reconnects.push_back(force); }
  std::vector<std::optional<oxhelper::ProxyOptions>> proxies;
  std::vector<bool> reconnects;
};

// The part of an entry that the list comparisons look at. User, password and the store flag are
// left out, so a test that cares about credentials has to read GetEntries() itself.
struct EntrySummary {
  std::int32_t type;
  std::wstring host;
  std::uint16_t port;
  friend bool operator==(const EntrySummary&, const EntrySummary&) = default;
};

// Keeps the order of the entries, because the position in the list decides which proxy is tried
// next; two lists with the same entries in another order compare unequal.
std::vector<EntrySummary> Summaries(const CProxyConfiguration& configuration) {
  std::vector<EntrySummary> out;
  for (const ProxyInfo& info : configuration.GetEntries()) out.push_back({info.type, info.host, info.port});
  return out;
}

// GoogleTest finds this by argument-dependent lookup and prints readable entries when a comparison
// fails. The host is narrowed character by character, which suits only the ASCII hosts used here.
void PrintTo(const EntrySummary& s, std::ostream* os) {
  *os << "{" << s.type << ", " << std::string(s.host.begin(), s.host.end()) << ", " << s.port << "}";
}

// The command starts without parameters and the caller adds them by number: 1 carries a list of
// proxies, 2 to 6 describe a single one.
oxhelper::BCommand ProxyCommand() { return oxhelper::BCommand(15, 1, std::shared_ptr<const oxhelper::BCommand>()); }

class CProxyConfigurationTest : public ::testing::Test {
 protected:
  // Registered before a test constructs its configuration. Tests that check the recorded calls
  // clear the lists after Make(), so nothing from construction is counted.
  void SetUp() override {
    keepAlive = std::make_shared<RecordingKeepAlive>();
    oxnetwork::SetKeepAliveProxyControl(keepAlive);
  }
  // Without this reset the next test would start with this test's objects;
  // CurrentConfigurationIsEmptyWhileOffline relies on finding no configuration at its start.
  void TearDown() override {
    oxnetwork::SetKeepAliveProxyControl(nullptr);
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
  }
  // Loads the published values at this moment. The default argument means no preferred proxy, so
  // the list then starts with the settings entry, if there is one.
  std::unique_ptr<CProxyConfiguration> Make(CProxyConfiguration::Entry preferred = {}) {
    return std::make_unique<CProxyConfiguration>(published.Load(), std::move(preferred));
  }
  // Reads the settings and not the configuration, so it shows what was really written back.
  std::vector<std::wstring> StoredAutoList() const {
    return published.settings->GetStringVector(MK::ProxyAutoList);
  }

  // Lives for the whole test, so a loop over cases must put again each key that an earlier case
  // has set.
  oxtest::networksettings::PublishedMachineSettings published;
  std::shared_ptr<RecordingKeepAlive> keepAlive;
};

}  // namespace

TEST_F(CProxyConfigurationTest, SettingsEntryComesFromTypeAndAddress) {
  struct Case {
    std::int32_t type;
    std::wstring address;
    std::vector<EntrySummary> entries;
    std::optional<oxhelper::ProxyOptions> options;
  };
  const std::vector<Case> cases = {
      {0, L"", {{0, L"", 0}}, std::nullopt},
      {1, L"", {{1, L"", 0}}, std::nullopt},
      {2, L"10.0.0.1:8080", {{2, L"10.0.0.1", 8080}}, oxhelper::ProxyOptions{L"10.0.0.1", 8080, L"", L""}},
      {2, L"[fe80::1]:3128", {{2, L"fe80::1", 3128}}, oxhelper::ProxyOptions{L"fe80::1", 3128, L"", L""}},
      // A manual proxy without port gives no settings entry.
      {2, L"10.0.0.1", {}, std::nullopt},
      {0, L"10.0.0.1", {{0, L"", 0}}, std::nullopt},
      {3, L"", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    published.Put(GK::Proxy_Type, std::int32_t{c.type});
    published.Put(GK::Proxy_IP, c.address);
    const auto configuration = Make();
    EXPECT_EQ(Summaries(*configuration), c.entries) << c.type;
    EXPECT_EQ(configuration->GetProxyOptions(), c.options) << c.type;
  }
}

TEST_F(CProxyConfigurationTest, RememberedTextsLoadOrAreSkipped) {
  oxtest::LogCapture log;
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:3128;;", L"10.0.0.2;;", L"10.0.0.3:1;u",
                                                             L"[::1]:8080;user;", L"a:1;;;"});
  const auto configuration = Make();
  const std::vector<EntrySummary> expected = {{0, L"", 0}, {3, L"10.0.0.1", 3128}, {3, L"::1", 8080}};
  EXPECT_EQ(Summaries(*configuration), expected);
  // Index 0 is the settings entry, so the remembered ones begin at 1. A stored user turns the
  // store flag on; without one the flag is off and both credentials are empty strings.
  const auto entries = configuration->GetEntries();
  EXPECT_FALSE(entries[1].storeCredentials);
  EXPECT_EQ(entries[1].user, std::wstring());
  EXPECT_EQ(entries[1].password, std::wstring());
  EXPECT_TRUE(entries[2].storeCredentials);
  EXPECT_EQ(entries[2].user, L"user");
  EXPECT_TRUE(log.Contains(L"CProxyConfiguration::CProxyConfiguration() invalid stored value 10.0.0.3:1;u", 300));
  EXPECT_TRUE(log.Contains(L"CProxyConfiguration::CProxyConfiguration() invalid stored value a:1;;;", 300));
  EXPECT_FALSE(log.Contains(L"10.0.0.2"));
}

// Covers the round trip twice: through the two password functions alone, with text outside ASCII
// too, and through a stored list that a second configuration loads.
TEST_F(CProxyConfigurationTest, PasswordsSurviveStoringAndReloading) {
  const std::vector<std::wstring> passwords = {L"p", L"secret with spaces", L"\u00e9\U0001F600",
                                               L"exactly-three-blocks-long-pw!"};
  for (const std::wstring& password : passwords) {
    const std::wstring stored = CProxyConfiguration::EncodePassword(password);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(CProxyConfiguration::DecodePassword(stored), password);
  }
  // An empty password stays empty text, so nothing follows the last semicolon in the stored form.
  EXPECT_EQ(CProxyConfiguration::EncodePassword(L""), L"");

  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:3128;;"});
  {
    const auto configuration = Make();
    // This is a copy; the changes reach the configuration only through UpdateProxy, and the
    // settings only through StoreAutoList.
    ProxyInfo info = configuration->GetEntries()[1];
    info.user = L"u";
    info.password = L"pw";
    info.storeCredentials = true;
    configuration->UpdateProxy(info);
    configuration->StoreAutoList();
    const auto list = StoredAutoList();
    ASSERT_EQ(list.size(), 1u);
    // The expected text encodes the password a second time, so this holds only while equal
    // passwords encode to equal text.
    EXPECT_EQ(list[0], L"10.0.0.1:3128;u;" + CProxyConfiguration::EncodePassword(L"pw"));
  }
  // The stored list is put back as a published value because the next Make() loads from there.
  published.Put(MK::ProxyAutoList, StoredAutoList());
  const auto reloaded = Make();
  const ProxyInfo entry = reloaded->GetEntries()[1];
  EXPECT_EQ(entry.user, L"u");
  EXPECT_EQ(entry.password, L"pw");
  EXPECT_TRUE(entry.storeCredentials);
}

// A password that cannot be decoded costs only itself: the entry stays in the list with its user.
// With 17 bytes the leading ones are not used either; the result is empty as a whole.
TEST_F(CProxyConfigurationTest, StoredPasswordsThatAreNoWholeBlocksBecomeEmpty) {
  // Base64 of 5 bytes, of 17 bytes, and text that is no Base64 at all.
  const std::vector<std::wstring> broken = {L"AAAAAAA=", L"AAAAAAAAAAAAAAAAAAAAAAA=", L"%%%"};
  for (const std::wstring& stored : broken) {
    EXPECT_EQ(CProxyConfiguration::DecodePassword(stored), L"") << std::string(stored.begin(), stored.end());
    published.Put(GK::Proxy_Type, std::int32_t{0});
    published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:3128;u;" + stored});
    const auto configuration = Make();
    const auto entries = configuration->GetEntries();
    // Stops the test before index 1 is read if the entry was dropped.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].password, L"");
    EXPECT_EQ(entries[1].user, L"u");
  }
}

// With the store flag off, user and password are left out of the stored text, but both semicolons
// remain, since a text without them would be refused on loading.
TEST_F(CProxyConfigurationTest, CredentialsAreWrittenOnlyWithTheStoreFlag) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;;", L"10.0.0.2:2;;"});
  const auto configuration = Make();
  ProxyInfo first = configuration->GetEntries()[1];
  first.user = L"u";
  first.password = L"p";
  first.storeCredentials = false;
  configuration->UpdateProxy(first);
  configuration->StoreAutoList();
  EXPECT_EQ(StoredAutoList(), (std::vector<std::wstring>{L"10.0.0.1:1;;", L"10.0.0.2:2;;"}));
}

// The order is preferred, settings, remembered. The configuration changes the caller's own object
// from type 3 to 4, and because the position starts at 0, GetProxyOptions() answers the preferred
// proxy at once.
TEST_F(CProxyConfigurationTest, PreferredProxyGoesFirstAsType4) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;;"});
  auto preferred = std::make_shared<ProxyInfo>(oxhelper::ProxyOptions{L"pref", 99, L"u", L"p"}, 3);
  oxtest::LogCapture log;
  const auto configuration = Make(preferred);
  EXPECT_EQ(preferred->type, 4);
  const std::vector<EntrySummary> expected = {{4, L"pref", 99}, {0, L"", 0}, {3, L"10.0.0.1", 1}};
  EXPECT_EQ(Summaries(*configuration), expected);
  EXPECT_TRUE(log.Contains(L"ProxyConfiguration: preferred proxy ip=pref:99, user=u", 100));
  EXPECT_EQ(configuration->GetProxyOptions(), (oxhelper::ProxyOptions{L"pref", 99, L"u", L"p"}));
}

// Two entries give three positions, as the place past the end counts as one and answers type -1.
// From the direct entry the steps give 3, -1, 0, 3, and the fifth step is past the end again,
// where there are no options.
TEST_F(CProxyConfigurationTest, SelectNextProxyWalksPastTheEndAndBack) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;;"});
  const auto configuration = Make();
  const std::vector<std::int32_t> types = {3, -1, 0, 3};
  for (std::int32_t type : types) {
    configuration->SelectNextProxy();
    EXPECT_EQ(configuration->GetCurrentProxy().type, type);
  }
  configuration->SelectNextProxy();
  EXPECT_FALSE(configuration->GetProxyOptions().has_value());
}

TEST_F(CProxyConfigurationTest, ForcedManualProxyAnswersTheExplicitProxyOrNone) {
  struct Case {
    std::int32_t type;
    std::wstring address;
    // Type of the current proxy after one step. In the first case the step alone would lead to the
    // remembered entry, type 3; the force makes the answer 2.
    std::int32_t answered;
  };
  const std::vector<Case> cases = {
      {2, L"10.0.0.1:8080", 2},
      // Automatic ignores the force.
      {1, L"", 3},
      // Forced without an explicit proxy: no usable entry, not a stale one.
      {2, L"10.0.0.1", -1},
  };
  for (const Case& c : cases) {
    published.Put(GK::Proxy_Type, std::int32_t{c.type});
    published.Put(GK::Proxy_IP, c.address);
    published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.9:9;;"});
    const auto configuration = Make();
    // Set after construction, so the configuration has to look at this setting later than in its
    // constructor.
    published.settings->SetProperty(CK::ForceManualProxy, true, false, oxhelper::ChangedByLogic);
    configuration->SelectNextProxy();
    EXPECT_EQ(configuration->GetCurrentProxy().type, c.answered) << c.type << " " << configuration->GetCurrentPosition();
  }
}

TEST_F(CProxyConfigurationTest, UpdateWorkingProxyMovesTheEntryFrontAndStoresTheOrder) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;;", L"10.0.0.2:2;;", L"10.0.0.3:3;;"});
  const auto configuration = Make();
  // Leaves position 0 first, so that the check for 0 below shows a real reset.
  configuration->SelectNextProxy();
  // Index 2 is 10.0.0.2. It moves to the front, the others keep their order, and the stored list
  // becomes 2, 1, 3 because the direct entry is not part of it.
  configuration->UpdateWorkingProxy(configuration->GetEntries()[2]);
  const std::vector<EntrySummary> expected = {
      {3, L"10.0.0.2", 2}, {0, L"", 0}, {3, L"10.0.0.1", 1}, {3, L"10.0.0.3", 3}};
  EXPECT_EQ(Summaries(*configuration), expected);
  EXPECT_EQ(configuration->GetCurrentPosition(), 0u);
  EXPECT_EQ(StoredAutoList(), (std::vector<std::wstring>{L"10.0.0.2:2;;", L"10.0.0.1:1;;", L"10.0.0.3:3;;"}));

  oxtest::LogCapture log;
  ProxyInfo unknown(oxhelper::ProxyOptions{L"x", 7, std::nullopt, std::nullopt}, 3);
  // The position is moved away again: UpdateWorkingProxy returns it to 0 even when it does not
  // find the proxy, and only logs a warning.
  configuration->SelectNextProxy();
  configuration->UpdateWorkingProxy(unknown);
  EXPECT_EQ(configuration->GetCurrentPosition(), 0u);
  EXPECT_TRUE(log.Contains(
      L"CProxyConfiguration::UpdateWorkingProxy couldn't find proxy x:7 (type 3), cannot store updated credentials", 300));
  configuration->UpdateProxy(unknown);
  EXPECT_TRUE(log.Contains(
      L"CProxyConfiguration::UpdateProxy couldn't find proxy x:7 (type 3), cannot store updated credentials", 300));
}

// The type 2 entry takes the place of the direct one in front of the remembered proxy, and the
// selection goes back to it. The keep-alive gets the new options once and one reconnect that is
// not forced.
TEST_F(CProxyConfigurationTest, ExplicitProxyReplacesTheSettingsEntryAndTellsTheKeepAlive) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;;"});
  const auto configuration = Make();
  keepAlive->proxies.clear();
  keepAlive->reconnects.clear();
  configuration->SelectNextProxy();
  configuration->SetExplicitProxy(2, L"m", 8080, L"u", L"p");
  const std::vector<EntrySummary> expected = {{2, L"m", 8080}, {3, L"10.0.0.1", 1}};
  EXPECT_EQ(Summaries(*configuration), expected);
  EXPECT_EQ(configuration->GetCurrentPosition(), 0u);
  ASSERT_EQ(keepAlive->proxies.size(), 1u);
  EXPECT_EQ(keepAlive->proxies[0], (oxhelper::ProxyOptions{L"m", 8080, L"u", L"p"}));
  EXPECT_EQ(keepAlive->reconnects, std::vector<bool>{false});
}

// A refused type is logged at level 400 and must leave no half-made change: the entries stay and
// the keep-alive is not told.
TEST_F(CProxyConfigurationTest, InvalidExplicitTypeChangesNothing) {
  published.Put(GK::Proxy_Type, std::int32_t{2});
  published.Put(GK::Proxy_IP, std::wstring(L"10.0.0.1:8080"));
  const auto configuration = Make();
  keepAlive->proxies.clear();
  oxtest::LogCapture log;
  configuration->SetExplicitProxy(7, L"x", 1, L"", L"");
  EXPECT_EQ(Summaries(*configuration), (std::vector<EntrySummary>{{2, L"10.0.0.1", 8080}}));
  EXPECT_TRUE(log.Contains(L"CProxyConfiguration::SetExplicitProxy: invalid proxy type 7", 400));
  EXPECT_TRUE(keepAlive->proxies.empty());
}

TEST_F(CProxyConfigurationTest, ProxyCommandWritesTheSettingsAndSetsTheEvent) {
  struct Case {
    std::int32_t type;
    std::wstring host;
    std::int16_t port;
    // Whether the settings take the command's values. If not, they keep the starting type 1 and an
    // empty user name.
    bool written;
    std::vector<EntrySummary> entries;
  };
  const std::vector<Case> cases = {
      {2, L"fe80::2", 3128, true, {{2, L"fe80::2", 3128}}},
      {0, L"", 0, true, {{0, L"", 0}}},
      // A host without port changes nothing.
      {2, L"10.0.0.5", 0, false, {{1, L"", 0}}},
      // A refused type writes no setting and keeps the entries.
      {9, L"", 0, false, {{1, L"", 0}}},
  };
  for (const Case& c : cases) {
    // A fresh storage for each case. The user name is not put again below, so a name written by an
    // earlier case could otherwise show up where a refused command expects none.
    published.storage = std::make_shared<oxtest::RecordingStorage>();
    published.Put(GK::Proxy_Type, std::int32_t{1});
    published.Put(GK::Proxy_IP, std::wstring());
    const auto configuration = Make();
    auto command = ProxyCommand();
    command.AddParamInt(2, c.type);
    command.AddParamString(3, c.host);
    command.AddParamInt16(4, c.port);
    command.AddParamString(5, L"user");
    command.AddParamString(6, L"pw");
    configuration->ApplyProxySettings(command);
    // The event is set for refused commands as well, so a waiter learns that the command was
    // handled, not that it was accepted.
    EXPECT_EQ(configuration->GetSettingsEvent().GetState(), 1) << c.type;
    EXPECT_EQ(Summaries(*configuration), c.entries) << c.type;
    const auto& settings = *published.settings;
    EXPECT_EQ(settings.GetInt(GK::Proxy_Type), c.written ? c.type : 1) << c.type;
    EXPECT_EQ(settings.GetString(GK::ProxyUsername), c.written ? L"user" : L"") << c.type;
    if (c.written && !c.host.empty()) {
      // The command carries the IPv6 host without brackets; the stored address adds them, which
      // keeps the port's colon apart from those of the address.
      EXPECT_EQ(settings.GetString(GK::Proxy_IP), L"[fe80::2]:3128");
    }
  }
}

TEST_F(CProxyConfigurationTest, ProxyListCommandRemembersNewProxies) {
  published.Put(GK::Proxy_Type, std::int32_t{0});
  published.Put(MK::ProxyAutoList, std::vector<std::wstring>{L"10.0.0.1:1;u;"});
  const auto configuration = Make();
  auto command = ProxyCommand();
  command.AddParamVectorOfString(
      1, {L"10.0.0.1:1", L"10.0.0.2:2", L"10.0.0.3", L":5", L"10.0.0.2:2", L"10.0.0.4:4"});
  configuration->ApplyProxySettings(command);
  const std::vector<EntrySummary> expected = {
      {0, L"", 0}, {3, L"10.0.0.1", 1}, {3, L"10.0.0.2", 2}, {3, L"", 5}, {3, L"10.0.0.4", 4}};
  EXPECT_EQ(Summaries(*configuration), expected);
  EXPECT_EQ(StoredAutoList(),
            (std::vector<std::wstring>{L"10.0.0.1:1;u;", L"10.0.0.2:2;;", L":5;;", L"10.0.0.4:4;;"}));
  EXPECT_EQ(configuration->GetSettingsEvent().GetState(), 1);
}

// Without a current configuration the options query must answer nothing instead of using the null
// pointer. Once one is set, the answer comes from its selected entry.
TEST_F(CProxyConfigurationTest, CurrentConfigurationIsEmptyWhileOffline) {
  EXPECT_EQ(oxnetwork::GetCurrentProxyConfiguration(), nullptr);
  EXPECT_FALSE(oxnetwork::GetCurrentProxyOptions().has_value());
  published.Put(GK::Proxy_Type, std::int32_t{2});
  published.Put(GK::Proxy_IP, std::wstring(L"10.0.0.1:8080"));
  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<CProxyConfiguration>(published.Load()));
  EXPECT_EQ(oxnetwork::GetCurrentProxyOptions(), (oxhelper::ProxyOptions{L"10.0.0.1", 8080, L"", L""}));
}

// Options need both a proxy type and a host: type 0 gives none even with host "h", and type 4
// gives none without a host.
TEST(ProxyInfoTest, OptionsOnlyForAProxyWithHost) {
  struct Case {
    std::int32_t type;
    std::wstring host;
    bool present;
  };
  const std::vector<Case> cases = {{0, L"h", false}, {1, L"", false}, {2, L"h", true}, {3, L"h", true},
                                   {4, L"", false},  {-1, L"", false}};
  for (const Case& c : cases) {
    const ProxyInfo info(oxhelper::ProxyOptions{c.host, 1, std::nullopt, std::nullopt}, c.type);
    EXPECT_EQ(oxnetwork::ToProxyOptions(info).has_value(), c.present) << c.type;
  }
  // The shared constants hold empty strings as credentials, so code that compares them with an
  // empty string needs no special case.
  for (const ProxyInfo* constant : {&ProxyInfo::Direct(), &ProxyInfo::Automatic(), &ProxyInfo::NoUsable()}) {
    EXPECT_EQ(constant->user, std::wstring());
    EXPECT_EQ(constant->password, std::wstring());
    EXPECT_TRUE(constant->host.empty());
  }
}

}  // namespace oxtest::c_proxy_configuration_test

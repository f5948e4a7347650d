/*
 * Checks the machine settings: defaults and flags, which changes are stored, signalled and sent to
 * other processes, how changes from a peer are accepted or answered, and what a start does with
 * versions, keys and an exported password. The fixture registers recording services in
 * process-wide slots, and each test builds a MachineSettings over a recording storage. SetProperty
 * then runs through the change handlers, and the tests read the outcome from the settings, the
 * storage, the hub's sent list or the services' call list. A second settings object over the same
 * storage plays a restart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProductVersion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/ISRPPasswordSettings.h"
#include "platform/AppHome.h"
#include "tests/core/settings/RecordingStorage.h"
#include "tests/support/LogCapture.h"

namespace oxtest::machine_settings_test {

using oxnetwork::MachineSettings;
namespace MK = oxnetwork::MachineSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;

namespace {

// A settings-change command as sent: name, value and, when given, the
// sender's previous value.
struct SentChange {
  std::wstring name;
  SettingsValue value;
  // Filled in by the hub alone. A change sent to a single peer leaves both fields at 0.
  std::uint32_t mask = 0;
  std::int32_t session = 0;
};

// Turns a command back into plain data and checks its form on the way. Parameter 1 is the name, 2
// the value and 5 the descriptor of the value's type. Parameter 4, where a peer puts its previous
// value, has to be absent.
SentChange Decode(const oxhelper::BCommand& command) {
  SentChange change;
  EXPECT_EQ(command.GetCommandType(), 3);
  EXPECT_EQ(command.GetParamByte(oxhelper::BCommandParam::CommandClass).second, 1);
  change.name = command.GetParamString(1).second;
  change.value = command.GetParamAny(2, 5).second;
  EXPECT_EQ(command.GetParam(4).first, 0u) << "only parameters 1, 2 and 5 are sent";
  return change;
}

// Builds the command a peer would send: the proposed value in 2 with its descriptor in 5, and the
// value the peer believes to be current in 4 with its descriptor in 6. ReceivedSetProperty
// compares the latter with the value in effect.
oxhelper::BCommand PeerChange(const std::wstring& name, const SettingsValue& value, const SettingsValue& previous) {
  oxhelper::BCommand command(3, 1, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamString(1, name);
  command.AddParamAny(2, value, 5);
  command.AddParamAny(4, previous, 6);
  return command;
}

// Records what the settings broadcast. The sent list is guarded by the mutex and is read through
// Sent() and ClearSent(); the counter and the ID list are not guarded, so tests use them directly
// from their own thread.
class RecordingHub : public oxnetwork::IInterProcessHub {
 public:
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                   std::int32_t session) override {
    // Decoding comes before the lock, so the mutex is held just for the append.
    SentChange change = Decode(*command);
    change.mask = mask;
    change.session = session;
    std::lock_guard lock(mutex);
    sent.push_back(change);
  }
  void UpdateOnlineState() override { ++onlineUpdates; }
  void OwnIdChanged(std::uint32_t id) override { ownIds.push_back(id); }
  std::mutex mutex;
  std::vector<SentChange> sent;
  int onlineUpdates = 0;
  std::vector<std::uint32_t> ownIds;
};

// One receiving process, with its authentication state fixed at construction. It keeps the changes
// in the order in which they arrive.
class RecordingPeer : public oxnetwork::IMachineSettingsPeer {
 public:
  explicit RecordingPeer(bool authenticated) : authenticated(authenticated) {}
  bool IsAuthenticated() const override { return authenticated; }
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command) override { sent.push_back(Decode(*command)); }
  bool authenticated;
  std::vector<SentChange> sent;
};

// The keep-alive client, the LAN accept servers, the master encryption, the
// statistics and the dispatcher record their calls in one list.
class RecordingServices : public oxnetwork::IKeepAliveControl,
                          public oxnetwork::ILanAcceptServers,
                          public oxnetwork::IMasterEncryption,
                          public oxnetwork::ISessionStatistics,
                          public oxnetwork::IOnlineNotificationDispatcher {
 public:
  void StartKeepAlive() override { calls.push_back("StartKeepAlive"); }
  void StopKeepAlive() override { calls.push_back("StopKeepAlive"); }
  void DoReconnect() override { calls.push_back("DoReconnect"); }
  void CreateLanAcceptServer() override { calls.push_back("CreateLanAcceptServer"); }
  void RemoveLanAcceptServer() override { calls.push_back("RemoveLanAcceptServer"); }
  void InitializeEncryption() override { calls.push_back("InitializeEncryption"); }
  void SetSessionStatistic(int entry, std::int64_t value) override {
    calls.push_back("Statistic" + std::to_string(entry) + "=" + std::to_string(value));
  }
  void ConnectLoggedInChanges(oxhelper::ISettings& settings) override {
    calls.push_back("ConnectLoggedInChanges");
    // The handler captures this, so the connection is a scoped one and ends with the object. It is
    // declared after the call list and is therefore cut before the list is destroyed.
    connection = settings.ConnectBoolChanged(
        CK::Is_Logged_In, [this](const std::wstring&, bool) { calls.push_back("LoggedInChanged"); }, 0);
  }
  std::vector<std::string> calls;
  boost::signals2::scoped_connection connection;
};

class FakeSRPSettings : public oxclientbase::ISRPPasswordSettings {
 public:
  // A missing key reads as an empty text, and the lookup does not add it to the map.
  std::wstring GetText(const std::wstring& key) const override {
    auto it = texts.find(key);
    return it == texts.end() ? std::wstring() : it->second;
  }
  oxhelper::CByteArrayWrapper GetBytes(const std::wstring&) const override { return {}; }
  void SetText(const std::wstring& key, const std::wstring& value) override { texts[key] = value; }
  int GetPlatformType() const override { return 4; }
  bool IsEditionIn2_3() const override { return false; }
  bool IsEditionIn3_11_12_24() const override { return false; }
  std::map<std::wstring, std::wstring> texts;
};

// Owns the recorders and registers them for the process. Settings, hub, services and storage are
// separate shared objects, so a test can take a service out of its slot and still read what was
// recorded before.
class MachineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the system's interface list, so the results do not depend on the network of the
    // machine that runs the tests.
    oxhelper::SetInterfaceEnumerator([] { return std::optional<std::vector<oxhelper::InterfaceEntry>>({}); });
    hub = std::make_shared<RecordingHub>();
    services = std::make_shared<RecordingServices>();
    oxnetwork::SetInterProcessHub(hub);
    oxnetwork::SetKeepAliveControl(services);
    oxnetwork::SetLanAcceptServers(services);
    oxnetwork::SetMasterEncryption(services);
    oxnetwork::SetSessionStatistics(services);
    oxnetwork::SetOnlineNotificationDispatcher(services);
    oxclientbase::RegisterSRPPasswordSettings(std::make_shared<FakeSRPSettings>());
    storage = std::make_shared<oxtest::RecordingStorage>();
  }
  void TearDown() override {
    // The global settings go first, before the hub and the services they might still call are
    // taken away.
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxnetwork::SetInterProcessHub(nullptr);
    oxnetwork::SetKeepAliveControl(nullptr);
    oxnetwork::SetLanAcceptServers(nullptr);
    oxnetwork::SetMasterEncryption(nullptr);
    oxnetwork::SetSessionStatistics(nullptr);
    oxnetwork::SetOnlineNotificationDispatcher(nullptr);
    oxclientbase::RegisterSRPPasswordSettings(nullptr);
    oxhelper::SetInterfaceEnumerator({});
  }

  // A machine settings object over the recording storage, loaded.
  std::shared_ptr<MachineSettings> MakeLoaded() {
    auto settings = std::make_shared<MachineSettings>();
    // The factory hands out the same storage each time, so a second settings object sees what the
    // first one stored.
    settings->SetStorageFactory([s = storage] { return s; });
    EXPECT_TRUE(settings->LoadFromStorage(storage, {}));
    return settings;
  }
  // Goes through the whole start: besides loading, Initialize records the version, makes missing
  // keys and takes over an exported password. MakeLoaded does the loading alone.
  std::shared_ptr<MachineSettings> MakeInitialized() {
    auto settings = std::make_shared<MachineSettings>();
    settings->SetStorageFactory([s = storage] { return s; });
    EXPECT_EQ(settings->Initialize(0, 0), 1);
    return settings;
  }
  // Returns a copy taken under the lock, so the caller can go through it while further sends
  // arrive.
  std::vector<SentChange> Sent() {
    std::lock_guard lock(hub->mutex);
    return hub->sent;
  }
  void ClearSent() {
    std::lock_guard lock(hub->mutex);
    hub->sent.clear();
  }

  std::shared_ptr<RecordingHub> hub;
  std::shared_ptr<RecordingServices> services;
  std::shared_ptr<oxtest::RecordingStorage> storage;
};

}  // namespace

TEST_F(MachineSettingsTest, MachineKeysHaveTheirDefaultsFlagsAndTypeCodes) {
  // No storage is loaded here. The keys, their flags and their defaults come from the constructor
  // alone.
  MachineSettings settings;
  struct Row {
    const wchar_t* name;
    std::uint32_t flags;
    std::uint32_t typeCode;
  };
  // Flags and type codes are compared exactly. The code also reaches the storage: PK has 160 here,
  // and the key test below finds PK encrypted with 160.
  const Row rows[] = {
      {MK::PK, 0x40000001, 160},
      {MK::CertificateKey, 0x40000001, 288},
      {MK::LimitForGetInsteadPost, 0x40000021, 2},
      {MK::ForceUseHttp, 0x10001921, 2},
      {MK::Temp_OptionsPasswordW, 0x40000621, 8},
      {MK::AllowedConnectionProtocols, 0x40001921, 2},
      {MK::ConnectionProtocol, 0x40000661, 2},
      {MK::LastMACUsed, 0x40002001, 72},
      {MK::RemoteMonitoring_AckAccountIDs, 0x40000001, 194},
      {MK::BackupInstallTimeout, 0x40000625, 2},
      {MK::Temp_SecurityPasswordExported, 0x40000621, 136},
      {MK::ProxyAutoList, 0x40001905, 72},
      {MK::ConnectToDNSNames, 0x10001921, 16},
      {MK::ManualOnlineState, 0x40000661, 16},
      {MK::VPN_IP, 0x40000000, 2},
  };
  for (const Row& row : rows) {
    const auto flags = settings.GetPropertyFlagsRecord(row.name);
    EXPECT_EQ(flags.flags, row.flags) << row.name;
    EXPECT_EQ(flags.typeCode, row.typeCode) << row.name;
  }
  EXPECT_EQ(settings.GetInt(MK::MaxPacketSizeWithPriorization), 1400);
  EXPECT_EQ(settings.GetInt(MK::MaxHttpPacketSizeWithPriorization), 16384);
  EXPECT_EQ(settings.GetInt(MK::AllowedConnectionProtocols), 9);
  EXPECT_EQ(settings.GetInt(MK::ConnectionProtocol), 1);
  EXPECT_EQ(settings.GetInt(MK::UDPMaxPunches), 20);
  EXPECT_EQ(settings.GetInt(MK::UDPPingVersion), 2);
  EXPECT_EQ(settings.GetInt(MK::CairnmindAgentInstalledTimeout), 120);
  EXPECT_TRUE(settings.GetBool(MK::ConnectToDNSNames));
  EXPECT_FALSE(settings.GetBool(MK::ManualOnlineState));
  EXPECT_EQ(settings.GetUInt(MK::VPN_IP), 0u);
  EXPECT_TRUE(settings.IsSROOff());
  // The transport keys of the base are there with their copies.
  EXPECT_EQ(settings.GetKeepAliveSessionMaxSend(), 1048576u);
  EXPECT_EQ(settings.GetAckAfterNumCmds(), 10u);
}

TEST_F(MachineSettingsTest, PreferredConnectionProtocolIsTheFirstAllowedOf2_1_4_8) {
  auto settings = MakeLoaded();
  // The allowed protocols are a bit mask, tried in the order 2, 1, 4, 8. 9 is 8 + 1 and gives 1,
  // 12 is 8 + 4 and gives 4, and 15 gives 2. 0 and 16 contain none of the four and fall back to 2.
  const std::pair<int, int> cases[] = {{9, 1}, {12, 4}, {0, 2}, {2, 2}, {3, 2}, {8, 8}, {15, 2}, {16, 2}};
  for (const auto& [allowed, expected] : cases) {
    settings->SetProperty(MK::AllowedConnectionProtocols, std::int32_t{allowed}, false, oxhelper::ChangedByUser);
    EXPECT_EQ(settings->GetPreferredConnectionProtocol(), expected) << allowed;
  }
}

TEST_F(MachineSettingsTest, SetPropertyDropsEqualValuesAndForwardsSynchronisedOnes) {
  auto settings = MakeLoaded();
  int signals = 0;
  boost::signals2::scoped_connection c1 =
      settings->ConnectIntChanged(MK::ConnectionProtocol, [&](const std::wstring&, int) { ++signals; }, 0);
  boost::signals2::scoped_connection c2 =
      settings->ConnectBoolChanged(CK::LanOnly, [&](const std::wstring&, bool) { ++signals; }, 0);
  // Loading has already used the storage, and those calls must not be mistaken for calls made by
  // SetProperty.
  storage->ClearCalls();

  // Equal value: nothing stored, no signal, nothing sent.
  settings->SetProperty(MK::ConnectionProtocol, std::int32_t{1}, false, oxhelper::ChangedByUser);
  // false is the value already in effect, so even a property that is normally sent to the peers
  // stays quiet.
  settings->SetProperty(CK::LanOnly, false, false, oxhelper::ChangedByUser);
  EXPECT_EQ(signals, 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(storage->CallsStartingWith("Set").empty());

  // Not flagged 0x8: changed locally only.
  settings->SetProperty(MK::ConnectionProtocol, std::int32_t{4}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(signals, 1);
  EXPECT_TRUE(Sent().empty());

  // Flagged 0x8: the new value goes to mask 6, every session.
  settings->SetProperty(CK::LanOnly, true, false, oxhelper::ChangedByUser);
  EXPECT_EQ(signals, 2);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, CK::LanOnly);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(sent[0].value, true));
  EXPECT_EQ(sent[0].mask, 6u);
  EXPECT_EQ(sent[0].session, -1);

  // Without a hub the change stays local.
  oxnetwork::SetInterProcessHub(nullptr);
  settings->SetProperty(CK::LanOnly, false, false, oxhelper::ChangedByUser);
  EXPECT_FALSE(settings->GetBool(CK::LanOnly));
  // The fixture still owns the hub, so the count can be read. It stays at 1, the send from before
  // the hub was taken out.
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(MachineSettingsTest, PeerChangesApplyOnlyWhenBasedOnTheValueInEffect) {
  struct Case {
    const char* what;
    const wchar_t* name;
    SettingsValue proposed;
    SettingsValue previous;
    bool applied;
    std::optional<bool> answered;  // the value sent back, when one is sent
  };
  // LanOnly starts as false in each case. A change is applied when its previous value equals the
  // one in effect and its proposed value is new. With a stale or missing previous value the peer
  // is sent the current value, so that it can catch up. "nothing new" has the right previous value
  // and needs no answer.
  const Case cases[] = {
      {"fresh change", CK::LanOnly, true, false, true, true},
      {"stale previous value", CK::LanOnly, true, true, false, false},
      {"nothing new", CK::LanOnly, false, false, false, std::nullopt},
      {"echo of the current value, stale previous", CK::LanOnly, false, true, false, false},
      {"missing previous value", CK::LanOnly, true, SettingsValue{}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh storage per case, or the true applied by the first case would be loaded by the next
    // one.
    storage = std::make_shared<oxtest::RecordingStorage>();
    auto settings = MakeLoaded();
    ClearSent();
    settings->ReceivedSetProperty(PeerChange(c.name, c.proposed, c.previous));
    // applied also serves as the expected value: LanOnly begins as false, and the one applied case
    // proposes true.
    EXPECT_EQ(settings->GetBool(c.name), c.applied);
    const auto sent = Sent();
    if (c.answered) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].name, c.name);
      // An accepted change is answered with the new value and a refused one with the old value, so
      // both sides end up equal either way.
      EXPECT_TRUE(oxhelper::SettingsValueEquals(sent[0].value, *c.answered));
      EXPECT_EQ(sent[0].mask, 6u);
      EXPECT_EQ(sent[0].session, -1);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(MachineSettingsTest, PeerChangesToProtectedOrUnsynchronisedPropertiesAreIgnoredSilently) {
  auto settings = MakeLoaded();
  // The real version is passed as the previous value, so the refusal below comes from the flags
  // and not from a stale value.
  const std::wstring version = settings->GetString(GK::Version);
  // "Version" carries 0x8 and 0x4; "ConnectionProtocol" lacks 0x8; a name never registered has no flags.
  settings->ReceivedSetProperty(PeerChange(GK::Version, std::wstring(L"9.9.9"), version));
  settings->ReceivedSetProperty(PeerChange(MK::ConnectionProtocol, std::int32_t{4}, std::int32_t{1}));
  settings->ReceivedSetProperty(PeerChange(L"NoSuchKey", std::int32_t{4}, SettingsValue{}));
  settings->ReceivedSetProperty(PeerChange(L"", std::int32_t{4}, SettingsValue{}));
  EXPECT_EQ(settings->GetString(GK::Version), version);
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 1);
  // A name from a peer must not create a property.
  EXPECT_FALSE(settings->HasProperty(L"NoSuchKey"));
  // No answer is sent here, unlike for a stale value or a wrong type.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MachineSettingsTest, PeerValuesOfAnotherTypeAreRefusedAndAnsweredWithTheValueInEffect) {
  auto settings = MakeLoaded();
  oxtest::LogCapture log;
  // Stored and memory-only properties alike (the storage would refuse the
  // first kind; nothing else stands in the way of the second).
  const struct {
    const wchar_t* name;
    SettingsValue wrong;
  } cases[] = {
      {CK::LanOnly, std::int32_t{1}},
      {L"IsManagedDevice", std::wstring(L"yes")},
      {L"OwningManagerAccountID", std::wstring(L"42")},
      {L"UpdateServer", std::int32_t{7}},
      {L"UpdateServer", std::vector<std::wstring>{L"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    const SettingsValue before = settings->GetValue(c.name);
    ClearSent();
    log.Clear();
    // The correct previous value is sent along, so the type is the one reason left for refusing
    // the change.
    settings->ReceivedSetProperty(PeerChange(c.name, c.wrong, before));
    EXPECT_TRUE(oxhelper::SettingsValueEquals(settings->GetValue(c.name), before));
    // Equal contents are not enough. The variant must still hold the same alternative as before.
    EXPECT_EQ(settings->GetValue(c.name).index(), before.index());
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(oxhelper::SettingsValueEquals(sent[0].value, before));
    EXPECT_TRUE(log.Contains(L"MachineSettings::ReceivedSetProperty " + std::wstring(c.name) +
                                 L": a value of another type, ignored",
                             300));
  }
}

TEST_F(MachineSettingsTest, SendAllAndInternalSynchronisationSendFlaggedPropertiesInNameOrder) {
  auto settings = MakeLoaded();
  // Moves one property off its default, to show later that the values sent are the current ones.
  settings->SetProperty(CK::LanOnly, true, false, oxhelper::ChangedByUser);

  std::vector<std::wstring> expectedAll;
  std::vector<std::wstring> expectedInternal;
  // The expected lists are built from the registered flags and not written out, so a newly
  // registered key does not break the test. 0x8 marks a synchronised property, and 0x20000000
  // keeps it out of the internal synchronisation.
  settings->VisitProperties(
      [&](const std::wstring& name, const oxhelper::PropertyFlags& flags, const SettingsValue&) {
        if (!(flags.flags & 0x8)) return;
        expectedAll.push_back(name);
        if (!(flags.flags & 0x20000000)) expectedInternal.push_back(name);
      },
      false);
  ASSERT_FALSE(expectedAll.empty());
  // Guards the test itself: if no synchronised property carried 0x20000000, both lists would be
  // equal and the second half would prove nothing.
  ASSERT_LT(expectedInternal.size(), expectedAll.size());
  EXPECT_TRUE(std::is_sorted(expectedAll.begin(), expectedAll.end()));

  oxtest::LogCapture log;
  auto peer = std::make_shared<RecordingPeer>(false);
  settings->SendAllMachineSettings(peer);
  // A peer that is not authenticated yet causes a log line but is still sent the full list.
  EXPECT_TRUE(log.Contains(L"MachineSettingsImpl: Sending all Settings but IPC is not yet authenticated.", 400));
  std::vector<std::wstring> names;
  for (const auto& change : peer->sent) names.push_back(change.name);
  EXPECT_EQ(names, expectedAll);
  const auto lanOnly = std::find_if(peer->sent.begin(), peer->sent.end(),
                                    [](const SentChange& c) { return c.name == CK::LanOnly; });
  ASSERT_NE(lanOnly, peer->sent.end());
  EXPECT_TRUE(oxhelper::SettingsValueEquals(lanOnly->value, true));

  log.Clear();
  auto authenticated = std::make_shared<RecordingPeer>(true);
  settings->SynchroniseAllInternalMachineSettings(authenticated);
  EXPECT_FALSE(log.Contains(L"not yet authenticated"));
  names.clear();
  for (const auto& change : authenticated->sent) names.push_back(change.name);
  EXPECT_EQ(names, expectedInternal);
  // LanOnly was in the full list above but carries 0x20000000, so it is missing here.
  EXPECT_TRUE(std::find(names.begin(), names.end(), std::wstring(CK::LanOnly)) == names.end());

  settings->SendAllMachineSettings(nullptr);  // no peer: nothing to do
}

TEST_F(MachineSettingsTest, CustomServerFollowsGatewaynameAndBuiltInHostsCountAsNone) {
  auto settings = MakeLoaded();
  // 12 leaves 4 as the preferred protocol, while the connection protocol is still at its default
  // of 1. The change to 4 below therefore shows that a new server name selects the protocol
  // afresh.
  settings->SetProperty(MK::AllowedConnectionProtocols, std::int32_t{12}, false, oxhelper::ChangedByUser);
  ClearSent();

  settings->SetProperty(GK::Gatewayname, std::wstring(L"custom.example.test"), false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings->GetString(GK::Gatewayname), L"custom.example.test");
  EXPECT_TRUE(settings->GetBool(GK::Uses_CustomServer));
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 4);
  // The encryption is set up again before the reconnect, so the new connection already uses it.
  EXPECT_EQ(services->calls, (std::vector<std::string>{"InitializeEncryption", "DoReconnect"}));
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  // The name is sent first; the flag derived from it is found somewhere among the changes.
  EXPECT_EQ(sent[0].name, GK::Gatewayname);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(sent[0].value, std::wstring(L"custom.example.test")));
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const SentChange& c) { return c.name == GK::Uses_CustomServer; }));

  for (const std::wstring& builtIn : {oxhelper::GetDefaultMasterHostName(), oxhelper::GetLegacyMasterHostName()}) {
    // Goes back to a custom name in each pass, so that setting the built-in one is a real change
    // both times. A built-in host is stored as an empty name and clears Uses_CustomServer.
    settings->SetProperty(GK::Gatewayname, std::wstring(L"custom.example.test"), false, oxhelper::ChangedByUser);
    settings->SetProperty(GK::Gatewayname, builtIn, false, oxhelper::ChangedByUser);
    EXPECT_EQ(settings->GetString(GK::Gatewayname), L"");
    EXPECT_FALSE(settings->GetBool(GK::Uses_CustomServer));
  }

  // Again the same name: nothing changes (the peers may only hear the value in effect again).
  services->calls.clear();
  ClearSent();
  settings->SetProperty(GK::Gatewayname, oxhelper::GetDefaultMasterHostName(), false, oxhelper::ChangedByUser);
  EXPECT_TRUE(services->calls.empty());
  EXPECT_EQ(settings->GetString(GK::Gatewayname), L"");
  // The list may be empty. What is sent, if anything, must be the name with its current empty
  // value.
  for (const auto& change : Sent()) {
    EXPECT_EQ(change.name, GK::Gatewayname);
    EXPECT_TRUE(oxhelper::SettingsValueEquals(change.value, std::wstring()));
  }

  // A value that is not a string changes nothing and is logged.
  settings->SetProperty(GK::Gatewayname, std::wstring(L"other.example.test"), false, oxhelper::ChangedByUser);
  services->calls.clear();
  oxtest::LogCapture log;
  // The wrong type is caught and logged inside the setter. Name, flag and connection stay as they
  // were, and the caller sees no exception.
  settings->SetProperty(GK::Gatewayname, std::int32_t{5}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings->GetString(GK::Gatewayname), L"other.example.test");
  EXPECT_TRUE(settings->GetBool(GK::Uses_CustomServer));
  EXPECT_TRUE(log.Contains(L"MachineSettings::ModifySetFun_CustomServer exception: ", 300));
  EXPECT_TRUE(services->calls.empty());
}

TEST_F(MachineSettingsTest, GatewaynameIsPersistedThroughTheCommit) {
  {
    auto settings = MakeLoaded();
    settings->SetProperty(GK::Gatewayname, std::wstring(L"custom.example.test"), false, oxhelper::ChangedByUser);
  }
  // The first object is gone, so the name can only come from the storage they share.
  auto reloaded = MakeLoaded();
  EXPECT_EQ(reloaded->GetString(GK::Gatewayname), L"custom.example.test");
}

// "Uses_CustomServer" is not stored; after a new start it follows the stored
// name, so that the ping host and the master requests name the same server.
TEST_F(MachineSettingsTest, CustomServerFollowsTheStoredGatewaynameAfterANewStart) {
  // The custom name must bring the flag back to true after a restart, and the empty name must
  // leave it false.
  for (const std::wstring& name : {std::wstring(L"custom.example.test"), std::wstring()}) {
    SCOPED_TRACE(name.empty() ? "no name" : "a custom name");
    {
      auto settings = MakeInitialized();
      // A different name is set first, so that the empty name is a change as well and goes through
      // the handler.
      settings->SetProperty(GK::Gatewayname, std::wstring(L"other.example.test"), false, oxhelper::ChangedByUser);
      settings->SetProperty(GK::Gatewayname, name, false, oxhelper::ChangedByUser);
    }
    auto restarted = MakeInitialized();
    EXPECT_EQ(restarted->GetString(GK::Gatewayname), name);
    EXPECT_EQ(restarted->GetBool(GK::Uses_CustomServer), !name.empty());
  }
}

TEST_F(MachineSettingsTest, LanAcceptServerFollowsLanOnlyAndDirectLan) {
  auto settings = MakeLoaded();
  settings->ConnectLanAcceptServerHandlers();
  // Connecting does not run the handlers. The single call recorded is the one that hooks up the
  // login state.
  EXPECT_EQ(services->calls, (std::vector<std::string>{"ConnectLoggedInChanges"}));
  services->calls.clear();

  settings->SetProperty(CK::LanOnly, true, false, oxhelper::ChangedByUser);
  // LAN-only mode starts the accept server before it stops the keep-alive. Switching it off
  // removes the server first and then starts the keep-alive again.
  EXPECT_EQ(services->calls,
            (std::vector<std::string>{"Statistic15=1", "CreateLanAcceptServer", "StopKeepAlive"}));
  services->calls.clear();

  settings->SetProperty(CK::LanOnly, false, false, oxhelper::ChangedByUser);
  EXPECT_EQ(services->calls, (std::vector<std::string>{"RemoveLanAcceptServer", "StartKeepAlive"}));
  services->calls.clear();

  // Direct LAN alone runs the server without touching the keep-alive; UPNP re-evaluates.
  settings->SetProperty(CK::General_DirectLAN, true, false, oxhelper::ChangedByUser);
  EXPECT_EQ(services->calls, (std::vector<std::string>{"Statistic15=1", "CreateLanAcceptServer"}));
  services->calls.clear();
  // Adding 1 makes sure the value differs from the present one; an equal value would be dropped
  // before the handler runs.
  settings->SetProperty(CK::UPNP, settings->GetInt(CK::UPNP) + 1, false, oxhelper::ChangedByUser);
  EXPECT_EQ(services->calls, (std::vector<std::string>{"Statistic15=1", "CreateLanAcceptServer"}));
  services->calls.clear();

  // Without the services the switch does nothing and does not fail.
  oxnetwork::SetLanAcceptServers(nullptr);
  oxnetwork::SetSessionStatistics(nullptr);
  settings->SetProperty(CK::General_DirectLAN, false, false, oxhelper::ChangedByUser);
  EXPECT_TRUE(services->calls.empty());

  // Is_Logged_In is handled by the dispatcher's own connection, which works on although the two
  // other services have been taken out.
  settings->SetProperty(CK::Is_Logged_In, !settings->GetBool(CK::Is_Logged_In), false, oxhelper::ChangedByUser);
  EXPECT_EQ(services->calls, (std::vector<std::string>{"LoggedInChanged"}));
}

TEST_F(MachineSettingsTest, AlwaysOnlineChangeUpdatesTheHubsOnlineState) {
  auto settings = MakeLoaded();
  hub->onlineUpdates = 0;  // loading announces every value once
  // Negating the current value guarantees a change whatever the default is.
  settings->SetProperty(CK::Always_Online, !settings->GetBool(CK::Always_Online), false, oxhelper::ChangedByUser);
  EXPECT_EQ(hub->onlineUpdates, 1);
  oxnetwork::SetInterProcessHub(nullptr);
  settings->SetProperty(CK::Always_Online, !settings->GetBool(CK::Always_Online), false, oxhelper::ChangedByUser);
  // The hub has been taken out of its slot, so the count it reached before stays at 1.
  EXPECT_EQ(hub->onlineUpdates, 1);
}

// The device's first registration gives it its ID while the GUI runs: the
// hub is told, so that the processes show the ID (a value set again is no
// change).
TEST_F(MachineSettingsTest, ANewOwnIdIsGivenToTheHub) {
  auto settings = MakeLoaded();
  // Clears the IDs announced while loading, as those are not new ones.
  hub->ownIds.clear();
  settings->SetProperty(GK::ClientID, std::int32_t{100000001}, false, oxhelper::ChangedByLogic);
  settings->SetProperty(GK::ClientID, std::int32_t{100000001}, false, oxhelper::ChangedByLogic);
  // Two sets of the same ID give one notice, because the second one is dropped as an equal value.
  EXPECT_EQ(hub->ownIds, (std::vector<std::uint32_t>{100000001}));
}

TEST_F(MachineSettingsTest, RestoreAttractionGUIDCopiesTheBackupIntoAnEmptyPrimary) {
  const std::wstring a = L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}";
  const std::wstring b = L"11111111-2222-4333-8444-555555555555";
  struct Case {
    std::wstring primary, backup, expectedPrimary, expectedBackup;
  };
  // An empty primary takes the backup in braced form, and the backup is then cleared. A filled
  // primary wins and the backup is cleared all the same. A backup that is not a GUID is neither
  // copied nor removed.
  const Case cases[] = {
      {L"", b, L"{11111111-2222-4333-8444-555555555555}", L""},
      {a, b, a, L""},
      {a, L"", a, L""},
      {L"", L"garbage", L"", L"garbage"},
      {L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    auto settings = MakeLoaded();
    // The cases share one storage, so both values are set explicitly each time and not left to
    // what the case before stored.
    settings->SetProperty(GK::MIDAttractionGUID, c.primary, false, oxhelper::ChangedByUser);
    settings->SetProperty(GK::MIDAttractionGUIDBackup, c.backup, false, oxhelper::ChangedByUser);
    settings->RestoreAttractionGUID();
    EXPECT_EQ(settings->GetString(GK::MIDAttractionGUID), c.expectedPrimary);
    EXPECT_EQ(settings->GetString(GK::MIDAttractionGUIDBackup), c.expectedBackup);
  }
}

TEST_F(MachineSettingsTest, InitializeKeepsThePreviousVersionAndRecordsTheRunningOne) {
  auto first = MakeInitialized();
  // The first start finds no stored version, so there is no previous one to keep.
  EXPECT_EQ(first->GetString(GK::PreviousVersion), L"");
  EXPECT_EQ(first->GetString(GK::Version), oxhelper::GetVersionString());
  EXPECT_NE(first->GetInt(GK::ClientIC), 0);
  const int clientIC = first->GetInt(GK::ClientIC);

  // Puts an older version into the storage, as if that release had run last.
  storage->Put(GK::Version, std::wstring(L"10.0.1"));
  auto second = MakeInitialized();
  // The stored version has to be saved as the previous one before it is overwritten with the
  // running one. In the other order both would be equal.
  EXPECT_EQ(second->GetString(GK::PreviousVersion), L"10.0.1");
  EXPECT_EQ(second->GetString(GK::Version), oxhelper::GetVersionString());
  // ClientIC is made once and kept. A value that changed at each start would not pass here.
  EXPECT_EQ(second->GetInt(GK::ClientIC), clientIC);
}

TEST_F(MachineSettingsTest, EmptyKeysAreGeneratedOnceAndKeptAcrossReloads) {
  auto first = MakeInitialized();
  const auto pk = first->GetByteArrayPtrTuple(MK::PK);
  const auto sk = first->GetByteArrayPtrTuple(MK::SK);
  ASSERT_GT(pk.first, 0u);
  ASSERT_GT(sk.first, 0u);
  EXPECT_LE(pk.first, MachineSettings::kMaxPrivateKeyLength);
  // The two keys must differ, so filling both from one source is ruled out.
  EXPECT_FALSE(oxhelper::ByteArrayView(pk) == oxhelper::ByteArrayView(sk));
  EXPECT_EQ(storage->EncryptedWith(MK::PK), 160u);

  auto reloaded = MakeInitialized();
  EXPECT_EQ(oxhelper::ByteArrayView(reloaded->GetByteArrayPtrTuple(MK::PK)), oxhelper::ByteArrayView(pk));
  EXPECT_EQ(oxhelper::ByteArrayView(reloaded->GetByteArrayPtrTuple(MK::SK)), oxhelper::ByteArrayView(sk));

  // Keys that do not load are renewed.
  storage->Put(MK::SK, oxhelper::MakeByteArrayTuple("not a key"), 160);
  auto renewed = MakeInitialized();
  EXPECT_NE(oxhelper::ByteArrayView(renewed->GetByteArrayPtrTuple(MK::SK)), "not a key");
  // Only SK was damaged, yet PK is new as well. The keys belong together and are renewed as a
  // pair.
  EXPECT_NE(oxhelper::ByteArrayView(renewed->GetByteArrayPtrTuple(MK::PK)), oxhelper::ByteArrayView(pk));
}

TEST_F(MachineSettingsTest, KeysSurviveTheRealSettingsStorage) {
  const auto home = std::filesystem::temp_directory_path() / ("ox-machinesettings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  // SetRoot returns the former root, which is put back at the end so that later tests do not use
  // the removed directory.
  const auto previous = oxplatform::AppHome::SetRoot(home);
  std::string pk;
  {
    MachineSettings settings;
    settings.Initialize(0, 0);
    // The key is copied into a string, because the settings object is destroyed at the end of this
    // block.
    pk = std::string(oxhelper::ByteArrayView(settings.GetByteArrayPtrTuple(MK::PK)));
    ASSERT_FALSE(pk.empty());
  }
  {
    MachineSettings settings;
    settings.Initialize(0, 0);
    // The legacy cipher of the storage gives byte arrays back zero-padded to
    // 16 bytes; the key itself is the same and loads, so it is not renewed.
    const std::string reloaded(oxhelper::ByteArrayView(settings.GetByteArrayPtrTuple(MK::PK)));
    // The reloaded key may be longer by up to 15 zero bytes: a key of 150 bytes would come back as
    // 160. The checks allow exactly that and refuse other additions or a changed beginning.
    ASSERT_GE(reloaded.size(), pk.size());
    EXPECT_LT(reloaded.size() - pk.size(), 16u);
    EXPECT_EQ(reloaded.substr(0, pk.size()), pk);
    EXPECT_EQ(reloaded.find_first_not_of('\0', pk.size()), std::string::npos);
    // The second start finds the version recorded by the first, so previous and running version
    // are the same.
    EXPECT_EQ(settings.GetString(GK::PreviousVersion), oxhelper::GetVersionString());
  }
  oxplatform::AppHome::SetRoot(previous);
  std::filesystem::remove_all(home);
}

TEST_F(MachineSettingsTest, InstallerExportedPasswordBecomesThePermanentPasswordAndIsRemoved) {
  // Stored with 136, the type code this key has in the table of defaults, so that the settings can
  // read it back.
  storage->Put(MK::Temp_SecurityPasswordExported, std::wstring(L"installer secret"), 136);
  oxtest::LogCapture log;
  auto settings = MakeInitialized();
  EXPECT_TRUE(log.Contains(L"MachineSettings::SetInstallerTempSettings: importing permanent password"));
  EXPECT_GT(settings->GetByteArrayPtrTuple(CK::PermanentPassword).first, 8u);
  // The exported password is deleted once it has been imported, so it does not stay in the storage
  // and a later start does not import it again.
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(MK::Temp_SecurityPasswordExported)));

  // An empty exported password is refused and the permanent password stays.
  const std::string kept(oxhelper::ByteArrayView(settings->GetByteArrayPtrTuple(CK::PermanentPassword)));
  storage->Put(MK::Temp_SecurityPasswordExported, std::wstring(), 136);
  log.Clear();
  auto again = MakeInitialized();
  EXPECT_TRUE(log.Contains(L"MachineSettings::SetInstallerTempSettings: permanent password invalid", 300));
  EXPECT_EQ(oxhelper::ByteArrayView(again->GetByteArrayPtrTuple(CK::PermanentPassword)), kept);
  // A refused password is deleted too, otherwise the warning would return at each start.
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(MK::Temp_SecurityPasswordExported)));

  // Nothing exported: nothing logged.
  log.Clear();
  MakeInitialized();
  EXPECT_FALSE(log.Contains(L"SetInstallerTempSettings"));
}

TEST_F(MachineSettingsTest, GlobalMachineSettingsHolder) {
  // The holder has to be empty at this point, which is why the fixture's TearDown clears it after
  // each test.
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings(), nullptr);
  auto settings = std::make_shared<MachineSettings>();
  oxnetwork::SetGlobalMachineSettings(settings);
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings(), settings);
  oxnetwork::SetGlobalMachineSettings(nullptr);
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings(), nullptr);
}

TEST_F(MachineSettingsTest, MalformedPeerCommandsChangeNothingAndAreAnsweredWithTheValueInEffect) {
  auto settings = MakeLoaded();
  std::vector<oxhelper::BCommand> commands;
  {
    // Name and previous value are present but the proposed value is missing, so there is nothing
    // to apply.
    oxhelper::BCommand noValue(3, 1, std::shared_ptr<const oxhelper::BCommand>());
    noValue.AddParamString(1, CK::LanOnly);
    noValue.AddParamAny(4, false, 6);
    commands.push_back(noValue);
  }
  {
    oxhelper::BCommand badDescriptor = PeerChange(CK::LanOnly, true, false);
    const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Replaces the type descriptor of an otherwise acceptable change, which leaves the value bytes
    // without a readable type.
    badDescriptor.AddParam(5, garbage, sizeof(garbage));
    commands.push_back(badDescriptor);
  }
  {
    oxhelper::BCommand shortValue = PeerChange(CK::LanOnly, true, false);
    const std::uint8_t oneByte[] = {1};
    shortValue.AddParam(2, oneByte, 0);  // zero length: leaves the value alone
    // A descriptor of a single byte, the short counterpart of the eight bytes above.
    shortValue.AddParam(5, oneByte, sizeof(oneByte));
    commands.push_back(shortValue);
  }
  // A value of another type than the property's.
  commands.push_back(PeerChange(CK::LanOnly, std::int32_t{1}, false));
  for (const auto& command : commands) {
    ClearSent();
    settings->ReceivedSetProperty(command);
    // The commands give the correct previous value of false, so a stale value is not what stops
    // them. Applying one would show as true or as another type.
    EXPECT_TRUE(oxhelper::SettingsValueEquals(settings->GetValue(CK::LanOnly), false));
    // An answer is allowed but not required. If one is sent, it must name LanOnly and carry the
    // unchanged value.
    for (const auto& change : Sent()) {
      EXPECT_EQ(change.name, CK::LanOnly);
      EXPECT_TRUE(oxhelper::SettingsValueEquals(change.value, false));
    }
  }
}

}  // namespace oxtest::machine_settings_test

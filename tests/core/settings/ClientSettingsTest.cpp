// The client settings object: its key table, the converter chain it builds,
// the message-box time-out guard, the command-channel port and the OEM id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProductVersion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsConverter.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StorageInterface.h"
#include "platform/AppHome.h"
#include "support/LogCapture.h"
#include "core/settings/RecordingStorage.h"

namespace oxtest::client_settings_test {

namespace {

namespace fs = std::filesystem;
namespace K = oxclientbase::ClientSettingsKeys;
using oxclientbase::ClientSettings;
using oxhelper::SettingsConversionEntries;

// These two select the kind of settings object to build. The tests use them to show that both
// kinds declare the same table.
constexpr oxhelper::PropertyFlags kMachineKind{1, 0};
constexpr oxhelper::PropertyFlags kUserKind{2, 0};

// A converter that answers for every name it is given, so that the tests see
// where in the chain it sits.
class AnsweringConverter : public oxhelper::ISettingsConverter {
 public:
  // The key marks the origin of an entry: if it turns up in a result, the converters before this
  // one gave no answer.
  explicit AnsweringConverter(std::wstring key) : m_key(std::move(key)) {}
  SettingsConversionEntries Convert(const std::wstring&, const SettingsValue& value, bool enforce) override {
    return {{m_key, value, enforce}};
  }
  SettingsConversionEntries ConvertOutgoing(const std::wstring& name, const SettingsValue& value, bool enforce,
                                            std::uint32_t) override {
    return Convert(name, value, enforce);
  }

 private:
  std::wstring m_key;
};

class ClientSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    // Set along with the log level before each test, ahead of any settings object built in the
    // test body.
    oxhelper::SetEdition(21);
  }
  // Writes as a change by the user, through SetProperty, so that hooks such as the time-out guard
  // run as they would for a real change.
  void Set(ClientSettings& settings, const std::wstring& key, SettingsValue value) {
    settings.SetProperty(key, std::move(value), true, oxhelper::ChangedByUser);
  }
};

TEST_F(ClientSettingsTest, EveryTableKeyIsDeclaredWithItsDefaultFlagsAndTypeInBothKinds) {
  const auto table = oxclientbase::GetClientSettingDefinitions();
  // Adding or removing a key in the table changes this number, so it has to be updated together
  // with the table.
  EXPECT_EQ(table.size(), 164u);
  std::set<std::wstring> names;
  // Names must be unique, which insert shows through its second member. The type code may carry
  // extra bits above the lowest seven; the mask 0x7f removes them before the comparison with the
  // kind of the default value.
  for (const auto& definition : table) {
    EXPECT_TRUE(names.insert(definition.name).second) << "twice: " << std::string(definition.name.begin(),
                                                                                   definition.name.end());
    // The default's alternative agrees with the type code (the encryption bits aside).
    EXPECT_EQ(oxhelper::SettingsValueTypeFlags(definition.defaultValue), definition.typeCode & 0x7fu)
        << std::string(definition.name.begin(), definition.name.end());
  }

  for (const auto kind : {kMachineKind, kUserKind}) {
    // Built without extra converters and untouched afterwards, so the values read below are the
    // declared defaults.
    ClientSettings settings(kind, {}, 0);
    for (const auto& definition : table) {
      const std::string name(definition.name.begin(), definition.name.end());
      // ASSERT, because the checks below make no sense for a key that was not declared.
      ASSERT_TRUE(settings.HasProperty(definition.name)) << name;
      EXPECT_EQ(settings.GetPropertyFlagsRecord(definition.name),
                oxhelper::PropertyFlags(definition.flagWord, definition.typeCode))
          << name;
      EXPECT_TRUE(oxhelper::SettingsValueEquals(settings.GetValue(definition.name), definition.defaultValue)) << name;
    }
    // The global keys of the base are there too.
    EXPECT_TRUE(settings.HasProperty(oxhelper::GlobalSettingsKeys::IPC_Port_Service));
  }
}

TEST_F(ClientSettingsTest, NotableDefaultsOfThisProduct) {
  ClientSettings settings(kUserKind, {}, 0);
  EXPECT_EQ(settings.GetInt(K::MsgBoxDefaultTimeout), 30);
  EXPECT_EQ(settings.GetInt(K::SystemIdleTime), 300);
  EXPECT_EQ(settings.GetInt(K::Tile_Size2), 64);
  EXPECT_EQ(settings.GetInt(K::KeypressDelay), 8);
  EXPECT_EQ(settings.GetInt(K::AutoUpdateMode), 3);
  EXPECT_EQ(settings.GetInt(K::Security_Security_Limit_Authentication_Level), 5);
  EXPECT_EQ(settings.GetInt(K::HooksLogVerbose), -1);
  EXPECT_EQ(settings.GetInt(K::Restore_Session_WinSession_Id), -1);
  EXPECT_EQ(settings.GetInt(K::Temp_SessionIdForceAutoStart_GUI), -1);
  EXPECT_EQ(settings.GetString(K::VersionInfo), L"3.0");
  // The default is a list whose one element is the running product version, so it is compared with
  // the version function and not with a fixed text.
  EXPECT_THAT(settings.GetStringVector(K::UpdateVersion), ::testing::ElementsAre(oxhelper::GetVersionString()));
  // The build time differs from build to build, so the test asks only that there is one.
  EXPECT_FALSE(settings.GetString(K::Build_Time).empty());
  EXPECT_TRUE(settings.GetBool(K::ChatToThisMachine));
  EXPECT_FALSE(settings.GetBool(K::MultiUserSupport));
  EXPECT_FALSE(settings.GetBool(K::Apply_Blacklist_Or_Whitelist_On_Meeting));
  EXPECT_FALSE(settings.GetBool(K::EnableDiscovery));
  // Flag words are compared in full, so a single changed bit fails. The bit 0x20000000 in it is
  // the one that the converter test below requires of each key a policy can write.
  EXPECT_EQ(settings.GetPropertyFlagsRecord(K::HideOnlineStateOfOX).flags, 0x20000009u);
  EXPECT_EQ(settings.GetPropertyFlags(K::AccessControl_AC_Server_Custom_DisableRemoteImput) >> 32, 2u);

  // Names only: no property behind them in this product.
  for (const wchar_t* key :
       {K::Remote_Settings_Antivirus_Policy, K::Remote_Settings_Backup_Policy, K::Remote_Settings_RemoteManagement_Policy}) {
    EXPECT_FALSE(settings.HasProperty(key));
    // Reading an undeclared key gives an undefined value and does not throw, so callers have to
    // check the kind or use HasProperty.
    EXPECT_EQ(settings.GetValue(key).index(), SettingsValueIndex::Undefined);
  }
  EXPECT_TRUE(settings.HasProperty(K::Remote_Settings_OXClientSetting_Policy));
}

TEST_F(ClientSettingsTest, EveryKeyTheConverterWritesIsDeclaredAndNotSynchronisedInternally) {
  ClientSettings settings(kMachineKind, {}, 0);
  oxclientbase::ClientSettingsConverter converter;
  std::set<std::wstring> written;
  // A sample value for nineteen policies, each valid so that it gives entries.
  // AccessControlIncoming needs type 3, because the other types write only two keys and would
  // leave the eleven individual controls unchecked.
  const std::vector<std::pair<std::wstring, SettingsValue>> policies = {
      {L"StartWithSystem", true},         {L"EnableHealthChecks", true},
      {L"AcceptMessagesFromTrustedAccounts", true}, {L"HideOnlineStatus", true},
      {L"FullAccessThroughWindowsLogon", true},     {L"ReportIncomingSessions", true},
      {L"UseUDP", true},                  {L"LogOutgoingConnections", true},
      {L"LogIncomingConnections", true},  {L"DisableOxbrindleShutdown", true},
      {L"ChangesRequireAdmin", true},     {L"PasswordStrength", std::int32_t{1}},
      {L"WindowsLogon", std::int32_t{1}}, {L"CheckForNewVersion", std::int32_t{1}},
      {L"AutoInstallNewVersions", std::int32_t{1}}, {L"IncomingLanConnections", std::int32_t{1}},
      {L"BlackWhitelist", std::wstring(L"{}")},     {L"WakeOnLan", std::wstring(L"{}")},
      {L"AccessControlIncoming", std::wstring(LR"({"AccessType": 3})")},
  };
  for (const auto& [name, value] : policies) {
    const auto entries = converter.Convert(name, value, false);
    EXPECT_FALSE(entries.empty()) << std::string(name.begin(), name.end());
    for (const auto& entry : entries) written.insert(entry.propertyName);
  }
  // Eleven renames and four policy codes give one key each, IncomingLanConnections 2,
  // BlackWhitelist 12, WakeOnLan 4 and AccessControlIncoming 13: together 46. As written is a set,
  // reaching the full sum also shows that no two policies write the same key.
  EXPECT_EQ(written.size(), 46u);
  for (const auto& key : written) {
    const std::string name(key.begin(), key.end());
    // A key written by the converter but missing from the table would have no property to receive
    // the policy's value.
    ASSERT_TRUE(settings.HasProperty(key)) << name;
    EXPECT_NE(settings.GetPropertyFlagsRecord(key).flags & 0x20000000u, 0u) << name;
  }
}

TEST_F(ClientSettingsTest, ConverterChainIsDefaultThenClientThenTheSubclasses) {
  // Answers for any name, so whenever another key comes back, an earlier converter must have been
  // asked first and have ended the search.
  auto extra = std::make_shared<AnsweringConverter>(L"FromExtra");
  ClientSettings settings(kUserKind, {extra}, 0);

  // The default converter answers first.
  auto entries = settings.Convert(L"EnableLogging", false, true);
  ASSERT_EQ(entries.size(), 1u);
  // The extra converter would have answered this name as well, so the chain stops at the first
  // converter that returns entries.
  EXPECT_EQ(entries[0].propertyName, L"Logging");
  // The client converter before the subclass's.
  entries = settings.Convert(L"PasswordStrength", std::int32_t{2}, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].propertyName, K::Security_PasswordStrength);
  // 2 became 4, which only the client converter does; the extra one would have handed on the 2
  // unchanged.
  EXPECT_EQ(std::get<std::int32_t>(entries[0].value), 4);
  EXPECT_TRUE(entries[0].enforce);
  // A name the client converter does not know, or whose code it refuses, goes on.
  entries = settings.Convert(L"CloseToTray", true, false);
  ASSERT_EQ(entries.size(), 1u);
  // An empty answer from one converter means that the next is asked.
  EXPECT_EQ(entries[0].propertyName, L"FromExtra");
  // Code 5 is outside the accepted 0 to 4. For the chain, a refused code looks the same as an
  // unknown name, so a later converter can still take over the policy.
  entries = settings.Convert(L"PasswordStrength", std::int32_t{5}, false);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].propertyName, L"FromExtra");

  ClientSettings transport(kMachineKind, {}, 0);
  // With no extra converter the chain runs out, and the caller gets an empty list and not an
  // error.
  EXPECT_TRUE(transport.Convert(L"CloseToTray", true, false).empty());
}

TEST_F(ClientSettingsTest, MessageBoxTimeoutIsClampedIntoTenToThreeHundred) {
  // Pairs of proposed and stored value. The limits 10 and 300 are themselves allowed; 5 rises to
  // 10 and 301 falls to 300. The two extremes of the 32-bit range show that clamping does not
  // overflow.
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {5, 10}, {10, 10}, {150, 150}, {300, 300}, {301, 300}, {100000, 300}, {-7, 10}, {INT32_MIN, 10}, {INT32_MAX, 300}};
  for (const auto& [proposed, stored] : cases) {
    // A new object for each pair, so that a value stored by the previous one cannot pass for the
    // result.
    ClientSettings settings(kMachineKind, {}, 0);
    Set(settings, K::MsgBoxDefaultTimeout, proposed);
    EXPECT_EQ(settings.GetInt(K::MsgBoxDefaultTimeout), stored) << proposed;
  }
}

TEST_F(ClientSettingsTest, MessageBoxTimeoutOfAnotherKindIsRefusedWithALogLine) {
  ClientSettings settings(kMachineKind, {}, 0);
  // Starts from 120, which is neither the default of 30 nor a limit. Still finding 120 afterwards
  // shows that a refused value leaves the old one in place and does not reset it.
  Set(settings, K::MsgBoxDefaultTimeout, std::int32_t{120});
  // The text "60" would be within the limits if it were parsed. It is refused for its kind alone,
  // like the boolean.
  for (const SettingsValue& value : {SettingsValue(std::wstring(L"60")), SettingsValue(true)}) {
    oxtest::LogCapture log;
    Set(settings, K::MsgBoxDefaultTimeout, value);
    EXPECT_EQ(settings.GetInt(K::MsgBoxDefaultTimeout), 120);
    EXPECT_TRUE(log.Contains(L"ClientSettings::ModifySetFun_MsgBoxDefaultTimeout exception: ", 300));
  }

  // Quiet above level 300.
  oxhelper::SetLogLevel(400);
  // A new capture with the level already raised. The message has level 300 and must not appear at
  // 400. The level is left raised, since the next SetUp lowers it again.
  oxtest::LogCapture log;
  Set(settings, K::MsgBoxDefaultTimeout, std::wstring(L"x"));
  EXPECT_FALSE(log.Contains(L"ModifySetFun_MsgBoxDefaultTimeout"));
}

TEST_F(ClientSettingsTest, HookIsSafeAfterTheSettingsObjectIsGone) {
  // Declared outside the block, so that it keeps the property handler alive after the settings
  // object has been destroyed.
  std::shared_ptr<oxhelper::PropertyHandler> handler;
  {
    ClientSettings settings(kMachineKind, {}, 0);
    handler = settings.GetPropertyHandler();
  }
  // The handler outlives its settings object; the hook needs nothing of it.
  handler->SetProperty(K::MsgBoxDefaultTimeout, std::int32_t{1000}, true, oxhelper::ChangedByUser);
  // 1000 comes back as 300, so the hook still ran. It must therefore not keep a pointer to the
  // settings object that installed it.
  EXPECT_EQ(handler->GetInt(K::MsgBoxDefaultTimeout), 300);
}

class IPCPortTest : public ClientSettingsTest {
 protected:
  // Handed to the storage overload of GetIPCPortService, so these tests control what counts as
  // stored and do not depend on settings kept on the machine.
  std::shared_ptr<oxtest::RecordingStorage> storage = std::make_shared<oxtest::RecordingStorage>();
  ClientSettings settings{kMachineKind, {}, 0};
};

TEST_F(IPCPortTest, StoredValidPortWinsOverTheSettingsValue) {
  storage->Put(oxhelper::GlobalSettingsKeys::IPC_Port_Service, std::int32_t{4464});
  // A valid but different port in the settings object, so the result shows which of the two
  // sources was used.
  Set(settings, oxhelper::GlobalSettingsKeys::IPC_Port_Service, std::int32_t{6000});
  EXPECT_EQ(settings.GetIPCPortService(storage), 4464);
  // 65535 and, below, 1 are the two ends of the valid range, and both are accepted.
  storage->Put(oxhelper::GlobalSettingsKeys::IPC_Port_Service, std::int32_t{65535});
  EXPECT_EQ(settings.GetIPCPortService(storage), 65535);
  storage->Put(oxhelper::GlobalSettingsKeys::IPC_Port_Service, std::int32_t{1});
  EXPECT_EQ(settings.GetIPCPortService(storage), 1);
}

TEST_F(IPCPortTest, WithoutAStoredPortTheSettingsValueAnswers) {
  // 5939 is the default of this key, present in the settings object without anything being set.
  EXPECT_EQ(settings.GetIPCPortService(storage), 5939);
  // A null storage is treated like one without the key. The typed pointer selects the overload
  // that takes a storage.
  EXPECT_EQ(settings.GetIPCPortService(std::shared_ptr<oxhelper::StorageInterface>()), 5939);
  Set(settings, oxhelper::GlobalSettingsKeys::IPC_Port_Service, std::int32_t{6000});
  EXPECT_EQ(settings.GetIPCPortService(storage), 6000);
}

TEST_F(IPCPortTest, OutOfRangePortsAreNeverWrappedIntoAnotherPort) {
  struct Case {
    std::int32_t stored;  // 0 here: nothing stored
    // Needed because 0 is also a value under test: it tells a stored 0 from nothing stored.
    bool isStored;
    std::int32_t settingsValue;
    std::uint16_t expected;
    std::wstring logLine;
  };
  // A bad stored port gives way to the settings value, and if that is bad too, to 5939. Cut to 16
  // bits, 70000 would become 70000 - 65536 = 4464, 65536 would become 0 and -1 would become 65535,
  // so a plain cast would open some other port without notice. In the fifth row both sources are
  // bad, and the log line names the stored one.
  const std::vector<Case> cases = {
      {70000, true, 5939, 5939, L"IPC_Port_Service 70000 out of range, using 5939"},
      {70000, true, 6000, 6000, L"IPC_Port_Service 70000 out of range, using 6000"},
      {0, true, 5939, 5939, L"IPC_Port_Service 0 out of range, using 5939"},
      {-1, true, 5939, 5939, L"IPC_Port_Service -1 out of range, using 5939"},
      {65536, true, 70000, 5939, L"IPC_Port_Service 65536 out of range, using 5939"},
      {0, false, 70000, 5939, L"IPC_Port_Service 70000 out of range, using 5939"},
      {0, false, -5, 5939, L"IPC_Port_Service -5 out of range, using 5939"},
  };
  for (const Case& c : cases) {
    // Storage and settings are both new for each row; values left from an earlier row would hide a
    // wrong fallback.
    auto caseStorage = std::make_shared<oxtest::RecordingStorage>();
    if (c.isStored) caseStorage->Put(oxhelper::GlobalSettingsKeys::IPC_Port_Service, c.stored);
    ClientSettings caseSettings(kMachineKind, {}, 0);
    Set(caseSettings, oxhelper::GlobalSettingsKeys::IPC_Port_Service, c.settingsValue);
    oxtest::LogCapture log;
    EXPECT_EQ(caseSettings.GetIPCPortService(caseStorage), c.expected) << c.stored << " " << c.settingsValue;
    EXPECT_TRUE(log.Contains(L"ClientSettings::GetIPCPortService: " + c.logLine, 300))
        << c.stored << " " << c.settingsValue;
  }
}

TEST_F(IPCPortTest, TheQueryReadsTheApplicationsSettingsStorage) {
  // The process id keeps test processes that run at the same time apart. Anything left in that
  // directory is removed first, as a stored port would spoil the first check.
  const fs::path root = fs::temp_directory_path() / ("ox-clientsettings-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // SetRoot returns the root it replaces. It has to be put back at the end, or later tests in this
  // process would work in a directory that has been deleted.
  const fs::path previous = oxplatform::AppHome::SetRoot(root);
  EXPECT_EQ(settings.GetIPCPortService(0), 5939);
  // Written through a storage object created only for this call. The next query sees the value, so
  // it must read the stored settings again and not keep its first answer.
  oxhelper::CreateSettingsStorage(1, 1, L"")->SetInt(oxhelper::GlobalSettingsKeys::IPC_Port_Service, 4464);
  EXPECT_EQ(settings.GetIPCPortService(0), 4464);
  oxhelper::CreateSettingsStorage(1, 1, L"")->SetInt(oxhelper::GlobalSettingsKeys::IPC_Port_Service, 70000);
  // The stored 70000 is refused here as well. Had it been cut to 16 bits, the answer would have
  // been 4464 again.
  EXPECT_EQ(settings.GetIPCPortService(0), 5939);
  oxplatform::AppHome::SetRoot(previous);
  fs::remove_all(root);

  EXPECT_FALSE(settings.GetSharedMemoryIPC(0));
  EXPECT_FALSE(settings.GetSharedMemoryIPCFallback(0));
}

TEST_F(ClientSettingsTest, OEMIdIsValidForSixOrThirtySixCharactersOnly) {
  // Only the length counts: six blanks are valid, while lengths 0, 5, 7, 35 and 37 are not.
  // Thirty-six is the length of a GUID in text form with its hyphens, but neither hyphens nor hex
  // digits are checked.
  const std::vector<std::pair<std::wstring, bool>> cases = {
      {L"", false},
      {L"abcdef", true},
      {L"      ", true},
      {L"abcdefg", false},
      {L"abcde", false},
      {L"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {L"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {L"0f8fad5b-d9cb-469f-a165-70867728950e1", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(oxclientbase::IsValidOEMID(id), valid);

  // The call below is made only for its log line, which gives the id and its length at level 70,
  // far below the warnings. It appears only because SetUp lowered the level to 0.
  oxtest::LogCapture log;
  oxclientbase::IsValidOEMID(L"abc");
  EXPECT_TRUE(log.Contains(L"IsValidOEMID: oemid:\"abc\" length:\"3\"", 70));
}

TEST_F(ClientSettingsTest, OEMIdSettingComesFromTheGivenSettingsObject) {
  // A null settings pointer is accepted and reads as an empty id, so callers need no check before
  // asking.
  EXPECT_EQ(oxclientbase::GetOEMIDSetting(nullptr), L"");
  EXPECT_FALSE(oxclientbase::HasValidOEMID(nullptr));

  auto settings = std::make_shared<ClientSettings>(kMachineKind, ClientSettings::ConverterList{}, 0);
  EXPECT_EQ(oxclientbase::GetOEMIDSetting(settings), L"");
  EXPECT_FALSE(oxclientbase::HasValidOEMID(settings));
  // Six characters, the shorter of the two valid lengths.
  Set(*settings, K::OEMID, std::wstring(L"OEM123"));
  EXPECT_EQ(oxclientbase::GetOEMIDSetting(settings), L"OEM123");
  EXPECT_TRUE(oxclientbase::HasValidOEMID(settings));
}

TEST_F(ClientSettingsTest, ProcessWideHolderIsEmptyUntilFilled) {
  // Holds only if no earlier test in this process left an instance behind, which is why this test
  // clears the holder again at its end.
  EXPECT_EQ(oxclientbase::GetClientSettingsInstance(), nullptr);
  auto settings = std::make_shared<ClientSettings>(kMachineKind, ClientSettings::ConverterList{}, 0);
  oxclientbase::SetClientSettingsInstance(settings);
  EXPECT_EQ(oxclientbase::GetClientSettingsInstance(), settings);
  // The weak pointer watches the lifetime without extending it. After the local pointer is reset
  // the object lives on, so the holder owns it; storing null releases that last reference and
  // destroys the object.
  std::weak_ptr<ClientSettings> weak = settings;
  settings.reset();
  EXPECT_FALSE(weak.expired());
  oxclientbase::SetClientSettingsInstance(nullptr);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(oxclientbase::GetClientSettingsInstance(), nullptr);
}

}  // namespace

}  // namespace oxtest::client_settings_test

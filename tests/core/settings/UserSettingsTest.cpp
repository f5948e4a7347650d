/*
 * Checks the user settings as a whole: registration of the key table, storage, and synchronisation
 * with other processes. The fixture installs a recording channel that all settings objects reach
 * through a global, so a test sets a property and then looks at what the channel was given. The
 * flag word of each key decides whether a change is stored, sent or refused, and the tests pick
 * keys whose flags differ. The channel must be removed after each test, because it would otherwise
 * stay installed for the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingStorage.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsChannel.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsKeyTable.h"
#include "core/settings/UserSettingsKeys.h"
#include "core/runtime/ProductVersion.h"
#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"

#include <unistd.h>

#include <filesystem>
#include "support/LogCapture.h"

namespace oxtest::user_settings_test {

namespace {

namespace k = oxshared::UserSettingsKeys;
using oxshared::UserSettings;

// The command channel as the settings see it: records what is sent.
class RecordingChannel : public oxshared::IUserSettingsChannel {
 public:
  // The tests change ownType to pose as another kind of process.
  std::uint32_t GetOwnProcessType() const override { return ownType; }
  // Peers are reported for kind 1 alone. While connectedMask is 0 nobody is connected, and no
  // change is sent.
  std::uint32_t GetBroadcastProcessMask(int kind) const override { return kind == 1 ? connectedMask : 0; }
  // Holding the shared pointer keeps the command alive, so its parameters can be examined after
  // the call that sent it.
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask) override {
    sent.push_back({command, mask});
  }
  void SendGeneralStatistic(std::int32_t id, std::uint8_t value) override { statistics.push_back({id, value}); }

  std::uint32_t ownType = 2;
  std::uint32_t connectedMask = 0;
  std::vector<std::pair<std::shared_ptr<oxhelper::BCommand>, std::uint32_t>> sent;
  std::vector<std::pair<std::int32_t, std::uint8_t>> statistics;
};

// Counts by visiting, so properties registered by the base classes are included.
std::size_t CountProperties(const oxhelper::ISettings& settings) {
  std::size_t n = 0;
  settings.VisitProperties([&](const std::wstring&, const oxhelper::PropertyFlags&, const SettingsValue&) { ++n; },
                           false);
  return n;
}

class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    oxshared::SetUserSettingsChannel(channel);
  }
  void TearDown() override {
    // Both the channel and the device profile are global state; the tablet test changes the
    // second.
    oxshared::SetUserSettingsChannel(nullptr);
    oxplatform::ResetDeviceProfile();
  }
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

TEST_F(UserSettingsTest, EveryRowOfTheKeyTableIsRegisteredWithItsDefaultFlagsAndTypeCode) {
  UserSettings settings;
  const oxclientbase::ClientSettings base(oxhelper::kUserSettingsKind, {}, 0);
  // Subtracting the base count leaves what the user table adds, whatever number of keys the base
  // registers.
  EXPECT_EQ(CountProperties(settings) - CountProperties(base), 337u);

  const auto table = oxshared::BuildUserSettingsKeyTable(false);
  ASSERT_EQ(table.size(), 337u);
  std::size_t notPersistent = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
    // The type code fills the upper 32 bits and the flag word the lower 32. It is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(settings.GetPropertyFlags(row.name), (std::uint64_t{row.typeCode} << 32) | row.flagWord);
    // Two kinds of row have no fixed default to compare: those that copy the default of another
    // key, and Username, which takes the host name of the machine.
    if (row.copyDefaultFrom == nullptr && std::wstring(row.name) != k::Username)
      EXPECT_TRUE(oxhelper::SettingsValueEquals(settings.GetValue(row.name), row.defaultValue));
    // Bit 0x2 marks a persistent key, so rows without it are counted here.
    if ((row.flagWord & 0x2) == 0) ++notPersistent;
  }
  EXPECT_EQ(notPersistent, 39u);

  EXPECT_EQ(settings.GetInt(k::MaxCacheSize), 536870912);
  EXPECT_EQ(settings.GetPropertyFlags(k::MaxCacheSize), (std::uint64_t{2} << 32) | 0x10000022u);
  EXPECT_EQ(std::get<double>(settings.GetValue(k::RatioThreshold)), 1.15);
  EXPECT_EQ(settings.GetString(k::Username), oxhelper::GetHostName());
  EXPECT_EQ(settings.GetString(k::DefaultFileExtensionForImageSaveDialog), L"png");
  for (const wchar_t* name : {k::ClientWindow_Mode, k::ClientScaling_Mode, k::ClientControlDontShowAgainButton,
                              k::LastTabIndex, k::MultiMedia_AudioNSMode})
    EXPECT_EQ(settings.GetInt(name), -1);
  EXPECT_EQ(settings.GetInt(k::MultiMedia_AudioAGCMicOffset), -2);
  // The Custom_ keys copy the Pres_ defaults (true, false, true).
  EXPECT_TRUE(settings.GetBool(k::Custom_UseHooks));
  EXPECT_FALSE(settings.GetBool(k::Custom_UseAeroGlass));
  EXPECT_TRUE(settings.GetBool(k::Custom_DisableGuiAnimations));
  // Edition 21: the edition rules give these.
  EXPECT_FALSE(settings.GetBool(k::MinimizeToTray));
  EXPECT_TRUE(settings.GetBool(k::Pres_RemoveWallpaper));
  EXPECT_TRUE(settings.GetBool(k::MsgBoxDontShow_PasswordOnSessionEnd));
  EXPECT_EQ(settings.GetInt(k::BuddyLoginFlags), 0);
  EXPECT_EQ(settings.GetInt(k::SelectedResolution), 2);
  EXPECT_EQ(settings.GetInt(k::ControlMode), 1);

  // These keys may or may not exist in the base, so they are compared with the base instead of
  // being expected to be absent.
  for (const wchar_t* name : {k::DisableDragAndDrop, k::AccessControl_AC_Pres_Allow_Presentations,
                              k::AccessControl_AC_Pres_Allow_Partner_Input, k::DeactivateSessionRecorderAndPlayer,
                              k::MultiMedia_DisableDirectShow, k::MultiMedia_EnableDirectSound,
                              k::MultiMedia_DisableDirectDraw, k::MultiMedia_VideoCodec,
                              k::MultiMedia_VideoFramesAhead})
    EXPECT_EQ(settings.HasProperty(name), base.HasProperty(name));  // the user table adds none of them
}

TEST_F(UserSettingsTest, TabletDefaultsComeFromTheDeviceProfile) {
  oxplatform::DeviceProfile tablet = oxplatform::GetDeviceProfile();
  // The profile must be in place before the settings object is built, because the defaults are
  // chosen from it.
  tablet.idiom = oxplatform::UserInterfaceIdiom::Pad;
  oxplatform::SetDeviceProfile(tablet);
  oxgui::UserSettingsGUI settings;
  EXPECT_EQ(settings.GetInt(k::SelectedResolution), 3);
  EXPECT_EQ(settings.GetInt(k::ControlMode), 4);
}

TEST_F(UserSettingsTest, OnlyPersistentKeysThatMayBeStoredReachTheStorage) {
  UserSettings settings;
  auto storage = std::make_shared<oxtest::RecordingStorage>();
  // The storage has to be attached first; the changes below are then written to it.
  settings.LoadFromStorage(storage, oxhelper::PropertyFlags(0, 0));
  storage->ClearCalls();
  settings.SetProperty(k::LastSelectedTab, std::int32_t{4}, false, oxhelper::ChangedByUser);        // 0x40000002
  // This key has the persistent bit 0x2 and still must not reach the storage, so that bit alone is
  // not enough. The new value does take effect in memory, as the last line checks.
  settings.SetProperty(k::MaxCacheSize, std::int32_t{1024}, false, oxhelper::ChangedByUser);        // 0x10000022
  settings.SetProperty(k::SessionPasswordText, std::wstring(L"pw"), false, oxhelper::ChangedByUser);  // 0x40000000
  settings.SetProperty(k::CGSTrayState, std::int32_t{2}, false, oxhelper::ChangedByUser);           // 0x80000000
  EXPECT_TRUE(oxhelper::SettingsValueEquals(storage->Stored(k::LastSelectedTab), std::int32_t{4}));
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(k::MaxCacheSize)));
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(k::SessionPasswordText)));
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(k::CGSTrayState)));
  EXPECT_EQ(settings.GetInt(k::MaxCacheSize), 1024);
}

TEST_F(UserSettingsTest, AChangeGoesToTheConnectedClientProcessesAsTheSettingsChangeCommand) {
  UserSettings settings;
  channel->connectedMask = 4;
  settings.SetProperty(k::LastSelectedTab, std::int32_t{5}, false, oxhelper::ChangedByUser);
  // Setting the same value again is deliberate: it is sent a second time and not suppressed as
  // unchanged.
  settings.SetProperty(k::LastSelectedTab, std::int32_t{5}, false, oxhelper::ChangedByUser);
  ASSERT_EQ(channel->sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [command, mask] = channel->sent[i];
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(command->GetCommandClass(), 1);
    EXPECT_EQ(command->GetCommandType(), 3);
    // Parameter 1 is the name. The new value is read from parameters 2 and 5, the previous one
    // from 4 and 6.
    EXPECT_EQ(command->GetParamString(1).second, k::LastSelectedTab);
    EXPECT_TRUE(oxhelper::SettingsValueEquals(command->GetParamAny(2, 5).second, std::int32_t{5}));
    // The first command reports the default 0 as the previous value, the second reports the 5 that
    // the first change left.
    EXPECT_TRUE(oxhelper::SettingsValueEquals(command->GetParamAny(4, 6).second, std::int32_t{i == 0 ? 0 : 5}));
  }

  // The receiving side applies it without sending it on.
  UserSettings peer;
  // The recorded commands outlive this call, because the fixture holds its own reference to the
  // channel.
  oxshared::SetUserSettingsChannel(nullptr);
  peer.ReceivedSetProperty(*channel->sent[0].first);
  EXPECT_EQ(peer.GetInt(k::LastSelectedTab), 5);
}

TEST_F(UserSettingsTest, NothingIsSentWithoutPeersForLocalKeysOrWithoutAChannel) {
  UserSettings settings;
  settings.SetProperty(k::LastSelectedTab, std::int32_t{1}, false, oxhelper::ChangedByUser);  // mask 0
  channel->connectedMask = 4;
  // With a peer connected, the key itself must be the reason that nothing is sent. The change
  // still takes effect locally.
  settings.SetProperty(oxhelper::GlobalSettingsKeys::Version, std::wstring(L"9"), false, oxhelper::ChangedByUser);
  EXPECT_TRUE(channel->sent.empty());
  EXPECT_EQ(settings.GetString(oxhelper::GlobalSettingsKeys::Version), L"9");

  // The mask stays at 4, so from here on only the missing channel explains the silence. ClientTabs
  // is included because changing it would also report a statistic.
  oxshared::SetUserSettingsChannel(nullptr);
  settings.SetProperty(k::LastSelectedTab, std::int32_t{2}, false, oxhelper::ChangedByUser);
  settings.SendAllUserSettings();
  settings.SetProperty(k::ClientTabs, false, false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetInt(k::LastSelectedTab), 2);
  EXPECT_TRUE(channel->sent.empty());
  EXPECT_TRUE(channel->statistics.empty());
}

TEST_F(UserSettingsTest, AProcessOfType8MayNotChangeMachineWideSynchronisedKeys) {
  UserSettings settings;
  // The value is written while the process type is still 2, so there is a known value to compare
  // with once the type is 8.
  settings.SetProperty(oxhelper::GlobalSettingsKeys::Version, std::wstring(L"1.0"), false, oxhelper::ChangedByUser);
  channel->ownType = 8;
  oxtest::LogCapture log;
  settings.SetProperty(oxhelper::GlobalSettingsKeys::Version, std::wstring(L"2.0"), false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetString(oxhelper::GlobalSettingsKeys::Version), L"1.0");
  EXPECT_TRUE(log.Contains(L"UserSettings: Cannot write property changes to plist file", 400));
  // User keys carry neither bit: they still change in such a process.
  settings.SetProperty(k::LastSelectedTab, std::int32_t{3}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetInt(k::LastSelectedTab), 3);
}

TEST_F(UserSettingsTest, SendAllUserSettingsSendsEachEligiblePropertyInNameOrderWithoutThePreviousValue) {
  UserSettings settings;
  channel->connectedMask = 4;
  std::vector<std::wstring> expected;
  // The expected list comes from the same visit order and the same rule: a type code other than 0
  // and none of the bits 0x4, 0x8 and 0x10.
  settings.VisitProperties(
      [&](const std::wstring& name, const oxhelper::PropertyFlags& flags, const SettingsValue&) {
        if (flags.typeCode != 0 && (flags.flags & 0x1c) == 0) expected.push_back(name);
      },
      false);
  settings.SendAllUserSettings();
  ASSERT_EQ(channel->sent.size(), expected.size());
  // More than 337 entries shows that keys of the base settings are sent too, not just those of the
  // user table.
  EXPECT_GT(expected.size(), 337u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& command = *channel->sent[i].first;
    EXPECT_EQ(command.GetParamString(1).second, expected[i]);
    // Parameter 5 belongs to the value that is sent; 4 and 6 would hold the previous value, which
    // does not exist when the current state is sent as a whole.
    EXPECT_TRUE(command.HasParam(5));
    EXPECT_FALSE(command.HasParam(4));
    EXPECT_FALSE(command.HasParam(6));
    EXPECT_EQ(channel->sent[i].second, 4u);
  }
}

TEST_F(UserSettingsTest, ClientTabsChangesAreReportedAsStatistic119) {
  UserSettings settings;
  settings.SetProperty(k::ClientTabs, false, false, oxhelper::ChangedByUser);
  settings.SetProperty(k::ClientTabs, true, false, oxhelper::ChangedByUser);
  // The statistic carries the new value, 0 for false and 1 for true, in the order of the changes.
  EXPECT_THAT(channel->statistics, ::testing::ElementsAre(std::pair<std::int32_t, std::uint8_t>{119, 0},
                                                          std::pair<std::int32_t, std::uint8_t>{119, 1}));
}

TEST_F(UserSettingsTest, InitializeLoadsTheStoredValuesAndRecordsTheRunningVersion) {
  // The process id in the path keeps test runs going on at the same time out of each other's
  // files.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ox-usersettings-" + std::to_string(::getpid()));
  const auto previous = oxplatform::AppHome::SetRoot(root);
  {
    // The inner scope destroys the first object before the second one loads, so the values can
    // reach the second through the files alone.
    UserSettings first;
    first.Initialize();
    EXPECT_EQ(first.GetString(oxhelper::GlobalSettingsKeys::Version), oxhelper::GetVersionString());
    first.SetProperty(k::LastSelectedTab, std::int32_t{6}, false, oxhelper::ChangedByUser);
    first.SetProperty(k::SessionPasswordText, std::wstring(L"secret"), false, oxhelper::ChangedByUser);
  }
  UserSettings second;
  // 1 is the result expected when stored settings are already there to load.
  EXPECT_EQ(second.Initialize(), 1);
  EXPECT_EQ(second.GetInt(k::LastSelectedTab), 6);
  EXPECT_EQ(second.GetString(k::SessionPasswordText), L"");  // never stored
  // The old root is put back before the directory is deleted, so later tests do not work under a
  // path that is gone. The checks above are all EXPECT, which lets the cleanup run after a
  // failure.
  oxplatform::AppHome::SetRoot(previous);
  std::filesystem::remove_all(root);
}

TEST_F(UserSettingsTest, PolicyValuesConvertThroughTheUserConverter) {
  UserSettings settings;
  // Convert is called on the settings object itself, so this covers the link to the converter; the
  // mapping rules have tests of their own. An empty JSON object still gives the seven quality
  // records.
  const auto entries = settings.Convert(L"RemoteControlUseTabs", false, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].propertyName, k::ClientTabs);
  EXPECT_EQ(settings.Convert(L"RemoteControlQuality", std::wstring(L"{}"), false).size(), 7u);
}

}  // namespace

}  // namespace oxtest::user_settings_test

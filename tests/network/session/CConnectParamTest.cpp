/*
 * Exercises the record of one connection and the handler built on it. A record is created with an
 * owner, loads quality settings when its connection type is set, starts a participant manager
 * through the handler, and may append a line to the connection log when it is destroyed. A manual
 * clock, a fixed user name and an owner that records registrations and sent commands make times,
 * log text and traffic exact. Clock, settings instances and interface enumerator are shared by the
 * process, so TearDown puts them back. The connection log tests count on finding no log file when
 * they start.
 */
#include "network/session/CConnectParam.h"

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "network/session/CConnectionHandler.h"
#include "network/session/IConnectParamOwner.h"
#include "participants/CParticipantManager.h"
#include "platform/Clock.h"
#include "platform/UserInfo.h"
#include "support/LogCapture.h"
#include "support/RecordingNetworkSideChannel.h"

#include <boost/asio/ip/address.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace oxtest::c_connect_param_test {

namespace {

using oxshared::CConnectParam;
using oxshared::TQualitySettingsStruct;
using ::testing::ElementsAre;

class RecordingOwner : public oxshared::IConnectParamOwner {
 public:
  void RegisterConnectParam(const std::shared_ptr<CConnectParam>& connectParam) override {
    registered.push_back(connectParam);
  }
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return channel; }

  // Weak on purpose: a strong reference here would keep a record alive after the test lets go of
  // it, and its destructor would not run in time to write the connection log.
  std::vector<std::weak_ptr<CConnectParam>> registered;
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
};

// Counts from 1970-01-01, as SetWallTimeMicroseconds is fed here.
std::int64_t WallMicroseconds(const boost::posix_time::ptime& time) {
  return (time - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
}

std::filesystem::path ConnectionLogPath() {
  return std::filesystem::path(oxhelper::GetDefaultLogDirectory()) / "Connections.txt";
}

// Binary mode keeps the line breaks as they were written. A file that cannot be opened reads as an
// empty string.
std::wstring ReadConnectionLog() {
  std::ifstream file(ConnectionLogPath(), std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return oxhelper::StringToWString(bytes.str());
}

// Pads to 30 characters and adds two spaces, so a text of up to 30 characters takes 32; setw does
// not cut a longer one.
std::wstring Column(const std::wstring& text) {
  std::wostringstream column;
  column << std::left << std::setw(30) << text << L"  ";
  return column.str();
}

class CConnectParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    clock->SetWallTimeMicroseconds(WallMicroseconds(boost::posix_time::time_from_string("2024-01-02 03:04:05")));
    // The clock is swapped in before a test creates a record, because the record takes its start
    // time from it. The previous one is kept for TearDown.
    previousClock = oxplatform::SetClock(clock);
    oxplatform::SetUserNameForTesting("ox");
  }
  void TearDown() override {
    UserSettingsInstance.Reset();
    oxclientbase::SetClientSettingsInstance(nullptr);
    oxhelper::SetInterfaceEnumerator({});
    oxplatform::SetClock(previousClock);
  }

  // The GUI side's user settings with the given values.
  std::shared_ptr<oxshared::UserSettings> InstallUserSettings() {
    auto settings = std::make_shared<oxshared::UserSettings>();
    UserSettingsInstance.Set(settings);
    return settings;
  }
  // The id becomes the client number in the own participant identifier; 0 counts as not available.
  std::shared_ptr<oxclientbase::ClientSettings> InstallClientSettings(std::int32_t clientId) {
    auto settings = std::make_shared<oxclientbase::ClientSettings>(
        oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
    settings->ReceivedSetProperty(L"ClientIdOfSession", SettingsValue(clientId));
    oxclientbase::SetClientSettingsInstance(settings);
    return settings;
  }

  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock;
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
};

// ---- creation ---------------------------------------------------------------------------------

TEST_F(CConnectParamTest, CreationRegistersTheRecordWithItsManager) {
  // Create gives no record without an owner, whereas CreateWithPartner accepts a null one.
  EXPECT_EQ(CConnectParam::Create(nullptr, 1, true), nullptr);

  auto param = CConnectParam::Create(owner, 1, true);
  ASSERT_NE(param, nullptr);
  ASSERT_EQ(owner->registered.size(), 1u);
  EXPECT_EQ(owner->registered[0].lock(), param);
  EXPECT_TRUE(param->IsClient());
  EXPECT_EQ(param->GetConnectionKind(), 1);
  EXPECT_FALSE(param->IsSpecialConnectionKind());
  EXPECT_EQ(param->GetStartTime(), boost::posix_time::time_from_string("2024-01-02 03:04:05"));
  EXPECT_EQ(param->GetAccessControl().GetAccessControlType(), oxclientbase::RCAccessControl::Undefined);
  EXPECT_EQ(param->GetSessionIdentifier().GetNumber(), 0);

  // The manager reads its owner and sends through the owner's channel.
  param->SetSessionID(77);
  param->SetConnectionType(5);
  const auto manager = param->GetParticipantManager();
  ASSERT_NE(std::dynamic_pointer_cast<oxshared::CParticipantManager>(manager), nullptr);
  EXPECT_EQ(manager->GetConnectionType(), 5);
  manager->StartFullSynchronisation(77);
  ASSERT_EQ(owner->channel->SentCount(), 1u);
  EXPECT_EQ(owner->channel->SentCommands()[0].command.GetParamInt(252).second, 77);

  // The manager does not keep its record alive.
  std::weak_ptr<CConnectParam> weak = param;
  const auto keptManager = manager;
  param.reset();
  EXPECT_TRUE(weak.expired());
  // The manager is still held here, but with its record gone it answers 0 and no longer the 5 from
  // above.
  EXPECT_EQ(keptManager->GetConnectionType(), 0);
}

// Kinds 2, 3 and 4 are special: the record exists, but its manager is null and an entry of level
// 300 says so. A handler on such a record has to cope with the null manager, so a start leaves the
// own identifier at its default.
TEST_F(CConnectParamTest, SpecialKindsHaveNoManagerHere) {
  for (std::int32_t kind : {2, 3, 4}) {
    LogCapture log;
    const auto param = CConnectParam::Create(owner, kind, false);
    ASSERT_NE(param, nullptr);
    EXPECT_TRUE(param->IsSpecialConnectionKind());
    EXPECT_EQ(param->GetParticipantManager(), nullptr);
    EXPECT_TRUE(log.Contains(L"no participant manager for connection kind", 300));
    oxshared::CConnectionHandler handler(param);
    handler.StartParticipantManager();
    EXPECT_EQ(handler.GetMyParticipantIdentifier(), oxhelper::ParticipantIdentifier());
  }
}

// CreateWithPartner takes no client flag but derives it from the type: 5 gives a client, 7 does
// not.
TEST_F(CConnectParamTest, APartnerRecordIsAClientUnlessItsTypeIsSeven) {
  const auto queued = CConnectParam::CreateWithPartner(L"Anna's phone", 5, owner, 0);
  EXPECT_EQ(queued->GetPartnerText(), L"Anna's phone");
  EXPECT_EQ(queued->GetConnectionType(), 5);
  EXPECT_TRUE(queued->IsClient());
  EXPECT_EQ(owner->registered.size(), 1u);
  EXPECT_FALSE(CConnectParam::CreateWithPartner(L"x", 7, owner, 0)->IsClient());
  // Queued before the network start: no owner, no settings; defaults kept.
  const auto early = CConnectParam::CreateWithPartner(L"y", 1, nullptr, 0);
  EXPECT_EQ(early->GetQualitySettings().Get(), TQualitySettingsStruct());
  EXPECT_NE(early->GetParticipantManager(), nullptr);
}

// ---- quality and display settings -------------------------------------------------------------

TEST_F(CConnectParamTest, TheConnectionTypeLoadsItsQualitySettings) {
  // Type 1 reads the Remote_ settings and type 9 the Pres_ settings, while type 5 leaves the
  // defaults alone. Distinct values are set in both groups so that a mix-up between them would
  // show.
  const auto settings = InstallUserSettings();
  settings->ReceivedSetProperty(L"Remote_QualityMode", SettingsValue(std::int32_t{2}));
  settings->ReceivedSetProperty(L"Remote_Colors", SettingsValue(std::int32_t{16}));
  settings->ReceivedSetProperty(L"Remote_UseHooks", SettingsValue(false));
  settings->ReceivedSetProperty(L"Pres_Compression", SettingsValue(std::int32_t{70}));
  const auto param = CConnectParam::Create(owner, 1, false);
  std::vector<std::pair<TQualitySettingsStruct, TQualitySettingsStruct>> signalled;
  // Declared after signalled, so the connection ends before the vector is destroyed. The record
  // outlives both and would otherwise keep a slot that refers to a dead vector.
  boost::signals2::scoped_connection connection = param->GetQualitySettings().Connect(
      [&](const TQualitySettingsStruct& before, const TQualitySettingsStruct& after) {
        signalled.emplace_back(before, after);
      });

  param->SetConnectionType(5);
  EXPECT_EQ(param->GetConnectionType(), 5);
  // Setting type 5 leaves the quality value as it was, so the signal must stay silent.
  EXPECT_TRUE(signalled.empty());
  // A copy taken before the next type replaces the value; the first signal has to report it as the
  // state before the change.
  const TQualitySettingsStruct defaults = param->GetQualitySettings().Get();
  EXPECT_EQ(std::make_tuple(defaults.qualityMode, defaults.colors, defaults.compression, defaults.removeWallpaper,
                            defaults.useHooks, defaults.useAeroGlass, defaults.disableGuiAnimations,
                            defaults.useVideoCodec),
            std::make_tuple(0, 8, 80, true, true, false, false, true));

  param->SetConnectionType(1);
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_EQ(signalled[0].first, defaults);
  const TQualitySettingsStruct remote = signalled[0].second;
  EXPECT_EQ(remote, param->GetQualitySettings().Get());
  EXPECT_EQ(remote.qualityMode, 2);
  EXPECT_EQ(remote.colors, 16);
  // The test sets no Remote_Compression, so the expected value is read from the settings and does
  // not depend on a default written out here.
  EXPECT_EQ(remote.compression, settings->GetInt(L"Remote_Compression"));
  EXPECT_FALSE(remote.useHooks);
  EXPECT_FALSE(param->IsMeeting());

  // The change of type replaces the values loaded before: compression becomes the 70 set above,
  // and colors follow Pres_Colors and not the 16 of Remote_Colors.
  param->SetConnectionType(9);
  ASSERT_EQ(signalled.size(), 2u);
  EXPECT_EQ(signalled[1].second.compression, 70);
  EXPECT_EQ(signalled[1].second.colors, settings->GetInt(L"Pres_Colors"));
  EXPECT_TRUE(param->IsMeeting());
}

// A mode that is not accepted turns into 0: window 1 and -1, scaling 3 and -1. The value 1 is thus
// valid for scaling but not for the window, while 2 is valid for both.
TEST_F(CConnectParamTest, DisplaySettingsTakeOnlyAcceptedModes) {
  struct Case {
    std::int32_t window;
    std::int32_t scaling;
    std::int32_t expectedWindow;
    std::int32_t expectedScaling;
  };
  const Case cases[] = {{1, 3, 0, 0}, {2, 2, 2, 2}, {0, 1, 0, 1}, {-1, -1, 0, 0}};
  const auto settings = InstallUserSettings();
  for (const Case& c : cases) {
    settings->ReceivedSetProperty(L"ClientWindow_Mode", SettingsValue(c.window));
    settings->ReceivedSetProperty(L"ClientScaling_Mode", SettingsValue(c.scaling));
    const auto display = CConnectParam::Create(owner, 1, false)->GetDisplaySettings();
    EXPECT_EQ(display->GetWindowMode(), c.expectedWindow) << c.window;
    EXPECT_EQ(display->GetScalingMode(), c.expectedScaling) << c.scaling;
    // Asked not to read them, the defaults stay.
    const oxshared::CConnectionSettings unread(false, false);
    EXPECT_EQ(unread.GetWindowMode(), 0);
    EXPECT_EQ(unread.GetScalingMode(), 0);
  }
}

// A legacy session needs both conditions: partner version 10 with type 1 qualifies, and either
// type 9 or version 11 ends it. For automated file sending one of two is enough, session source 3
// or a list of files.
TEST_F(CConnectParamTest, SessionQueries) {
  const auto param = CConnectParam::Create(owner, 1, false);
  param->SetPartnerMajorVersion(10);
  param->SetConnectionType(1);
  EXPECT_TRUE(param->IsLegacyPartnerSession());
  param->SetConnectionType(9);
  EXPECT_FALSE(param->IsLegacyPartnerSession());
  param->SetConnectionType(1);
  param->SetPartnerMajorVersion(11);
  EXPECT_FALSE(param->IsLegacyPartnerSession());

  EXPECT_FALSE(param->IsAutomatedSendFileSession());
  param->SetSessionSource(3);
  EXPECT_TRUE(param->IsAutomatedSendFileSession());
  // The source goes back to 0 so that the file list alone has to make the answer true.
  param->SetSessionSource(0);
  param->SetFilesToSend({L"/tmp/a.txt"});
  EXPECT_TRUE(param->IsAutomatedSendFileSession());

  param->SetCapacityReport({1, 200, 300});
  param->SetRoundTripReport({1, 20, 30});
  EXPECT_EQ(param->GetCapacityReport(), (oxshared::BandwidthReport{1, 200, 300}));
  EXPECT_EQ(param->GetRoundTripReport(), (oxshared::BandwidthReport{1, 20, 30}));
}

// ---- the connection log -----------------------------------------------------------------------

TEST_F(CConnectParamTest, AnOutgoingConnectionIsLoggedWhenItsRecordGoes) {
  // The user's setting has to be on before the record goes, since the destructor consults it to
  // decide whether to write.
  const auto settings = InstallUserSettings();
  settings->ReceivedSetProperty(L"LogOutgoingConnections", SettingsValue(true));
  {
    auto param = CConnectParam::Create(owner, 1, true);
    param->SetPartnerClientID(123456789);
    param->SetConnectionType(1);
    param->SetLocalGUID(L"G1");
    // 600,000,000 microseconds are ten minutes, so a start of 03:04:05 gives an end of 03:14:05.
    clock->AdvanceMicroseconds(600'000'000);
    LogCapture log;
    // The owner holds a weak reference, so this runs the destructor, which writes the line. The
    // capture is already in place to see its log entries.
    param.reset();
    EXPECT_TRUE(log.Contains(L"~CConnectParam: Log outgoing connection: 1, IsClient: 1, UserSettings available: 1", 70));
    EXPECT_TRUE(log.Contains(L"CConnectParam::WriteConnectionLog: Local_GUID: G1, PartnerOxbrindleID: 123456789", 70));
  }
  // An entry starts with the line break and has none at its end, so a further entry can be
  // appended without a separator.
  const std::wstring expected = L"\n" + Column(L"123456789") + Column(L"02-01-2024 03:04:05") +
                                Column(L"02-01-2024 03:14:05") + Column(L"ox") + Column(L"RemoteControl") + L"G1";
  // One line break, five columns of 32 characters and the two of G1: 1 + 160 + 2 = 163.
  EXPECT_EQ(expected.size(), 163u);
  EXPECT_EQ(ReadConnectionLog(), expected);

  // A second connection is appended.
  {
    auto param = CConnectParam::Create(owner, 1, true);
    param->SetPartnerClientID(5);
    param->SetLocalGUID(L"G1");
  }
  // The padding makes the second entry just as long, though its partner ID has one digit where the
  // first has nine.
  EXPECT_EQ(ReadConnectionLog().size(), 2 * 163u);
}

TEST_F(CConnectParamTest, WhatTheConnectionLogWritesAndWhenItWritesNothing) {
  // Not a client, so its destructor adds no entry; the direct calls to WriteConnectionLog below
  // work regardless of that flag.
  const auto param = CConnectParam::Create(owner, 1, false);
  param->SetLocalGUID(L"G2");
  // No partner ID and no direct connection: no partner to name.
  EXPECT_FALSE(param->WriteConnectionLog());
  EXPECT_FALSE(std::filesystem::exists(ConnectionLogPath()));
  // A direct partner is named by its text; a type 7 has an empty name.
  param->SetDirectConnection(true);
  param->SetPartnerText(L"192.168.1.7");
  param->SetConnectionType(7);
  EXPECT_TRUE(param->WriteConnectionLog());
  // The clock has not moved since the record was created, so the start and end columns are equal.
  EXPECT_EQ(ReadConnectionLog(), L"\n" + Column(L"192.168.1.7") + Column(L"02-01-2024 03:04:05") +
                                     Column(L"02-01-2024 03:04:05") + Column(L"ox") + Column(L"") + L"G2");
  // Without a local GUID nothing is written.
  param->SetLocalGUID(L"");
  EXPECT_FALSE(param->WriteConnectionLog());

  // Records that are no client, or whose user did not ask, write nothing when they go.
  std::filesystem::remove(ConnectionLogPath());
  const auto settings = InstallUserSettings();
  settings->ReceivedSetProperty(L"LogOutgoingConnections", SettingsValue(false));
  // Three reasons to stay silent follow in turn: the setting is off, the record is no client,
  // there are no user settings. Partner ID and local GUID are set each time, so a missing one
  // cannot be the cause.
  for (bool isClient : {true, false}) {
    auto record = CConnectParam::Create(owner, 1, isClient);
    record->SetPartnerClientID(5);
    record->SetLocalGUID(L"G3");
  }
  settings->ReceivedSetProperty(L"LogOutgoingConnections", SettingsValue(true));
  {
    auto record = CConnectParam::Create(owner, 1, false);
    record->SetPartnerClientID(5);
    record->SetLocalGUID(L"G3");
  }
  // With no settings instance the destructor still reports its values, but it treats the wish to
  // log as not given.
  UserSettingsInstance.Reset();
  {
    LogCapture log;
    auto record = CConnectParam::Create(owner, 1, true);
    record->SetPartnerClientID(5);
    record->SetLocalGUID(L"G3");
    record.reset();
    EXPECT_TRUE(log.Contains(L"UserSettings available: 0", 70));
  }
  EXPECT_FALSE(std::filesystem::exists(ConnectionLogPath()));
}

TEST_F(CConnectParamTest, AConnectionLogThatCannotBeOpenedIsReported) {
  std::filesystem::create_directories(ConnectionLogPath());  // a directory in the file's place
  const auto param = CConnectParam::Create(owner, 1, false);
  param->SetPartnerClientID(5);
  param->SetLocalGUID(L"G4");
  LogCapture log;
  // A directory cannot be opened for writing as a file, and the failure comes back as false along
  // with an entry of level 300.
  EXPECT_FALSE(param->WriteConnectionLog());
  EXPECT_TRUE(log.Contains(L"HelperFuncs::WriteToFile() : Could not open file", 300));
}

// ---- the connection handler -------------------------------------------------------------------

TEST_F(CConnectParamTest, TheHandlerStartsTheManagerWithTheOwnIdentifier) {
  InstallClientSettings(123456789);
  const auto param = CConnectParam::Create(owner, 1, false);
  param->SetSessionID(42);
  param->SetConnectionType(1);
  oxshared::CConnectionHandler handler(param);
  EXPECT_EQ(handler.GetSessionID(), 42);
  EXPECT_EQ(handler.GetConnectParam(), param);
  // The own identifier is built here from the session ID of the record and the ClientIdOfSession
  // setting, so both must be in place before the start. The result is the pair 42 and 123456789.
  handler.StartParticipantManager();
  EXPECT_EQ(handler.GetMyParticipantIdentifier(), oxhelper::ParticipantIdentifier(42, 123456789));
  const auto sent = owner->channel->SentOf(17, 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetParamInt(252).second, 42);
  // A second start sends nothing more.
  handler.StartParticipantManager();
  EXPECT_EQ(owner->channel->SentOf(17, 2).size(), 1u);
  EXPECT_FALSE(handler.GetParticipantManager()->IsMeetingOptionsPresetA());
}

// Missing client settings and an id of 0 are treated alike: the problem is logged at level 300 and
// the start goes on with client number 0 next to session 42. The pass without settings has to run
// first, because the second one installs them.
TEST_F(CConnectParamTest, WithoutOwnIdTheIdentifierHasClientNumberZero) {
  for (bool withSettings : {false, true}) {
    if (withSettings) InstallClientSettings(0);
    const auto param = CConnectParam::Create(owner, 1, false);
    param->SetSessionID(42);
    oxshared::CConnectionHandler handler(param);
    LogCapture log;
    handler.StartParticipantManager();
    EXPECT_TRUE(log.Contains(L"CConnectionHandler::StartParticipantManager: own Wendrake ID not available", 300));
    EXPECT_EQ(handler.GetMyParticipantIdentifier(), oxhelper::ParticipantIdentifier(42, 0));
  }
}

TEST_F(CConnectParamTest, ADirectSessionUsesTheLocalAddressAndAMeetingItsPreset) {
  oxhelper::SetInterfaceEnumerator([] {
    return std::optional<std::vector<oxhelper::InterfaceEntry>>(
        {{"en0", boost::asio::ip::make_address("192.168.1.2")}});
  });
  // An id is available here on purpose: a direct session has to pass over it and use the address
  // of the local interface.
  InstallClientSettings(123456789);
  const auto param = CConnectParam::Create(owner, 1, false);
  param->SetSessionID(42);
  param->SetDirectConnection(true);
  param->SetConnectionType(9);
  // Bit 4 of the option flags, the value 16, selects preset B for this meeting (type 9) and leaves
  // preset A off.
  param->SetOptionFlags(1u << 4);
  oxshared::CConnectionHandler handler(param);
  handler.StartParticipantManager();
  EXPECT_EQ(handler.GetMyParticipantIdentifier(),
            oxhelper::ParticipantIdentifier(42, static_cast<std::int32_t>(0xC0A80102u)));
  EXPECT_FALSE(handler.GetParticipantManager()->IsMeetingOptionsPresetA());
  EXPECT_TRUE(handler.GetParticipantManager()->IsMeetingOptionsPresetB());
}

// A handler accepts a null record and answers with zero, null or the default identifier. The final
// start has no expectation after it; it just has to return without touching the missing record.
TEST_F(CConnectParamTest, AHandlerWithoutParametersAnswersEmpty) {
  oxshared::CConnectionHandler handler(nullptr);
  EXPECT_EQ(handler.GetSessionID(), 0);
  EXPECT_EQ(handler.GetParticipantManager(), nullptr);
  EXPECT_EQ(handler.GetMyParticipantIdentifier(), oxhelper::ParticipantIdentifier());
  EXPECT_EQ(handler.GetConnectParam(), nullptr);
  handler.StartParticipantManager();
}

}  // namespace

}  // namespace oxtest::c_connect_param_test

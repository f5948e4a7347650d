/*
 * Checks both directions of the info command: a handler that reads a partner's numbered
 * parameters, and static fillers that write them. ReceivedInfo puts the partner's identity into
 * the connection parameters and keeps the other values in the handler, where the getters read
 * them; the CheckFlag methods also weigh in the meeting modes and the connection type. The fillers
 * need no handler and take their input from the settings, a small value struct and the
 * process-wide edition. Several ids, such as 58 and 85, appear on both sides, so a change to one
 * direction should be compared with the other.
 */
#include "app/sessions/InfoCommandHandlerBase.h"

#include "app/sessions/IWindowsSessionState.h"
#include "core/runtime/Edition.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "network/session/CConnectionHandler.h"
#include "participants/ICommonParticipantManager.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace oxtest::info_command_handler_base_test {

namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxshared::InfoCommandHandlerBase;
using oxtest::sessions::RecordingOwner;
using ::testing::ElementsAre;

namespace Keys = oxclientbase::ClientSettingsKeys;

std::shared_ptr<oxhelper::PropertyHandler> MakeOwner() {
  auto owner = std::make_shared<oxhelper::PropertyHandler>(
      std::make_shared<oxhelper::SettingsDomainPersistent>(oxhelper::PropertyFlags{}));
  // The handler writes this property, so it has to exist beforehand. It starts at 0 so that a
  // change to 1 can be seen.
  owner->AddProperty(L"54", std::int32_t{0}, oxhelper::PropertyFlags(0, oxhelper::PropertyTypeCode::kInt));
  return owner;
}

class InfoCommandHandlerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetSessionID(7);
    // Type 1 turns no check on by itself. With type 9, CheckFlag30 would be true before any
    // command arrived.
    param->SetConnectionType(1);
    handler = std::make_unique<InfoCommandHandlerBase>(param);
    // The owner must be set before the first command, since ReceivedInfo takes nothing without
    // one.
    handler->SetOwner(handlerOwner);
  }

  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxhelper::PropertyHandler> handlerOwner = MakeOwner();
  std::unique_ptr<InfoCommandHandlerBase> handler;
};

// The common start of the commands that these tests read or fill; each test adds only the
// parameters it is about.
oxhelper::BCommand Info() {
  oxhelper::BCommand command(7);
  command.SetCommandClass(4);
  return command;
}

TEST_F(InfoCommandHandlerBaseTest, StartsWithTheValuesOfAPartnerThatSentNothing) {
  EXPECT_EQ(handler->GetOSVersion(), 255);
  EXPECT_TRUE(handler->GetFlag85());
  // These two answers fit no single received number: 0 gives false and false, 1 gives true and
  // true, 2 gives true and false. Having received no 58 is therefore a state of its own.
  EXPECT_FALSE(handler->GetFlag58AboveZero());
  EXPECT_TRUE(handler->GetFlag58EqualsOne());
  EXPECT_EQ(handler->GetValue61(), -1);
  EXPECT_EQ(handler->GetValue62(), -1);
  EXPECT_FALSE(handler->CheckFlag29());
  EXPECT_FALSE(handler->CheckFlag30());
}

TEST_F(InfoCommandHandlerBaseTest, TakesNothingWithoutOwnerOrParameters) {
  oxhelper::BCommand command = Info();
  command.AddParamInt(0, 123);
  command.AddParamInt(19, 4);
  // One handler lacks the owner and the other the parameters, so each precondition is tested
  // alone. In both cases the OS value 4 must be ignored and the starting 255 kept.
  InfoCommandHandlerBase withoutOwner(param);
  withoutOwner.ReceivedInfo(command);
  InfoCommandHandlerBase withoutParameters(nullptr);
  withoutParameters.SetOwner(handlerOwner);
  withoutParameters.ReceivedInfo(command);
  EXPECT_EQ(param->GetPartnerClientID(), 0u);
  EXPECT_EQ(withoutOwner.GetOSVersion(), 255);
  EXPECT_EQ(withoutParameters.GetOSVersion(), 255);
}

TEST_F(InfoCommandHandlerBaseTest, TakesTheIdentityIntoTheConnectionParameters) {
  oxhelper::BCommand command = Info();
  command.AddParamInt(0, 123456789);
  command.AddParamInt(45, 55);
  command.AddParamBool(46, true);
  command.AddParamString(5, L"Ann");
  handler->ReceivedInfo(command);
  EXPECT_EQ(param->GetPartnerClientID(), 123456789u);
  EXPECT_EQ(param->GetPartnerServerID(), 55);
  EXPECT_TRUE(param->IsPartnerMultiUser());
  EXPECT_EQ(param->GetPartnerName(), L"Ann");
  // Parameter 5 alone names the partner without touching property 54; the next command, which
  // carries 28, sets it to 1.
  EXPECT_EQ(handlerOwner->GetInt(L"54"), 0);

  // This goes to the same handler, so the name from parameter 28 has to replace the Ann stored by
  // the first command.
  oxhelper::BCommand browser = Info();
  browser.AddParamInt(0, 777);
  browser.AddParamString(28, L"Browser");
  handler->ReceivedInfo(browser);
  EXPECT_EQ(handlerOwner->GetInt(L"54"), 1);
  EXPECT_EQ(param->GetPartnerName(), L"Browser");
  // 28 alone names the partner but is no text pair: 26 or 27 must come with it.
  EXPECT_EQ(handler->GetText28(), L"");
}

TEST_F(InfoCommandHandlerBaseTest, ReadsEachParameterGroupByItsRule) {
  struct Case {
    const char* name;
    std::function<void(oxhelper::BCommand&)> fill;
    std::function<void(const InfoCommandHandlerBase&)> check;
  };
  const std::vector<Case> cases = {
      {"61 without 62 resets both", [](auto& c) { c.AddParamInt(61, 5); },
       [](const auto& h) {
         // A fresh handler already holds -1 in both, so this row shows that a lone 61 is not
         // stored. The fall back from earlier values is checked in the test on parameters that a
         // command leaves out.
         EXPECT_EQ(h.GetValue61(), -1);
         EXPECT_EQ(h.GetValue62(), -1);
       }},
      {"61 with 62",
       [](auto& c) {
         c.AddParamInt(61, 5);
         c.AddParamInt(62, 6);
       },
       [](const auto& h) {
         EXPECT_EQ(h.GetValue61(), 5);
         EXPECT_EQ(h.GetValue62(), 6);
       }},
      {"58 = 2", [](auto& c) { c.AddParamInt(58, 2); },
       [](const auto& h) {
         EXPECT_TRUE(h.GetFlag58AboveZero());
         EXPECT_FALSE(h.GetFlag58EqualsOne());
       }},
      {"58 = 0", [](auto& c) { c.AddParamInt(58, 0); },
       [](const auto& h) {
         EXPECT_FALSE(h.GetFlag58AboveZero());
         EXPECT_FALSE(h.GetFlag58EqualsOne());
       }},
      {"58 = 1", [](auto& c) { c.AddParamInt(58, 1); },
       [](const auto& h) {
         EXPECT_TRUE(h.GetFlag58AboveZero());
         EXPECT_TRUE(h.GetFlag58EqualsOne());
       }},
      {"26 takes the pair, the missing one empty",
       [](auto& c) {
         // Either 26 or 27 is enough to have both texts taken. Here 28 arrives as x, and 27, which
         // was not sent, reads as empty.
         c.AddParamInt(26, 1);
         c.AddParamString(28, L"x");
       },
       [](const auto& h) {
         EXPECT_EQ(h.GetText28(), L"x");
         EXPECT_EQ(h.GetText27(), L"");
       }},
      {"27 takes the pair", [](auto& c) { c.AddParamString(27, L"y"); },
       [](const auto& h) { EXPECT_EQ(h.GetText27(), L"y"); }},
      {"OS, version, 72",
       [](auto& c) {
         c.AddParamInt(19, 4);
         c.AddParamString(13, L"15.1");
         c.AddParamString(72, L"u");
       },
       [](const auto& h) {
         EXPECT_EQ(h.GetOSVersion(), 4);
         EXPECT_EQ(h.GetVersionText(), L"15.1");
         EXPECT_EQ(h.GetText72(), L"u");
       }},
      {"flags",
       [](auto& c) {
         for (std::uint8_t id : {83, 84, 89}) c.AddParamBool(id, true);
         // Flag 85 starts as true, so only a false can show that the parameter was read.
         c.AddParamBool(85, false);
       },
       [](const auto& h) {
         EXPECT_TRUE(h.GetFlag83());
         EXPECT_TRUE(h.GetFlag84());
         EXPECT_TRUE(h.GetFlag89());
         EXPECT_FALSE(h.GetFlag85());
       }},
      {"states and size",
       [](auto& c) {
         // The two states get different values so that a mix-up would show: 41 feeds the logon
         // state, where 1 reads as Entered, and 42 feeds the lock state, where 2 reads as Left.
         c.AddParamInt(41, 1);
         c.AddParamInt(42, 2);
         c.AddParamUInt(75, 640);
         c.AddParamUInt(76, 480);
       },
       [](const auto& h) {
         EXPECT_EQ(h.GetLogonState(), oxshared::windowssessionevent::Entered);
         EXPECT_EQ(h.GetLockState(), oxshared::windowssessionevent::Left);
         EXPECT_EQ(h.GetWidth(), 640u);
         EXPECT_EQ(h.GetHeight(), 480u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler for each row, because values from an earlier command stay in the handler and
    // would leak into the next row.
    InfoCommandHandlerBase fresh(param);
    fresh.SetOwner(handlerOwner);
    oxhelper::BCommand command = Info();
    c.fill(command);
    fresh.ReceivedInfo(command);
    c.check(fresh);
  }
}

TEST_F(InfoCommandHandlerBaseTest, KeepsEarlierValuesOfParametersThatACommandLeavesOut) {
  oxhelper::BCommand first = Info();
  first.AddParamInt(19, 4);
  first.AddParamBool(29, true);
  first.AddParamInt(61, 1);
  first.AddParamInt(62, 2);
  handler->ReceivedInfo(first);
  // An info command with no parameters: it must leave 19 and 29 alone, yet it still resets the
  // pair 61 and 62 from 1 and 2 to -1.
  handler->ReceivedInfo(Info());
  EXPECT_EQ(handler->GetOSVersion(), 4);
  EXPECT_TRUE(handler->CheckFlag29());
  // The pair is taken only together: a command without it resets it.
  EXPECT_EQ(handler->GetValue61(), -1);
}

// Each check is an OR of its own flag with other sources. Mode A turns on all four, mode B all but
// CheckFlag31, and connection type 9 only CheckFlag30, while a received flag affects just the
// check with its number.
TEST_F(InfoCommandHandlerBaseTest, CombinesTheFlagsWithTheMeetingModesAndTheConnectionType) {
  struct Case {
    const char* name;
    std::optional<std::pair<bool, bool>> preset;  // mode A, mode B
    std::int32_t connectionType;
    // 0 means that no command is sent, so the result of such a row comes from the modes and the
    // connection type alone.
    std::uint8_t flag;
    // CheckFlag29, 30, 31, 47
    std::array<bool, 4> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, 1, 0, {false, false, false, false}},
      {"mode A", std::pair{true, false}, 1, 0, {true, true, true, true}},
      {"mode B", std::pair{false, true}, 1, 0, {true, true, false, true}},
      {"type 9", std::nullopt, 9, 0, {false, true, false, false}},
      {"flag 29", std::nullopt, 1, 29, {true, false, false, false}},
      {"flag 30", std::nullopt, 1, 30, {false, true, false, false}},
      {"flag 31", std::nullopt, 1, 31, {false, false, true, false}},
      {"flag 47", std::nullopt, 1, 47, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs parameters of its own, since the preset and the connection type are stored
    // there and not in the handler.
    auto own = oxshared::CConnectParam::Create(owner, 1, false);
    own->SetConnectionType(c.connectionType);
    // A meeting's parameters preset the meeting options themselves.
    own->GetParticipantManager()->SetMeetingOptionsPreset(c.preset && c.preset->first, c.preset && c.preset->second);
    InfoCommandHandlerBase checks(own);
    checks.SetOwner(handlerOwner);
    if (c.flag != 0) {
      oxhelper::BCommand command = Info();
      command.AddParamBool(c.flag, true);
      checks.ReceivedInfo(command);
    }
    EXPECT_EQ(
        (std::array<bool, 4>{checks.CheckFlag29(), checks.CheckFlag30(), checks.CheckFlag31(), checks.CheckFlag47()}),
        c.expected);
  }
  // CheckFlag30 depends on both the connection type and the meeting modes, so it has to cope with
  // having no parameters to ask.
  InfoCommandHandlerBase withoutManager(nullptr);
  EXPECT_FALSE(withoutManager.CheckFlag30());
}

TEST_F(InfoCommandHandlerBaseTest, RecordsTheWindowsSessionChangeCodes) {
  using namespace oxshared::windowssessionevent;
  // Codes 5 and 6 change only the logon state, 7 and 8 only the lock state, and 9 changes neither.
  // The untouched state must stay Unknown.
  const std::vector<std::tuple<std::int32_t, WindowsSessionEventValues, WindowsSessionEventValues>> cases = {
      {5, Entered, Unknown}, {6, Left, Unknown}, {7, Unknown, Entered}, {8, Unknown, Left}, {9, Unknown, Unknown}};
  for (const auto& [code, logon, lock] : cases) {
    SCOPED_TRACE(code);
    InfoCommandHandlerBase fresh(param);
    // No owner is set here: unlike ReceivedInfo, recording an event does not need one.
    fresh.SetStateFromEvent(code);
    EXPECT_EQ(fresh.GetLogonState(), logon);
    EXPECT_EQ(fresh.GetLockState(), lock);
  }
}

TEST_F(InfoCommandHandlerBaseTest, NamesThePartnerThroughTheParticipantManagerOrAsUnknown) {
  sessions::SessionWorld world;
  world.SynchroniseParticipants(1000, 123456789, L"Anna");
  const oxshared::CConnectionHandler session(world.param);
  // The name is found with just the session as well as with the partner's full identifier.
  EXPECT_EQ(InfoCommandHandlerBase::GetRemotePartnerName(&session, 0), L"Anna");
  EXPECT_EQ(InfoCommandHandlerBase::GetRemotePartnerName(&session, ParticipantIdentifier(7, 123456789), 40), L"Anna");
  // Loaded by its key instead of being written out, so the test does not depend on the language of
  // the string table.
  const std::wstring unknown = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
  EXPECT_EQ(InfoCommandHandlerBase::GetRemotePartnerName(nullptr, 0), unknown);
  // The session object exists but has no parameters, so there is no participant manager to ask.
  // The result must be the same as for a null session.
  const oxshared::CConnectionHandler withoutParameters(nullptr);
  EXPECT_EQ(InfoCommandHandlerBase::GetRemotePartnerName(&withoutParameters, ParticipantIdentifier(7, 1), 40), unknown);
}

std::set<int> Ids(const oxhelper::BCommand& command) {
  std::set<int> ids;
  for (const auto& [id, param] : command.GetParams()) {
    // Parameter 254 is left out, so the expected sets need not mention it whether or not a command
    // carries it.
    if (id != 254) ids.insert(id);
  }
  return ids;
}

class InfoFillerTest : public ::testing::Test {
 protected:
  // The edition is shared by the whole process. Without this reset, a test that changes it would
  // alter what the fillers write in later tests.
  void TearDown() override { oxhelper::SetEdition(oxhelper::kApplicationEdition); }

  oxshared::UserSettings settings;
};

TEST_F(InfoFillerTest, WritesTheCapabilitiesOfAConnection) {
  settings.SetProperty(Keys::AutoLockOnSessionEnd, true, true, oxhelper::ChangedByLogic);
  oxshared::InfoCapabilityValues values;
  // Three different numbers show where each one lands, which is not in numeric order: first goes
  // to 66, second to 60 and third to 69.
  values.first = 11;
  values.second = 22;
  values.third = 33;
  values.flagA = true;
  values.flagB = true;
  values.flagF = true;
  values.flagE = true;
  values.width = 640;
  values.height = 480;
  values.displayCount = 2;
  values.supported = {1, 2};
  oxhelper::BCommand command = Info();
  InfoCommandHandlerBase::FillInfoCapabilities(command, values, false, settings);

  for (std::uint8_t id : {15, 20, 29, 30, 7, 8, 65, 70}) EXPECT_TRUE(command.GetParamBool(id).second) << int(id);
  for (std::uint8_t id : {31, 47, 73, 85, 87, 88, 89, 18, 16, 17, 40, 57, 44, 68, 14, 36, 37, 23, 21, 50, 64}) {
    // Both halves of the pair are compared, which is stricter than looking at the false value
    // alone. For 85 this matters to the receiver, which assumes true until it is told otherwise.
    EXPECT_EQ(command.GetParamBool(id), (std::pair<std::uint32_t, bool>{1, false})) << int(id);
  }
  // A handler that receives this 0 answers false to both checks on 58, whereas one that receives
  // no 58 answers true to GetFlag58EqualsOne.
  EXPECT_EQ(command.GetParamInt(58).second, 0);
  EXPECT_EQ(command.GetParamInt(71).second, -1);
  EXPECT_EQ(command.GetParamInt(25).second, 1);
  EXPECT_EQ(command.GetParamInt(66).second, 11);
  EXPECT_EQ(command.GetParamInt(60).second, 22);
  EXPECT_EQ(command.GetParamInt(69).second, 33);
  EXPECT_EQ(command.GetParamUInt(75).second, 640u);
  EXPECT_EQ(command.GetParamUInt(76).second, 480u);
  EXPECT_EQ(command.GetParamUInt(79).second, 2u);
  EXPECT_THAT(command.GetParamVectorOfInt(82).second, ElementsAre(1, 2));

  oxhelper::BCommand meeting = Info();
  // Besides the meeting argument, only the height and the display count change; the width stays
  // 640 and the supported list stays filled.
  values.height = 0;
  values.displayCount = 0;
  InfoCommandHandlerBase::FillInfoCapabilities(meeting, values, true, settings);
  // The exact set also proves what is absent: 75 and 76 are both missing although the width is not
  // zero, 79 is missing, and so is 82 in spite of the filled list. Adding a parameter to the
  // meeting form means extending this set.
  EXPECT_EQ(Ids(meeting), (std::set<int>{15, 20, 29, 30, 31, 47, 58, 71, 73, 85, 87, 89, 25, 60, 66, 69, 70, 88}));
}

TEST_F(InfoFillerTest, FollowsTheEditionForParameters30And85) {
  const std::vector<std::tuple<std::uint32_t, bool, bool>> cases = {
      {21, true, false}, {23, false, false}, {1, true, true}};
  for (const auto& [edition, param30, param85] : cases) {
    SCOPED_TRACE(edition);
    oxhelper::SetEdition(edition);
    oxhelper::BCommand command = Info();
    // The value struct is left at its defaults and the settings are untouched, so the differences
    // between the rows come from the edition alone.
    InfoCommandHandlerBase::FillInfoCapabilities(command, {}, false, settings);
    EXPECT_EQ(command.GetParamBool(30).second, param30);
    EXPECT_EQ(command.GetParamBool(85).second, param85);
  }
}

// Gives fixed answers that differ, so that the test can tell which method feeds which parameter:
// the 3 ends up in 41 and the 1 in 42.
class RecordingSessionState : public oxshared::IWindowsSessionState {
 public:
  std::int32_t GetWindowsSessionId() override { return 3; }
  std::int32_t getWindowsSessionLocked() override { return 1; }
};

TEST_F(InfoFillerTest, WritesTheIdentityFromTheSettings) {
  settings.SetProperty(Keys::ClientIdOfSession, std::int32_t{123456789}, true, oxhelper::ChangedByLogic);
  settings.SetProperty(Keys::ClientIDOfServer, std::int32_t{5}, true, oxhelper::ChangedByLogic);
  settings.SetProperty(Keys::MultiUserSupportActivated, true, true, oxhelper::ChangedByLogic);
  settings.SetProperty(oxshared::UserSettingsKeys::Username, std::wstring(L"Dana"), true, oxhelper::ChangedByLogic);
  // Two entries, because only the first one is to be sent: parameter 72 must read 15.2.
  settings.SetProperty(Keys::UpdateVersion, std::vector<std::wstring>{L"15.2", L"x"}, true, oxhelper::ChangedByLogic);
  // Read back from the settings, so the check on parameter 13 keeps holding when the version
  // changes.
  const std::wstring version = settings.GetString(oxhelper::GlobalSettingsKeys::Version);

  oxhelper::BCommand command = Info();
  InfoCommandHandlerBase::FillInfoIdentity(command, {L"first", L"second", true}, false, settings, nullptr);
  EXPECT_EQ(command.GetParamInt(0).second, 123456789);
  EXPECT_EQ(command.GetParamInt(45).second, 5);
  EXPECT_TRUE(command.GetParamBool(46).second);
  EXPECT_EQ(command.GetParamString(5).second, L"Dana");
  EXPECT_EQ(command.GetParamString(13).second, version);
  EXPECT_EQ(command.GetParamString(72).second, L"15.2");
  EXPECT_EQ(command.GetParamInt(19).second, 0x932);
  // The two texts are written in crossed order: the second member goes to 38 and the first to 39.
  EXPECT_EQ(command.GetParamString(38).second, L"second");
  EXPECT_EQ(command.GetParamString(39).second, L"first");
  EXPECT_TRUE(command.GetParamBool(34).second);
  // Without a session state object both parameters are still written, with the value 0.
  EXPECT_EQ(command.GetParamInt(41), (std::pair<std::uint32_t, std::int32_t>{4, 0}));
  EXPECT_EQ(command.GetParamInt(42), (std::pair<std::uint32_t, std::int32_t>{4, 0}));
  // This 3 cannot come from RecordingSessionState, since the command was filled with a null state.
  EXPECT_EQ(command.GetParamInt(74).second, 3);

  RecordingSessionState state;
  oxhelper::BCommand withState = Info();
  InfoCommandHandlerBase::FillInfoIdentity(withState, {}, false, settings, &state);
  EXPECT_EQ(withState.GetParamInt(41).second, 3);
  EXPECT_EQ(withState.GetParamInt(42).second, 1);
  oxhelper::BCommand meeting = Info();
  InfoCommandHandlerBase::FillInfoIdentity(meeting, {}, true, settings, &state);
  // The same state object is passed as before, so the missing 42 is due to the meeting argument.
  EXPECT_FALSE(meeting.HasParam(42));
}

TEST_F(InfoFillerTest, NamesTheUserByTheMeetingNameInMeetingEditions) {
  settings.SetProperty(oxshared::UserSettingsKeys::Username, std::wstring(L"Dana"), true, oxhelper::ChangedByLogic);
  settings.SetProperty(oxshared::UserSettingsKeys::Meeting_UserName, std::wstring(L"Host"), true,
                       oxhelper::ChangedByLogic);
  // Both names are set and the meeting argument stays false, so it is the edition that selects
  // Host. Under the application's own edition, the identity test above gets Dana from the same
  // Username setting.
  oxhelper::SetEdition(10);
  oxhelper::BCommand command = Info();
  InfoCommandHandlerBase::FillInfoIdentity(command, {}, false, settings, nullptr);
  EXPECT_EQ(command.GetParamString(5).second, L"Host");
}

}  // namespace

}  // namespace oxtest::info_command_handler_base_test

/*
 * Feeds a participant manager with commands as peers send them and with calls of its own setters,
 * then compares answers, hooks, log lines and tables. A command passes the synchronisation gate
 * and the limits, then the validation, and only then changes a table and calls a hook;
 * TestParticipantManager records the last stages. In most calls 2 means accepted, 1 refused and 3
 * not possible in the current synchronisation state. Tests clear the records between steps so that
 * an expectation covers one step only. The tables are shared state and are read under the
 * manager's mutex.
 */
#include "participants/CParticipantManagerBase.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "participants/ParticipantRole.h"
#include "participants/StreamFeatures.h"
#include "participants/TestParticipantManager.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::c_participant_manager_base_test {

namespace {

using oxclientbase::CParticipantManagerBase;
using oxclientbase::MeetingAccessControl;
using oxclientbase::RCAccessControl;
using oxclientbase::RegisteredStream;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxhelper::ParticipantIdentifierSet;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three identifiers ascend, and the expectations on visible participants list them in this
// order.
const ParticipantIdentifier kMe(42, 1000);
const ParticipantIdentifier kP(42, 2000);
const ParticipantIdentifier kQ(42, 3000);

// A participant-manager command as a peer sends it: state 3, error 0.
BCommand PM(std::uint8_t code) {
  BCommand command = oxhelper::CreateMeetingBCommand(11);
  command.AddParamByte(100, code);
  command.AddParamInt(101, 3);
  command.AddParamInt(4, 0);
  return command;
}

// Name and visibility are always part of the command, so a later change without them resets both.
// Tests add the optional parameters themselves: 125 show-my-desktop status, 126 stream features,
// 127 compatibility flags, 128 account and 129 picture.
BCommand ChangeParticipant(const ParticipantIdentifier& p, std::int32_t roles, const std::wstring& name = L"",
                           bool visible = false) {
  BCommand command = PM(252);
  oxhelper::SetParamParticipantIdentifier(command, 120, p);
  command.AddParamInt(121, roles);
  command.AddParamBool(123, visible);
  command.AddParamString(124, name);
  return command;
}

BCommand StreamRights(const ParticipantIdentifier& p, std::int32_t type, std::int32_t bits) {
  BCommand command = PM(254);
  oxhelper::SetParamParticipantIdentifier(command, 113, p);
  command.AddParamInt(110, type);
  command.AddParamInt(111, bits);
  return command;
}

BCommand GeneralRight(const ParticipantIdentifier& p, std::int32_t type, bool value) {
  BCommand command = PM(247);
  oxhelper::SetParamParticipantIdentifier(command, 150, p);
  command.AddParamInt(151, type);
  command.AddParamBool(152, value);
  return command;
}

// Builds both scope commands: 249 has an additional key, fixed to 1 here, and uses parameters from
// 140 on; 250 has none and uses those from 130 on. An empty set is left out altogether.
BCommand Scope(std::uint8_t code, const ParticipantIdentifier& p, std::int32_t type, std::int32_t kind,
               const ParticipantIdentifierSet& set) {
  const bool keyed = code == 249;
  BCommand command = PM(code);
  oxhelper::SetParamParticipantIdentifier(command, keyed ? 140 : 130, p);
  command.AddParamInt(keyed ? 141 : 132, type);
  if (keyed) command.AddParamInt(142, 1);
  command.AddParamInt(keyed ? 143 : 133, kind);
  if (!set.empty()) command.AddParamStringA(keyed ? 145 : 135, oxhelper::ParticipantIdentifierSetToBytes(set));
  return command;
}

BCommand AccessControl(const ParticipantIdentifier& p, std::uint8_t level) {
  BCommand command = PM(244);
  oxhelper::SetParamParticipantIdentifier(command, 170, p);
  MeetingAccessControl(level).WriteToBCommand(171, command);
  return command;
}

oxhelper::DataStream Stream(std::uint32_t id, std::uint32_t type, const ParticipantIdentifier& source,
                            std::uint64_t required = 0) {
  oxhelper::DataStream stream;
  stream.m_streamId = id;
  stream.m_streamType = type;
  stream.m_sourceParticipant = source;
  stream.m_features = required;
  return stream;
}

// Names the subscriber in parameter 1. A participant in parameter 2 takes precedence over it, as
// the stream test shows.
BCommand Subscription(std::uint32_t id, const ParticipantIdentifier& p, bool on) {
  BCommand command = oxhelper::CreateMeetingBCommand(3);
  command.AddParamUInt(3, id);
  oxhelper::SetParamParticipantIdentifier(command, 1, p);
  command.AddParamBool(100, on);
  return command;
}

std::wstring Id(const ParticipantIdentifier& p) { return p.ToString(); }

class CParticipantManagerBaseTest : public ::testing::Test {
 protected:
  CParticipantManagerBaseTest() {
    // Level 0 lies below the 100 to 400 of the lines expected here, so none of them is held back.
    oxhelper::SetLogLevel(0);
    manager.SetMyParticipantIdentifier(kMe);
  }
  // Checked after each test: a hook or validation called with the mutex held could block as soon
  // as it calls back into the manager.
  ~CParticipantManagerBaseTest() override { EXPECT_EQ(manager.CalloutsUnderLock(), 0); }

  // Takes the command by value, so a test can pass a temporary and can send the same command again
  // unchanged.
  std::int32_t Update(BCommand command) { return manager.UpdateManagerByCommand(command); }
  void Join(const ParticipantIdentifier& p, std::int32_t roles = oxhelper::Role_Spectator) {
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(Update(ChangeParticipant(p, roles)), 2);
  }
  template <class F>
  auto WithTables(F f) {
    std::lock_guard lock(manager.m_mutex);
    return f(manager.GetTablesLocked());
  }

  TestParticipantManager manager;
};

TEST_F(CParticipantManagerBaseTest, NewParticipantIsAddedAndLaterChanged) {
  LogCapture log;
  // Names are cut to 50 characters, in the record as well as in the log line.
  const std::wstring name70(70, L'n');
  BCommand add = ChangeParticipant(kP, 3, name70);
  add.AddParamInt(127, 68);
  // The features are 64-bit little-endian entries indexed by stream class. The 5 stands at byte 8,
  // the start of entry 1, which is why class 1 supports 5.
  const std::uint8_t features[16] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  add.AddParam(126, features, sizeof features);
  EXPECT_EQ(Update(add), 2);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase participant " + std::wstring(50, L'n') + L" (ID " + Id(kP) +
                               L") was added with the role 3",
                           100));
  // A new participant starts from role 0, so the role hook runs as well, between the added and the
  // changed hooks.
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Added " + Id(kP), L"Role " + Id(kP) + L" 0->3",
                                           L"Changed " + Id(kP) + L" " + Id(kP)));
  const oxhelper::CParticipant record = manager.GetParticipant(kP);
  EXPECT_EQ(record.GetName(), std::wstring(50, L'n'));
  // The command had no parameter 125, and 2 is the status used then.
  EXPECT_EQ(record.GetShowMyDesktopStatus(), 2);
  EXPECT_EQ(record.GetCompatibilityFlags(), 68);
  EXPECT_EQ(manager.GetSupportedStreamFeatures(kP, 1), 5u);
  EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(kP), 2);
  EXPECT_TRUE(WithTables([](const auto& t) { return t.history.count(kP) == 1; }));

  manager.ClearRecords();
  BCommand again = ChangeParticipant(kP, 1, L"Anna", true);
  // Compatibility flags are taken only when a participant is added; this 0 must not replace the
  // 68.
  again.AddParamInt(127, 0);
  again.AddParamInt(125, 1);
  again.AddParamInt(128, 77);
  again.AddParamStringA(129, "pic");
  EXPECT_EQ(Update(again), 2);
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Role " + Id(kP) + L" 3->1", L"Changed " + Id(kP) + L" " + Id(kP)));
  const oxhelper::CParticipant changed = manager.GetParticipant(kP);
  EXPECT_EQ(changed.GetName(), L"Anna");
  EXPECT_TRUE(changed.IsVisible());
  EXPECT_EQ(changed.GetAccountId(), 77);
  EXPECT_EQ(changed.GetAccountPictureURL(), "pic");
  EXPECT_EQ(changed.GetShowMyDesktopStatus(), 1);
  EXPECT_EQ(changed.GetCompatibilityFlags(), 68);  // features and compatibility stay
  EXPECT_EQ(manager.GetSupportedStreamFeatures(kP, 1), 5u);

  manager.ClearRecords();
  // The same command again is still accepted and reported as a change, but the role hook stays
  // quiet because the roles are equal.
  EXPECT_EQ(Update(again), 2);
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Changed " + Id(kP) + L" " + Id(kP)));
}

TEST_F(CParticipantManagerBaseTest, ChangeWithoutParticipantIsRefused) {
  LogCapture log;
  EXPECT_EQ(Update(ChangeParticipant(ParticipantIdentifier(), 2, L"nobody")), 1);
  // The refusal comes before the validation, so nothing was passed on to others.
  EXPECT_THAT(manager.Validated(), IsEmpty());
  EXPECT_EQ(manager.GetParticipantCount(), 0u);
  EXPECT_TRUE(log.Contains(L"ProcessChangeParticipant", 200));
}

TEST_F(CParticipantManagerBaseTest, RemovalKeepsHistoryOnly) {
  Join(kP);
  Join(kQ);
  BCommand visible = ChangeParticipant(kP, 2, L"P", true);
  visible.AddParamInt(128, 77);
  ASSERT_EQ(Update(visible), 2);
  ASSERT_EQ(Update(StreamRights(kP, 3, 3)), 2);
  ASSERT_EQ(Update(GeneralRight(kP, 5, true)), 2);
  ASSERT_EQ(Update(AccessControl(kP, 0)), 2);
  ASSERT_EQ(Update(Scope(250, kP, 4, 6, {})), 2);
  ASSERT_EQ(Update(Scope(249, kP, 4, 6, {})), 2);
  // kP is also a member of scopes that belong to kQ. Removal has to take it out of those sets too,
  // while the other member, kMe, must stay.
  ASSERT_EQ(Update(Scope(250, kQ, 4, 4, {kP, kMe})), 2);
  ASSERT_EQ(Update(Scope(249, kQ, 5, 4, {kP})), 2);
  ASSERT_EQ(Update(Scope(250, kQ, 5, 0, {kP})), 2);

  // In state 1 a removal is postponed with 3 and changes nothing; in state 2 it works once, and a
  // repeat finds nobody and answers 1.
  manager.m_synchronisationState = 1;
  EXPECT_EQ(manager.RemoveParticipant(kP), 3);
  manager.m_synchronisationState = 2;
  EXPECT_EQ(manager.RemoveParticipant(kP), 2);
  EXPECT_EQ(manager.RemoveParticipant(kP), 1);

  EXPECT_FALSE(manager.HasParticipant(kP));
  // This list holds account ids, so kP stays in it as 77 after leaving. kQ, which has no account,
  // does not appear.
  EXPECT_THAT(manager.GetParticipantHistory(), ElementsAre(77u));
  WithTables([](const CParticipantManagerBase::Tables& t) {
    EXPECT_EQ(t.history.count(kP), 1u);
    EXPECT_EQ(t.accessControls.count(kP), 0u);
    for (const auto& [key, bits] : t.streamRights) EXPECT_NE(key.first, kP);
    for (const auto& [key, value] : t.generalRights) EXPECT_NE(key.first, kP);
    for (const auto& [key, scope] : t.rightScopes) {
      EXPECT_NE(key.first, kP);
      EXPECT_EQ(scope.participants.count(kP), 0u);
    }
    for (const auto& [key, scope] : t.keyedRightScopes) {
      EXPECT_NE(std::get<0>(key), kP);
      EXPECT_EQ(scope.participants.count(kP), 0u);
    }
    EXPECT_EQ(t.rightScopes.at({kQ, 4}).participants, ParticipantIdentifierSet{kMe});
    return 0;
  });
}

TEST_F(CParticipantManagerBaseTest, SynchronisationStateGatesCommandsAndStreamQueries) {
  Join(kP);
  ASSERT_EQ(manager.AddRegStream(Stream(9, 1, kP)), 2);
  manager.m_synchronisationState = 0;
  // These eight codes need a synchronised manager and answer 3 in state 0, before they touch any
  // table.
  const std::vector<BCommand> gated = {PM(239), AccessControl(kP, 0), PM(245), GeneralRight(kP, 1, true),
                                       Scope(249, kP, 1, 6, {}), Scope(250, kP, 1, 6, {}),
                                       ChangeParticipant(kQ, 2), StreamRights(kP, 1, 1)};
  for (const BCommand& command : gated) {
    EXPECT_EQ(Update(command), 3) << static_cast<int>(command.GetParamByte(100).second);
  }
  manager.ClearRecords();
  // Options, default name and the codes 241 and 243 are accepted even in state 0. Of these only
  // the options call a hook.
  BCommand options = PM(237);
  options.AddParamUInt(205, 5);
  EXPECT_EQ(Update(options), 2);
  BCommand name = PM(238);
  name.AddParamString(200, L"Guest %1%");
  name.AddParamInt(201, 4);
  EXPECT_EQ(Update(name), 2);
  EXPECT_EQ(Update(PM(241)), 2);
  EXPECT_EQ(Update(PM(243)), 2);
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Options"));
  WithTables([](const CParticipantManagerBase::Tables& t) {
    EXPECT_EQ(t.meetingOptions, 5u);
    EXPECT_EQ(t.defaultParticipantName, L"Guest %1%");
    EXPECT_EQ(t.defaultNameCounter, 4);
    return 0;
  });
  EXPECT_EQ(manager.AddRegStream(Stream(10, 1, kP)), 3);
  EXPECT_EQ(manager.ModifySubscriber(Subscription(9, kQ, true)), 3);
  EXPECT_FALSE(manager.SetPresenter(kP, true));

  // State 1 lies between: adding streams, subscribing and commands work already, while stream
  // queries and removals still answer 3.
  manager.m_synchronisationState = 1;
  RegisteredStream stream;
  ParticipantIdentifierSet subscribers;
  EXPECT_EQ(manager.GetRegStream(9, stream), 3);
  EXPECT_EQ(manager.GetSubscribers(9, subscribers), 3);
  EXPECT_EQ(manager.RemoveRegStream(9), 3);
  EXPECT_EQ(manager.RemoveParticipant(kP), 3);
  EXPECT_EQ(manager.AddRegStream(Stream(10, 1, kP)), 2);
  EXPECT_EQ(manager.ModifySubscriber(Subscription(10, kQ, true)), 2);
  EXPECT_EQ(Update(StreamRights(kP, 1, 1)), 2);

  LogCapture log;
  EXPECT_EQ(Update(PM(240)), 1);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::UpdateManagerByCommand unknown command received", 300));
  // A command without its code is refused just as an unknown code is.
  BCommand noCode = PM(252);
  noCode.RemoveParam(100);
  EXPECT_EQ(Update(noCode), 1);
}

// A refused validation used to answer 2, so that setters reported success for
// changes that nobody applied.
TEST_F(CParticipantManagerBaseTest, RefusedValidationAnswersOneAndChangesNothing) {
  Join(kP);
  Join(kQ, oxhelper::Role_Presenter);
  manager.validation = 0;
  manager.ClearRecords();
  BCommand options = PM(237);
  options.AddParamUInt(205, 5);
  BCommand name = PM(238);
  name.AddParamInt(201, 9);
  BCommand setting = PM(245);
  setting.AddParamInt(160, 4);
  setting.AddParamBool(161, true);
  const std::vector<BCommand> commands = {options, name, PM(239), AccessControl(kP, 0), setting,
                                          GeneralRight(kP, 1, true), Scope(249, kP, 1, 6, {}),
                                          Scope(250, kP, 1, 6, {}), ChangeParticipant(kP, 4), StreamRights(kP, 1, 1)};
  for (const BCommand& command : commands) {
    EXPECT_EQ(Update(command), 1) << static_cast<int>(command.GetParamByte(100).second);
  }
  // All ten commands reached the validation once, so their answer 1 comes from the refusal there
  // and not from an earlier check.
  EXPECT_EQ(manager.Validated().size(), commands.size());
  EXPECT_THAT(manager.Hooks(), IsEmpty());
  WithTables([](const CParticipantManagerBase::Tables& t) {
    // 127 is the initial value, with the seven lowest bits set; the refused 5 left no trace.
    EXPECT_EQ(t.meetingOptions, 127u);
    EXPECT_EQ(t.defaultNameCounter, 0);
    EXPECT_TRUE(t.accessControls.empty());
    EXPECT_TRUE(t.generalRights.empty());
    EXPECT_TRUE(t.rightScopes.empty());
    EXPECT_TRUE(t.keyedRightScopes.empty());
    EXPECT_TRUE(t.streamRights.empty());
    EXPECT_TRUE(t.meetingSettings.none());
    return 0;
  });
  EXPECT_EQ(manager.GetParticipantType(kP), 2);

  // The setters answer false.
  EXPECT_FALSE(manager.SetPresenter(kP, true));
  // SetOrganizer answers with a number and not a bool: 0 when refused, 4 when it worked.
  EXPECT_EQ(manager.SetOrganizer(kP, true), 0);
  EXPECT_FALSE(manager.SetParticipantName(kP, L"Other"));
  EXPECT_FALSE(manager.SetParticipantAccountId(kP, 5));
  EXPECT_FALSE(manager.SetAccountPictureURL(kP, "url"));
  EXPECT_FALSE(manager.AllowToAudioRight2(kP, true));
  EXPECT_FALSE(manager.AllowToAudioRight2(kP, false));
  EXPECT_FALSE(manager.AllowToVideoScope(kP, true));
  EXPECT_FALSE(manager.AllowToChatScope(kP, true));
  EXPECT_EQ(manager.SetDefaultParticipantName(L"Guest", 1), 1);

  // Code 236 answers 2 only when the list took the change.
  EXPECT_EQ(Update(oxclientbase::PendingParticipantsList::BuildCommand(1, kP, L"P", 0, "")), 1);
  // The same entry is sent twice with the validation open: the first changes the list and gets 2,
  // the repeat changes nothing and gets 1.
  manager.validation = 1;
  EXPECT_EQ(Update(oxclientbase::PendingParticipantsList::BuildCommand(1, kP, L"P", 0, "")), 2);
  EXPECT_EQ(Update(oxclientbase::PendingParticipantsList::BuildCommand(1, kP, L"P", 0, "")), 1);
}

TEST_F(CParticipantManagerBaseTest, SettersApplyThroughTheValidation) {
  Join(kP);
  manager.ClearRecords();
  EXPECT_TRUE(manager.SetParticipantName(kP, L"Paula"));
  EXPECT_TRUE(manager.SetParticipantName(kP, L"Paula"));  // unchanged: nothing sent
  // An absent account is a valid value and is stored as 0.
  EXPECT_TRUE(manager.SetParticipantAccountId(kP, std::nullopt));
  EXPECT_TRUE(manager.SetAccountPictureURL(kP, "url"));
  // Three for four calls: the repeated name was answered with true without a command.
  ASSERT_EQ(manager.Validated().size(), 3u);
  const BCommand first = manager.Validated()[0];
  EXPECT_EQ(first.GetParamByte(100).second, 252);
  // A command made by a setter carries 1 in parameter 101, where the peers' commands built above
  // carry 3.
  EXPECT_EQ(first.GetParamInt(101).second, 1);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(first, 120), kP);
  EXPECT_EQ(manager.GetParticipant(kP).GetAccountId(), 0);
  std::string url;
  ASSERT_TRUE(manager.GetAccountPictureURL(kP, url));
  EXPECT_EQ(url, "url");

  // Unknown participants give neutral answers and change nothing.
  std::wstring name;
  std::optional<std::int32_t> account;
  EXPECT_FALSE(manager.GetParticipantName(kQ, name));
  EXPECT_FALSE(manager.GetParticipantAccountId(kQ, account));
  EXPECT_FALSE(manager.SetParticipantName(kQ, L"Ghost"));
  EXPECT_FALSE(manager.SetParticipantAccountId(kQ, 1));
  EXPECT_FALSE(manager.HasParticipant(kQ));
  EXPECT_EQ(manager.GetParticipantType(kQ), 0);
  // 1 means not visible and 2 visible, so an unknown participant counts as not visible.
  EXPECT_EQ(manager.IsParticipantVisible(kQ), 1);
  EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(kQ), 2);
  EXPECT_FALSE(manager.IsFullyCompatible(kQ));
  EXPECT_FALSE(manager.GetParticipant(kQ).HasValidIdentifier());

  // Roles: the visibility follows presenter and organizer.
  EXPECT_TRUE(manager.SetPresenter(kP, true));
  EXPECT_TRUE(manager.IsPresenter(kP));
  EXPECT_EQ(manager.IsParticipantVisible(kP), 2);
  EXPECT_EQ(manager.SetOrganizer(kP, true), 4);
  EXPECT_TRUE(manager.SetPresenter(kP, false));
  // Roles are bits: 6 is 4 for organizer plus 2 for spectator. That is why kP appears in both sets
  // below.
  EXPECT_EQ(manager.GetParticipantType(kP), 6);
  EXPECT_TRUE(manager.IsOrganizer(kP));
  EXPECT_EQ(manager.GetOrganizers(), ParticipantIdentifierSet{kP});
  EXPECT_EQ(manager.GetSpectators(), ParticipantIdentifierSet{kP});
  EXPECT_TRUE(manager.SetParticipantType(kP, oxhelper::Role_Spectator));
  EXPECT_EQ(manager.IsParticipantVisible(kP), 1);
  // Without a presenter the answer is the default identifier, not an error.
  EXPECT_EQ(manager.GetPresenter(), ParticipantIdentifier());

  manager.setShowMyDesktopStatusForParticipant(kP, 0);
  EXPECT_EQ(manager.getShowMyDesktopStatusForParticipant(kP), 0);

  // My own account data.
  Join(kMe);
  EXPECT_TRUE(manager.SetMyAccountData(12, "me.png", L"Me"));
  EXPECT_EQ(manager.GetMyParticipant().GetAccountId(), 12);
  EXPECT_EQ(manager.GetMyParticipant().GetName(), L"Me");
}

TEST_F(CParticipantManagerBaseTest, InteractionDefaultsArrive) {
  LogCapture log;
  EXPECT_EQ(manager.SetInteractionDefaults(oxclientbase::CInteractionDefaults(0)), 2);
  const BCommand sent = manager.Validated().at(0);
  for (std::uint8_t id = 191; id <= 198; ++id) EXPECT_TRUE(sent.HasParam(id)) << static_cast<int>(id);
  EXPECT_TRUE(log.Contains(
      L"CParticipantManagerBase InteractionDefaults arrived : CInteractionDefaults = (0) [ 0,2,0,0,1,0,0]", 100));
  // With only 191 present, each of the seven missing values is read as 1.
  BCommand only191 = PM(239);
  only191.AddParamInt(191, 0);
  EXPECT_EQ(Update(only191), 2);
  EXPECT_TRUE(log.Contains(
      L"CParticipantManagerBase InteractionDefaults arrived : CInteractionDefaults = (0) [ 1,1,1,1,1,1,1]", 100));
}

TEST_F(CParticipantManagerBaseTest, MeetingSettings) {
  EXPECT_EQ(manager.SetMeetingSetting(1, true), 2);  // setting 3 is off: no change
  EXPECT_FALSE(manager.GetMeetingSetting(1));
  EXPECT_THAT(manager.Hooks(), IsEmpty());
  // Setting 3 has to be on first; while it is off, the attempt to switch on setting 1 above was
  // accepted but had no effect.
  manager.SetMeetingSetting(3, true);
  manager.SetMeetingSetting(1, true);
  manager.SetMeetingSetting(2, true);
  manager.ClearRecords();
  // Switching setting 3 off takes 1 and 2 with it. They are reported before 3 itself, so a
  // listener never sees them on while 3 is off.
  manager.SetMeetingSetting(3, false);
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Setting 1 0", L"Setting 2 0", L"Setting 3 0"));
  for (std::int32_t i = 0; i < 7; ++i) EXPECT_FALSE(manager.GetMeetingSetting(i));

  // The valid indexes are 0 to 6. Writing just outside them is accepted and reported by the hook
  // but stores nothing, while reading throws.
  for (std::int32_t index : {7, -1}) {
    manager.ClearRecords();
    EXPECT_NO_THROW(EXPECT_EQ(manager.SetMeetingSetting(index, true), 2));
    EXPECT_THAT(manager.Hooks(), ElementsAre(L"Setting " + std::to_wstring(index) + L" 1"));
    EXPECT_THROW(manager.GetMeetingSetting(index), std::out_of_range);
  }
  WithTables([](const CParticipantManagerBase::Tables& t) {
    EXPECT_TRUE(t.meetingSettings.none());
    return 0;
  });
}

TEST_F(CParticipantManagerBaseTest, MeetingOptionPresets) {
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_FALSE(manager.IsMeetingOptionsPresetB());
  manager.SetMeetingOptionsPreset(true, true);
  EXPECT_TRUE(manager.IsMeetingOptionsPresetA());
  EXPECT_FALSE(manager.IsMeetingOptionsPresetB());
  // Choosing preset B replaces preset A; the two never hold together here.
  manager.SetMeetingOptionsPreset(false, true);
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_TRUE(manager.IsMeetingOptionsPresetB());
  WithTables([](const CParticipantManagerBase::Tables& t) {
    // 109 is 127 - 18, so compared with the initial options the bits 16 and 2 are clear.
    EXPECT_EQ(t.meetingOptions, 109u);
    return 0;
  });
  manager.SetMeetingOptionsPreset(false, false);
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_FALSE(manager.IsMeetingOptionsPresetB());
}

TEST_F(CParticipantManagerBaseTest, RegisteredStreamsAndSubscribers) {
  LogCapture log;
  EXPECT_EQ(manager.AddRegStream(Stream(9, 10, kP)), 2);
  EXPECT_EQ(manager.AddRegStream(Stream(9, 10, kP)), 1);
  std::wostringstream address;
  // The log prints the address of the base object. The cast to the base comes first, because a
  // derived object's address may differ from it.
  address << static_cast<const void*>(static_cast<CParticipantManagerBase*>(&manager));
  EXPECT_TRUE(
      log.Contains(L"CParticipantManagerBase::AddRegStream(): Stream already exists: 9, this=" + address.str(), 200));
  // An invalid source is only logged; the stream is registered all the same.
  EXPECT_EQ(manager.AddRegStream(Stream(11, 14, ParticipantIdentifier())), 2);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::AddRegStream() Stream source is invalid.", 200));

  EXPECT_EQ(manager.GetStreamSource(9), kP);
  EXPECT_EQ(manager.GetStreamSource(99), ParticipantIdentifier());
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::GetStreamSource(): Stream doesn't exist: 99", 200));
  EXPECT_EQ(manager.GetRegStreamID(kP, 2), 9u);  // type 10 is of class 2
  // The second argument is a class and not a type, so asking with the type 10 finds nothing, and 0
  // stands for no stream.
  EXPECT_EQ(manager.GetRegStreamID(kP, 10), 0u);

  // With both parameters present, the participant in 2 is the one subscribed. So kQ is already in
  // the set below, and kP is reported as not in it.
  BCommand both = Subscription(9, kP, true);
  oxhelper::SetParamParticipantIdentifier(both, 2, kQ);
  EXPECT_EQ(manager.ModifySubscriber(both), 2);
  EXPECT_EQ(manager.ModifySubscriber(Subscription(9, kQ, true)), 1);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::ModifySubscriber: streamID=9, participant " + Id(kQ) +
                               L" already subscribed!",
                           200));
  EXPECT_EQ(manager.ModifySubscriber(Subscription(9, kP, false)), 1);
  EXPECT_TRUE(
      log.Contains(L"CParticipantManagerBase::ModifySubscriber: streamID=9, participant " + Id(kP) + L" not in set!",
                   200));
  EXPECT_EQ(manager.ModifySubscriber(Subscription(5, kP, true)), 1);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::ModifySubscriber: unknown streamID=5", 300));

  RegisteredStream stream;
  ASSERT_EQ(manager.GetRegStream(9, stream), 2);
  EXPECT_EQ(stream.source, kP);
  EXPECT_EQ(stream.streamClass, 2);
  EXPECT_EQ(stream.subscribers, ParticipantIdentifierSet{kQ});
  ParticipantIdentifierSet subscribers;
  EXPECT_EQ(manager.GetSubscribers(9, subscribers), 2);
  EXPECT_EQ(subscribers, ParticipantIdentifierSet{kQ});
  EXPECT_EQ(manager.GetSubscribers(5, subscribers), 1);
  EXPECT_EQ(manager.GetRegStream(5, stream), 1);

  EXPECT_EQ(manager.RemoveRegStream(9), 2);
  EXPECT_EQ(manager.RemoveRegStream(9), 1);
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::RemoveRegStream(): Stream doesn't exist: 9", 200));
}

TEST_F(CParticipantManagerBaseTest, StreamClassesOfTypes) {
  // Indexed by the stream type. Most low types map to their own number, but 8 gives 11, 10 shares
  // class 2 with type 2, and 15 to 24 have no class and give 0.
  const std::int32_t classes[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 2, 14, 15, 16, 17,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  26, 27, 0};
  for (std::int64_t type = 0; type < 28; ++type) {
    EXPECT_EQ(oxclientbase::GetStreamClassOfType(type), classes[type]) << type;
  }
  // A negative type must not be used as an index; it has no class either.
  EXPECT_EQ(oxclientbase::GetStreamClassOfType(-1), 0);
}

TEST_F(CParticipantManagerBaseTest, NewStreamsAreSubscribedWhenTheirFeaturesAreSupported) {
  LogCapture log;
  // Type 4 supports no features here, so one required bit is enough to refuse the stream, and no
  // subscription is sent.
  EXPECT_FALSE(manager.CheckAndSubscribeNewStream(Stream(7, 4, kP, 1)));
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::CheckAndSubscribeNewStream(): Stream requires unsupported "
                           L"features! streamID=7 type=4 required=1 supported=0",
                           100));
  EXPECT_THAT(manager.Sent(), IsEmpty());

  EXPECT_TRUE(manager.CheckAndSubscribeNewStream(Stream(8, 4, kP, 0)));
  // The same required bit passes for type 14, so what is supported depends on the type.
  EXPECT_TRUE(manager.CheckAndSubscribeNewStream(Stream(9, 14, kP, 1)));
  manager.UnsubscribeStream(9);
  const auto sent = manager.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Index 1 is the subscription of stream 9; index 0 belongs to stream 8 and index 2 is the
  // unsubscription.
  const BCommand& subscribe = *sent[1];
  EXPECT_EQ(subscribe.GetCommandType(), 3);
  EXPECT_EQ(subscribe.GetCommandClass(), 6);
  EXPECT_EQ(subscribe.GetParamUInt(3).second, 9u);
  // The first number of each pair is the size of the parameter, 4 bytes for the int and 1 for a
  // bool, so more than the value is compared.
  EXPECT_EQ(subscribe.GetParamInt(4), (std::pair<std::uint32_t, std::int32_t>(4, 0)));
  EXPECT_EQ(subscribe.GetParamBool(100), (std::pair<std::uint32_t, bool>(1, true)));
  EXPECT_EQ(sent[2]->GetParamBool(100), (std::pair<std::uint32_t, bool>(1, false)));
}

TEST_F(CParticipantManagerBaseTest, StreamRightsAndTheirHook) {
  Join(kP);
  manager.ClearRecords();
  // Bits accumulate: 1, then 1 | 2 = 3, then 2 after bit 1 is removed. The hook receives the
  // resulting bits, not the ones that were changed.
  EXPECT_EQ(manager.AddStreamRights(kP, 3, 1), 2);
  EXPECT_EQ(manager.AddStreamRights(kP, 3, 2), 2);
  EXPECT_EQ(manager.AddStreamRights(kP, 3, 2), 2);  // unchanged: no hook
  EXPECT_EQ(manager.GetStreamRights(kP, 3), 3);
  EXPECT_EQ(manager.RemoveStreamRights(kP, 3, 1), 2);
  EXPECT_EQ(manager.RemoveStreamRights(kQ, 3, 1), 2);  // not current: no entry, no hook
  EXPECT_THAT(manager.Hooks(),
              ElementsAre(L"Rights " + Id(kP) + L" 3 1", L"Rights " + Id(kP) + L" 3 3", L"Rights " + Id(kP) + L" 3 2"));
  EXPECT_TRUE(manager.HasStreamRights(kP, 3, 2));
  // All requested bits must be there: kP holds 2, which does not cover 3.
  EXPECT_FALSE(manager.HasStreamRights(kP, 3, 3));
  EXPECT_EQ(manager.GetStreamRights(kQ, 3), 0);
}

TEST_F(CParticipantManagerBaseTest, RightsTable) {
  Join(kMe, oxhelper::Role_Spectator);
  Join(kP);
  using Check = bool (CParticipantManagerBase::*)(const ParticipantIdentifier&) const;
  using Change = bool (CParticipantManagerBase::*)(const ParticipantIdentifier&, bool);
  struct Row {
    // Member pointers let one loop test each pair of check and setter; type and bits name the
    // stream right the pair must work on.
    Check check;
    Change change;
    std::int32_t type;
    std::int32_t bits;
  };
  const Row rows[] = {
      {&CParticipantManagerBase::AllowedToFileBoxRight2, &CParticipantManagerBase::AllowToFileBoxRight2, 8, 2},
      {&CParticipantManagerBase::AllowedToScreenVideoRight2, &CParticipantManagerBase::AllowToScreenVideoRight2, 10,
       2},
      {&CParticipantManagerBase::AllowedToAudioRight2, &CParticipantManagerBase::AllowToAudioRight2, 3, 2},
      {&CParticipantManagerBase::AllowedToAudioRight1, &CParticipantManagerBase::AllowToAudioRight1, 3, 1},
      {&CParticipantManagerBase::AllowedToChatRights, &CParticipantManagerBase::AllowToChatRights, 5, 3},
      {&CParticipantManagerBase::AllowedToRemoteAudioRight2, &CParticipantManagerBase::AllowToRemoteAudioRight2, 11,
       2},
      {&CParticipantManagerBase::AllowedToRemoteAudioRight1, &CParticipantManagerBase::AllowToRemoteAudioRight1, 11,
       1},
      {&CParticipantManagerBase::AllowedToVideoRight1, &CParticipantManagerBase::AllowToVideoRight1, 4, 1},
      {&CParticipantManagerBase::AllowedToVideoRight2, &CParticipantManagerBase::AllowToVideoRight2, 4, 2},
      {&CParticipantManagerBase::AllowedToPrintRight2, &CParticipantManagerBase::AllowToPrintRight2, 13, 2},
  };
  // Each row must begin and end without its right. Several rows share a type, such as audio with
  // bits 2 and 1, and would disturb one another if a row left its bits set.
  for (const Row& row : rows) {
    EXPECT_FALSE((manager.*row.check)(kP)) << row.type;
    EXPECT_TRUE((manager.*row.change)(kP, true)) << row.type;
    EXPECT_TRUE((manager.*row.check)(kP)) << row.type;
    EXPECT_EQ(manager.GetStreamRights(kP, row.type) & row.bits, row.bits) << row.type;
    EXPECT_TRUE((manager.*row.change)(kP, false)) << row.type;
    EXPECT_FALSE((manager.*row.check)(kP)) << row.type;
  }
  // The chat rights set both bits, 3, which includes the bit 2 asked for next.
  ASSERT_TRUE(manager.AllowToChatRights(kP, true));
  EXPECT_TRUE(manager.AllowedToChatRight2(kP));
  EXPECT_FALSE(manager.IsAudioInteractionAllowed());
  // Audio interaction depends on my own right, so the grant goes to kMe.
  ASSERT_TRUE(manager.AllowToAudioRight2(kMe, true));
  EXPECT_TRUE(manager.IsAudioInteractionAllowed());

  // A presenter passes the file-box and screen-video checks at once.
  ASSERT_TRUE(manager.SetPresenter(kP, true));
  EXPECT_TRUE(manager.AllowedToFileBoxRight2(kP));
  EXPECT_TRUE(manager.AllowedToScreenVideoRight2(kP));
  // The presenter role does not stand in for the audio right.
  EXPECT_FALSE(manager.AllowedToAudioRight1(kP));

  // Scopes.
  EXPECT_FALSE(manager.AllowedToVideoScope(kP));
  // The video scope is mine: it is set on kMe and decides about kP. The chat scope below is set on
  // the same participant that is asked about.
  EXPECT_TRUE(manager.AllowToVideoScope(kMe, true));
  EXPECT_TRUE(manager.AllowedToVideoScope(kP));
  EXPECT_TRUE(manager.IsVisibleToMe(kP));
  EXPECT_TRUE(manager.AllowToVideoScope(kMe, false));
  EXPECT_FALSE(manager.AllowedToVideoScope(kP));
  EXPECT_FALSE(manager.AllowedToChatScope(kP));
  EXPECT_TRUE(manager.AllowToChatScope(kP, true));
  EXPECT_TRUE(manager.AllowedToChatScope(kP));
  EXPECT_TRUE(manager.AllowToChatScope(kP, false));
  EXPECT_FALSE(manager.AllowedToChatScope(kP));

  // General rights.
  EXPECT_FALSE(manager.AllowedToGeneralRight5(kP));
  EXPECT_EQ(manager.SetGeneralRight(kP, 5, true), 2);
  EXPECT_EQ(manager.SetGeneralRight(kP, 4, false), 2);
  EXPECT_TRUE(manager.AllowedToGeneralRight5(kP));
  EXPECT_FALSE(manager.AllowedToGeneralRight4(kP));

  // AllowToAllOthers changes every participant but me.
  Join(kQ);
  manager.AllowToAllOthers(true);
  // The loop above took this right away again, so it can only come from AllowToAllOthers.
  EXPECT_TRUE(manager.AllowedToPrintRight2(kP));
  EXPECT_TRUE(manager.AllowedToPrintRight2(kQ));
  EXPECT_FALSE(manager.AllowedToPrintRight2(kMe));
}

TEST_F(CParticipantManagerBaseTest, ScopeKinds) {
  Join(kMe);
  // kP is the only presenter, which lets the cases tell kind 1 from the others.
  ASSERT_EQ(Update(ChangeParticipant(kP, oxhelper::Role_Presenter, L"P", true)), 2);
  Join(kQ);
  struct Case {
    std::int32_t kind;
    ParticipantIdentifierSet set;
    bool me, p, q;
  };
  // Of the three participants, kind 0 covers nobody, 1 the presenter, 2 the owner of the scope, 3
  // all but the owner, 4 the listed ones and 6 all. Kind 5 covers nobody, although its set names
  // kQ.
  const Case cases[] = {
      {0, {}, false, false, false}, {1, {}, false, true, false}, {2, {}, true, false, false},
      {3, {}, false, true, true},   {4, {kQ}, false, false, true}, {5, {kQ}, false, false, false},
      {6, {}, true, true, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Update(Scope(250, kMe, 7, c.kind, c.set)), 2);
    EXPECT_EQ(manager.IsInRightScope(kMe, kMe, 7), c.me) << c.kind;
    EXPECT_EQ(manager.IsInRightScope(kMe, kP, 7), c.p) << c.kind;
    EXPECT_EQ(manager.IsInRightScope(kMe, kQ, 7), c.q) << c.kind;
  }
  // Scopes belong to their owner. kP has none of type 7, so not even kP itself is inside.
  EXPECT_FALSE(manager.IsInRightScope(kP, kP, 7));

  // SetRightScope keeps the stored set and adds to it.
  ASSERT_EQ(manager.SetRightScope(kMe, 8, 4, {kP}), 2);
  ASSERT_EQ(manager.SetRightScope(kMe, 8, 4, {kQ}), 2);
  EXPECT_TRUE(manager.IsInRightScope(kMe, kP, 8));
  EXPECT_TRUE(manager.IsInRightScope(kMe, kQ, 8));
  ASSERT_EQ(manager.SetKeyedRightScope(kMe, 8, 2, 6, {kP}), 2);
  // The hook reports type 8, key 2, kind 6 and, at the end, the size of the set, 1.
  EXPECT_THAT(manager.Hooks(), ::testing::Contains(L"KeyedScope " + Id(kMe) + L" 8 2 6 1"));

  // Visibility: the record's flag, my video scope, or setting 3.
  EXPECT_THAT(manager.GetAllVisible(), ElementsAre(kP));
  // Type 4 is the video scope. It adds kQ, whose own record is not visible, next to kP, which is
  // visible by its flag.
  ASSERT_EQ(Update(Scope(250, kMe, 4, 4, {kQ})), 2);
  EXPECT_THAT(manager.GetAllVisible(), ElementsAre(kP, kQ));
  EXPECT_EQ(manager.IsParticipantVisible(kQ), 2);
  // Setting 3 makes each participant visible, including me, whom neither flag nor scope had
  // covered.
  manager.SetMeetingSetting(3, true);
  EXPECT_THAT(manager.GetAllVisible(), ElementsAre(kMe, kP, kQ));
  EXPECT_TRUE(manager.IsVisibleToMe(kMe));
}

// A malformed identifier set used to throw out of a handler fed by peers,
// after the validation had already distributed the command.
TEST_F(CParticipantManagerBaseTest, MalformedIdentifierSetsAreRefused) {
  Join(kP);
  manager.ClearRecords();
  for (std::uint8_t code : {std::uint8_t{249}, std::uint8_t{250}}) {
    LogCapture log;
    BCommand command = Scope(code, kP, 4, 4, {kQ});
    // The first four bytes announce a length of 8, but only three bytes follow.
    const std::uint8_t truncated[] = {8, 0, 0, 0, 1, 2, 3};
    // Takes the place of the valid set that the helper stored under the same parameter.
    command.AddParam(code == 249 ? 145 : 135, truncated, sizeof truncated);
    // Starts at 0, so if Update threw, the comparison with 1 would fail as well.
    std::int32_t result = 0;
    EXPECT_NO_THROW(result = Update(command));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(log.Contains(L"length is larger than bytes left", 300));
  }
  EXPECT_THAT(manager.Validated(), IsEmpty());
  EXPECT_THAT(manager.Hooks(), IsEmpty());
}

TEST_F(CParticipantManagerBaseTest, AccessControlsAndTheSessionProfile) {
  Join(kMe, oxhelper::Role_Presenter);
  Join(kP);
  // Without any stored access control all three questions are answered with no.
  EXPECT_FALSE(manager.CanRemoteControl(kP));
  EXPECT_FALSE(manager.IsRecordMeetingAllowed());
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(kP));
  manager.ClearRecords();
  EXPECT_EQ(manager.SetAccessControlOfParticipant(kMe, MeetingAccessControl(0)), 2);
  EXPECT_THAT(manager.Hooks(), ElementsAre(L"Changed " + Id(kMe) + L" " + Id(kMe)));
  EXPECT_EQ(Update(AccessControl(kP, 1)), 2);
  EXPECT_EQ(Update(AccessControl(kQ, 0)), 2);  // not current: the hook gets a record of (0, 0)
  EXPECT_EQ(manager.Hooks().back(), L"Changed " + Id(kQ) + L" " + Id(ParticipantIdentifier()));

  EXPECT_FALSE(manager.CanRemoteControl(kP));  // level 1 restricts entry 2
  EXPECT_TRUE(manager.CanRemoteControl(kQ));
  EXPECT_TRUE(manager.IsRecordMeetingAllowed());
  // An access control alone is not enough to hand the presenter role over; general right 6 is
  // needed too, and is granted next.
  EXPECT_FALSE(manager.IsPresenterHandingOverPossible(kQ));
  ASSERT_EQ(manager.SetGeneralRight(kQ, 6, true), 2);
  EXPECT_TRUE(manager.IsPresenterHandingOverPossible(kQ));

  // Assigning roles.
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(kP));  // I am no organizer
  EXPECT_TRUE(manager.AllowedToAssignPresenter(kP));   // but a presenter
  ASSERT_EQ(manager.SetOrganizer(kMe, true), 4);
  EXPECT_TRUE(manager.AllowedToAssignOrganizer(kP));
  MeetingAccessControl noOrganizer(0);
  noOrganizer.Set(7, 1);
  ASSERT_EQ(manager.SetAccessControlOfParticipant(kP, noOrganizer), 2);
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(kP));
  EXPECT_FALSE(manager.AllowedToAssignPresenter(kMe));

  // The session profile: a lower priority never replaces a higher one.
  manager.SetAccessControl(RCAccessControl(RCAccessControl::ConfirmAll), 5);
  manager.SetAccessControl(RCAccessControl(RCAccessControl::DenyAccess), 3);
  EXPECT_EQ(manager.GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ConfirmAll);
  manager.SetAccessControl(RCAccessControl(RCAccessControl::DenyAccess), 5);
  EXPECT_EQ(manager.GetAccessControlProfile().GetAccessControlType(), RCAccessControl::DenyAccess);
  EXPECT_EQ(manager.GetAccessControlItem(RCAccessControl::RemoteControl), RCAccessControl::Denied);
}

TEST_F(CParticipantManagerBaseTest, MyGeneralRight7EnablesThePendingList) {
  std::vector<ParticipantIdentifier> added;
  manager.GetPendingParticipantsList().ConnectAdded(
      [&](const ParticipantIdentifier& p, const oxclientbase::PendingParticipant&) { added.push_back(p); });
  // The entry is accepted and kept while the list is disabled, but its signal is held back.
  ASSERT_EQ(Update(oxclientbase::PendingParticipantsList::BuildCommand(1, kP, L"P", 0, "")), 2);
  EXPECT_THAT(added, IsEmpty());
  ASSERT_EQ(manager.SetGeneralRight(kP, 7, true), 2);  // not mine
  EXPECT_THAT(added, IsEmpty());
  // Only my own right enables the list, which then reports the entry that had been waiting.
  ASSERT_EQ(manager.SetGeneralRight(kMe, 7, true), 2);
  EXPECT_THAT(added, ElementsAre(kP));
}

TEST_F(CParticipantManagerBaseTest, DefaultRightsHookOfTheBase) {
  LogCapture log;
  Join(kP);
  EXPECT_TRUE(manager.AddRightsOfParticipantDefault(kP, 2));
  EXPECT_FALSE(manager.AddRightsOfParticipantDefault(kQ, 2));
  EXPECT_TRUE(log.Contains(
      L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID " + Id(kQ), 400));
  // An identifier whose second part is 0 is invalid. It is logged, with its parts in reverse
  // order, but stored nevertheless.
  manager.SetMyParticipantIdentifier(ParticipantIdentifier(42, 0));
  EXPECT_TRUE(log.Contains(L"CParticipantManagerBase::SetMyParticipantIdentifier(): pid invalid: [0,42]", 200));
  EXPECT_EQ(manager.GetMyParticipantIdentifier(), ParticipantIdentifier(42, 0));
}

// Commands that would grow a full table answer 1 before they are validated.
TEST_F(CParticipantManagerBaseTest, FullTablesRefuseBeforeValidation) {
  // Nothing is recorded while the tables fill up, so the check for an empty list below concerns
  // the refused commands alone.
  manager.recordCallouts = false;
  // Both tables fill up in the same loop, since each participant gets one access control.
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(CParticipantManagerBase::kMaxParticipants); ++i) {
    ASSERT_EQ(Update(ChangeParticipant(ParticipantIdentifier(1, i), 2)), 2);
    ASSERT_EQ(Update(AccessControl(ParticipantIdentifier(1, i), 0)), 2);
  }
  for (std::uint32_t id = 1; id <= CParticipantManagerBase::kMaxStreams; ++id) {
    ASSERT_EQ(manager.AddRegStream(Stream(id, 1, kP)), 2);
  }
  // All of these go to stream 1, because the limit applies to the subscribers of one stream.
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(CParticipantManagerBase::kMaxSubscribersPerStream); ++i) {
    ASSERT_EQ(manager.ModifySubscriber(Subscription(1, ParticipantIdentifier(2, i), true)), 2);
  }
  manager.recordCallouts = true;
  LogCapture log;
  EXPECT_EQ(Update(ChangeParticipant(kQ, 2)), 1);
  EXPECT_EQ(Update(AccessControl(kQ, 0)), 1);
  // A stream that is already registered answers 1 as well; the log line about the full table is
  // what tells the two cases apart.
  EXPECT_EQ(manager.AddRegStream(Stream(99999, 1, kP)), 1);
  EXPECT_EQ(manager.ModifySubscriber(Subscription(1, kQ, true)), 1);
  ParticipantIdentifierSet big;
  // One identifier more than a scope may hold.
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(CParticipantManagerBase::kMaxScopeSetSize) + 1; ++i) {
    big.insert(ParticipantIdentifier(3, i));
  }
  EXPECT_EQ(Update(Scope(250, kP, 4, 4, big)), 1);
  EXPECT_EQ(Update(Scope(249, kP, 4, 4, big)), 1);
  EXPECT_THAT(manager.Validated(), IsEmpty());
  for (const wchar_t* table : {L"participants are full", L"access controls are full", L"registered streams are full",
                               L"subscribers of a stream are full", L"identifiers of a scope are full"}) {
    EXPECT_TRUE(log.Contains(table, 300)) << table;
  }
  // Changes of what is there go on.
  EXPECT_EQ(Update(ChangeParticipant(ParticipantIdentifier(1, 5), 1)), 2);
  EXPECT_EQ(Update(AccessControl(ParticipantIdentifier(1, 5), 1)), 2);
}

TEST_F(CParticipantManagerBaseTest, FullRightsTablesRefuse) {
  manager.recordCallouts = false;
  // An entry is a pair of participant and type, so a single participant with 65536 types fills the
  // table.
  for (std::int32_t type = 0; type < static_cast<std::int32_t>(CParticipantManagerBase::kMaxRightEntries); ++type) {
    ASSERT_EQ(manager.SetGeneralRight(kP, type, true), 2);
  }
  manager.recordCallouts = true;
  LogCapture log;
  EXPECT_EQ(manager.SetGeneralRight(kQ, 0, true), 1);
  // This pair exists already, so the table does not grow and the change is accepted. It is the one
  // command that reaches the validation.
  EXPECT_EQ(manager.SetGeneralRight(kP, 0, false), 2);
  EXPECT_THAT(manager.Validated(), ::testing::SizeIs(1));
  EXPECT_TRUE(log.Contains(L"general rights are full (65536 entries), 1 commands refused", 300));
}

TEST_F(CParticipantManagerBaseTest, HistoryDropsItsOldestFormerParticipant) {
  manager.recordCallouts = false;
  Join(kP);  // the oldest entry, and current throughout
  // kP and these 4095 participants make 4096 entries, exactly the limit. Each is removed again at
  // once, so that it becomes a former participant whose entry may be dropped.
  for (std::int32_t i = 1; i < static_cast<std::int32_t>(CParticipantManagerBase::kMaxHistory); ++i) {
    const ParticipantIdentifier p(5, i);
    ASSERT_EQ(Update(ChangeParticipant(p, 2)), 2);
    ASSERT_EQ(manager.RemoveParticipant(p), 2);
  }
  LogCapture log;
  // The 4097th entry forces one out. kP is the oldest but still current, so the next oldest, (5,
  // 1), goes and (5, 2) stays.
  Join(kQ);
  WithTables([](const CParticipantManagerBase::Tables& t) {
    EXPECT_EQ(t.history.size(), CParticipantManagerBase::kMaxHistory);
    EXPECT_EQ(t.history.count(kP), 1u);
    EXPECT_EQ(t.history.count(kQ), 1u);
    EXPECT_EQ(t.history.count(ParticipantIdentifier(5, 1)), 0u);
    EXPECT_EQ(t.history.count(ParticipantIdentifier(5, 2)), 1u);
    return 0;
  });
  EXPECT_TRUE(log.Contains(L"participant history is full (4096 entries), 1 oldest entries dropped", 300));
}

TEST_F(CParticipantManagerBaseTest, ReadersBesideAWriter) {
  manager.recordCallouts = false;
  Join(kMe, oxhelper::Role_Presenter);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // The readers compare nothing. The test passes when no call crashes or hangs beside the
    // writer, and a thread sanitizer would see more.
    readers.emplace_back([&] {
      while (!stop) {
        manager.GetAllVisible();
        manager.GetParticipantHistory();
        manager.AllowedToVideoScope(kP);
        manager.GetParticipant(kP).GetName();
      }
    });
  }
  for (std::int32_t i = 0; i < 200; ++i) {
    // Comes first in each round, because it brings kP back after a removal; the roles run through
    // 1 to 4 and the visibility alternates.
    ASSERT_EQ(Update(ChangeParticipant(kP, 1 + (i % 4), L"P" + std::to_wstring(i), i % 2 == 0)), 2);
    ASSERT_EQ(manager.AddStreamRights(kP, i % 27, 1), 2);
    ASSERT_EQ(manager.SetRightScope(kMe, 4, 4, {kP}), 2);
    // Every tenth round, 20 times in all, kP leaves, so the readers also meet the moments in which
    // it is missing.
    if (i % 10 == 9) ASSERT_EQ(manager.RemoveParticipant(kP), 2);
  }
  // The flag must be set before the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
}

}  // namespace

}  // namespace oxtest::c_participant_manager_base_test

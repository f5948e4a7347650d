/*
 * Checks what a CQuorrelManager answers from its stored participant records and meeting settings.
 * A test fills the manager through Add, with commands that carry an identifier, role bits and,
 * where given, a capability mask, and then calls the query under test. Adding an identifier again
 * replaces its earlier roles and capabilities, which several tests use to change state midway.
 * Where a query also reports something, the captured log is compared by text and level.
 */
#include "meetings/quorrel/CQuorrelManager.h"

#include "core/commands/BCommand.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace oxtest::quorrel {
namespace {

using oxclientbase::quorrel::CQuorrelManager;
using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::PTCT_CAPS;

// Members are initialised in declaration order, so own has to stay above manager, whose
// initialiser reads it. Each test gets a fresh fixture and starts without records.
class CQuorrelManagerTest : public testing::Test {
 protected:
  const oxhelper::ParticipantIdentifier own = Pid(1, 5);
  RecordingQuorrelManager manager{own};
  LogCapture log;
};

TEST_F(CQuorrelManagerTest, GetPresenterAnswersTheLowestAndLogsSeveral) {
  EXPECT_EQ(manager.GetPresenter(), oxhelper::ParticipantIdentifier());
  EXPECT_TRUE(log.Contains(L"GetPresenter - no presenter(s) set", 200));
  // Ordered by the second word first: (9, 2) comes before (1, 3).
  const auto low = Pid(9, 2), high = Pid(1, 3);
  // The higher identifier goes in first, so following insertion order would give the wrong answer.
  // Pid(1, 1) sorts below both but has role 2, so taking the lowest of all records would fail too.
  ASSERT_TRUE(manager.Add(AddCommand(high, 1)));
  ASSERT_TRUE(manager.Add(AddCommand(low, 1)));
  ASSERT_TRUE(manager.Add(AddCommand(Pid(1, 1), 2)));
  log.Clear();
  EXPECT_EQ(manager.GetPresenter(), low);
  bool named = false;
  for (const auto& [level, text] : log.Lines()) {
    named = named || (level == 300 && text.find(L"GetPresenter") != std::wstring::npos &&
                      text.find(low.ToString()) != std::wstring::npos && text.find(high.ToString()) != std::wstring::npos);
  }
  EXPECT_TRUE(named);
}

TEST_F(CQuorrelManagerTest, VisibilityOfAPlainAttendee) {
  const auto presenter = Pid(1, 1), organizer = Pid(1, 2), other = Pid(1, 3), unknown = Pid(1, 9);
  // Result 2 means visible and 1 not visible, as the GetAllVisible lists further down confirm. The
  // own identifier counts as visible even without a record.
  EXPECT_EQ(manager.IsParticipantVisible(oxhelper::ParticipantIdentifier()), 1);
  EXPECT_EQ(manager.IsParticipantVisible(own), 2);  // before the own participant is known
  ASSERT_TRUE(manager.Add(AddCommand(presenter, 1)));
  ASSERT_TRUE(manager.Add(AddCommand(organizer, 4)));
  ASSERT_TRUE(manager.Add(AddCommand(other, 2)));
  log.Clear();
  // Without an own record there are no viewer roles to judge by, so a presenter gives 1 plus a
  // warning, and 2 once own is added.
  EXPECT_EQ(manager.IsParticipantVisible(presenter), 1);  // the own participant is not known yet
  EXPECT_TRUE(log.Contains(L"FunctionExecuteBinaryConditional  - main pid " + own.ToString() + L" not found", 300));
  ASSERT_TRUE(manager.Add(AddCommand(own, 2)));
  EXPECT_EQ(manager.IsParticipantVisible(presenter), 2);
  EXPECT_EQ(manager.IsParticipantVisible(organizer), 2);
  // To a role 2 viewer, roles 1 and 4 are visible but another role 2 is not. own has role 2 as
  // well and is missing from the list until setting 3 is on.
  EXPECT_EQ(manager.IsParticipantVisible(other), 1);
  EXPECT_EQ(manager.IsParticipantVisible(unknown), 1);
  EXPECT_EQ(manager.GetAllVisible(), (std::vector{presenter, organizer}));

  ASSERT_TRUE(manager.ModifyMeetingSetting(3, true));
  EXPECT_EQ(manager.IsParticipantVisible(other), 2);
  EXPECT_EQ(manager.IsParticipantVisible(unknown), 1);
  EXPECT_EQ(manager.GetAllVisible(), (std::vector{presenter, organizer, other, own}));
}

TEST_F(CQuorrelManagerTest, APresenterSeesEveryone) {
  // Setting 3 is still off, so role 1 on the own record is what makes the role 2 participant
  // visible. The list follows identifier order: (1, 3) before (1, 5).
  ASSERT_TRUE(manager.Add(AddCommand(own, 1)));
  ASSERT_TRUE(manager.Add(AddCommand(Pid(1, 3), 2)));
  EXPECT_EQ(manager.GetAllVisible(), (std::vector{Pid(1, 3), own}));
  EXPECT_EQ(manager.IsParticipantVisible(Pid(1, 3)), 2);
}

TEST_F(CQuorrelManagerTest, CapabilityQueries) {
  // Each own capability operation tests its own bit and no other.
  struct Case {
    bool (CQuorrelManager::*own)() const;
    bool (CQuorrelManager::*byId)(const oxhelper::ParticipantIdentifier&) const;
    int bit;
  };
  // The number in a method name is not the bit it tests: CanMeetingCapability1 and CanCapability5
  // both read bit 5. The third column is what counts when a row is added.
  const Case cases[] = {
      {&CQuorrelManager::CanMeetingCapability1, &CQuorrelManager::CanCapability5, 5},
      {&CQuorrelManager::CanMeetingCapability2, &CQuorrelManager::CanCapability3, 3},
      {&CQuorrelManager::CanMeetingCapability3, &CQuorrelManager::CanCapability2, 2},
      {&CQuorrelManager::CanMeetingCapability4, &CQuorrelManager::CanCapability6, 6},
      {&CQuorrelManager::CanMeetingCapability5, &CQuorrelManager::CanCapability10, 10},
      {&CQuorrelManager::CanMeetingCapability6, &CQuorrelManager::CanCapability7, 7},
  };
  const auto other = Pid(1, 3);
  for (const auto& tc : cases) {
    for (const auto& other_case : cases) {
      // Both participants get exactly one bit per pass, so with bit 3 sent only the bit 3 row may
      // answer true. The mask must be replaced on each Add; bits that piled up would make later
      // passes fail.
      ASSERT_TRUE(manager.Add(AddCommand(own, 2, 1ULL << other_case.bit)));
      ASSERT_TRUE(manager.Add(AddCommand(other, 2, 1ULL << other_case.bit)));
      EXPECT_EQ((manager.*tc.own)(), tc.bit == other_case.bit) << tc.bit << " " << other_case.bit;
      EXPECT_EQ((manager.*tc.byId)(other), tc.bit == other_case.bit) << tc.bit << " " << other_case.bit;
    }
    EXPECT_FALSE((manager.*tc.byId)(Pid(7, 7)));
  }
  // Bits 0 to 31 are set in this mask, bit 14 included. Can still refuses 14 while accepting 13,
  // so a set bit alone is not enough.
  ASSERT_TRUE(manager.Add(AddCommand(own, 2, 0xFFFFFFFF)));
  EXPECT_TRUE(manager.Can(own, PTCT_CAPS{13}));
  EXPECT_FALSE(manager.Can(own, PTCT_CAPS{14}));
  EXPECT_FALSE(manager.Can(Pid(7, 7), PTCT_CAPS{0}));
}

TEST_F(CQuorrelManagerTest, RemoteControlNeedsBothSides) {
  const auto other = Pid(1, 3);
  EXPECT_FALSE(manager.CanRemoteControl(other));
  // The own side needs bit 12, the other side bit 11. When the other mask becomes bit 12 alone,
  // the answer turns false although own is unchanged.
  ASSERT_TRUE(manager.Add(AddCommand(own, 2, 1ULL << 12)));
  ASSERT_TRUE(manager.Add(AddCommand(other, 2, 1ULL << 11)));
  EXPECT_TRUE(manager.CanRemoteControl(other));
  ASSERT_TRUE(manager.Add(AddCommand(other, 2, 1ULL << 12)));
  EXPECT_FALSE(manager.CanRemoteControl(other));
}

TEST_F(CQuorrelManagerTest, OwnPermissionQueries) {
  // Recording depends on right 11 and audio interaction on right 6. Role 2 has only right 6 by
  // default, role 1 has both, and a custom permission set on the record later overrides the role
  // default.
  manager.SetDefaultRights(DefaultRights({{1, {{11, 1}, {6, 1}}}, {2, {{6, 1}}}}));
  EXPECT_FALSE(manager.IsRecordMeetingAllowed());
  EXPECT_FALSE(manager.IsAudioInteractionAllowed());
  ASSERT_TRUE(manager.Add(AddCommand(own, 2)));
  EXPECT_FALSE(manager.IsRecordMeetingAllowed());
  EXPECT_TRUE(manager.IsAudioInteractionAllowed());
  ASSERT_TRUE(manager.Add(AddCommand(own, 1)));
  EXPECT_TRUE(manager.IsRecordMeetingAllowed());
  manager.ExecuteFunction(own, [](CQuorrelParticipant& record) {
    record.SetCustomPermission(11, false);
    return true;
  });
  EXPECT_FALSE(manager.IsRecordMeetingAllowed());
  EXPECT_TRUE(manager.IsPresenterHandingOverPossible(own));
  EXPECT_FALSE(manager.IsPresenterHandingOverPossible(Pid(7, 7)));
}

TEST_F(CQuorrelManagerTest, ParticipantListsAndRoles) {
  const auto presenter = Pid(1, 1), organizer = Pid(1, 2), spectator = Pid(1, 3);
  ASSERT_TRUE(manager.Add(AddCommand(spectator, 2)));
  ASSERT_TRUE(manager.Add(AddCommand(organizer, 6)));
  ASSERT_TRUE(manager.Add(AddCommand(presenter, 1)));
  EXPECT_EQ(manager.GetParticipantCount(), 3U);
  EXPECT_EQ(manager.GetParticipantIdentifiers(), (std::vector{presenter, organizer, spectator}));
  EXPECT_EQ(manager.GetOrganizers(), oxhelper::ParticipantIdentifierSet{organizer});
  // The organizer's roles are 6, which is 2 + 4, so it carries bit 2 as well and is still left out
  // of the spectators.
  EXPECT_EQ(manager.GetSpectators(), oxhelper::ParticipantIdentifierSet{spectator});
  EXPECT_TRUE(manager.IsPresenter(presenter));
  EXPECT_FALSE(manager.IsPresenter(organizer));
  EXPECT_TRUE(manager.IsOrganizer(organizer));
  EXPECT_FALSE(manager.IsOrganizer(Pid(7, 7)));
  EXPECT_TRUE(manager.IsFullyCompatible(spectator));
  EXPECT_FALSE(manager.IsFullyCompatible(Pid(7, 7)));
  EXPECT_TRUE(manager.HasParticipant(spectator));
  EXPECT_FALSE(manager.HasParticipant(Pid(7, 7)));

  oxhelper::ParticipantIdentifierSet all{Pid(7, 7)};
  manager.GetAllParticipants(all);
  EXPECT_EQ(all, (oxhelper::ParticipantIdentifierSet{Pid(7, 7), presenter, organizer, spectator}));
  std::vector<oxhelper::ParticipantIdentifier> sorted{Pid(7, 7)};
  // Sorting by role value gives 1, 2, 6, which puts spectator ahead of organizer, unlike
  // identifier order. The new entries are appended in that order behind Pid(7, 7), which the
  // caller had already put in.
  manager.GetAllParticipantsSorted(sorted, [](const CQuorrelParticipant& a, const CQuorrelParticipant& b) {
    return a.GetRoles() < b.GetRoles();
  });
  EXPECT_EQ(sorted, (std::vector{Pid(7, 7), presenter, spectator, organizer}));

  std::vector<oxhelper::ParticipantIdentifier> seen;
  manager.ExecuteForAllParticipants([&seen](const CQuorrelParticipant& record) { seen.push_back(record.GetIdentifier()); });
  EXPECT_EQ(seen, (std::vector{presenter, organizer, spectator}));
  // False can mean that there is no such record or that the callback itself returned false; the
  // result does not tell which.
  EXPECT_FALSE(manager.ExecuteFunction(Pid(7, 7), [](CQuorrelParticipant&) { return true; }));
  EXPECT_FALSE(manager.ExecuteFunction(spectator, [](CQuorrelParticipant&) { return false; }));
}

TEST_F(CQuorrelManagerTest, MeetingSettings) {
  CQuorrelManager::MeetingSettingsSet settings;
  // Bit 0 is set beforehand to prove that the call overwrites the caller's set; merging into it
  // would leave the bit behind.
  settings.set(0);
  manager.GetMeetingSettings(settings);
  EXPECT_TRUE(settings.none());
  for (std::int32_t s = 0; s < 7; ++s) EXPECT_FALSE(manager.GetMeetingSetting(s));
  EXPECT_FALSE(manager.ModifyMeetingSetting(5, false));
  EXPECT_TRUE(manager.ModifyMeetingSetting(3, true));
  EXPECT_FALSE(manager.ModifyMeetingSetting(3, true));
  manager.GetMeetingSettings(settings);
  EXPECT_EQ(settings, CQuorrelManager::MeetingSettingsSet(1U << 3));
  EXPECT_TRUE(manager.GetMeetingSetting(3));
  EXPECT_TRUE(manager.ModifyMeetingSetting(3, false));
  EXPECT_THROW(manager.GetMeetingSetting(7), std::out_of_range);
  EXPECT_THROW(manager.ModifyMeetingSetting(-1, true), std::out_of_range);
}

TEST(CQuorrelManagerSettingsTest, SettingsMapToTheRecordParameters) {
  // Parameters do not rise with the settings: 3 maps to 96, 5 to 97 and 1 to 98. Settings 0 and 4
  // are valid but have no parameter, and out of range numbers give an empty optional instead of an
  // exception.
  const std::pair<std::int32_t, std::optional<std::uint8_t>> cases[] = {
      {0, std::nullopt}, {1, 98}, {2, 100}, {3, 96}, {4, std::nullopt}, {5, 97}, {6, 99}, {7, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [setting, parameter] : cases) {
    EXPECT_EQ(CQuorrelManager::ParameterOfSetting(setting), parameter) << setting;
  }
}

TEST_F(CQuorrelManagerTest, OwnIdentifierRestrictionsAndUnsupportedOperations) {
  EXPECT_EQ(manager.GetMyParticipantIdentifier(), own);
  manager.SetMyParticipantIdentifier(Pid(2, 2));
  EXPECT_EQ(manager.GetMyParticipantIdentifier(), Pid(2, 2));
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_FALSE(manager.IsMeetingOptionsPresetB());
  manager.SetMeetingOptionsPreset(false, true);
  EXPECT_FALSE(manager.IsMeetingOptionsPresetA());
  EXPECT_TRUE(manager.IsMeetingOptionsPresetB());

  manager.AllowToAllOthers(true);
  manager.ProcessAccessControlCommand(oxhelper::BCommand());
  manager.OnMeetingOptionsChanged();
  // Each of the three calls leaves a level 300 warning with its own name in it, and none of them
  // reaches a hook.
  for (const wchar_t* name : {L"AllowToAllOthers", L"ProcessAccessControlCommand", L"OnMeetingOptionsChanged"}) {
    EXPECT_TRUE(log.Contains(std::wstring(name) + L" - not supported in meetings", 300)) << name;
  }
  EXPECT_TRUE(manager.hooks.empty());
}

}  // namespace
}  // namespace oxtest::quorrel

/*
 * Checks how a participant's permissions come from the defaults of its roles with custom rights on
 * top, and who may ask to change them. AllowTo and the named slots of the interface only record a
 * request in rightRequests; AllowedTo changes once HandleSetParticipantCustomRights or
 * HandleSetDefaultRights has processed a message. The tests build those messages with the helpers
 * below, feed them to the manager and compare the result code, the reported changes and the log.
 * Messages that do not parse must throw and leave the stored rights and the hooks untouched.
 */
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "participants/RightsMap.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace oxtest::quorrel {
namespace {

using RgtChange = oxclientbase::quorrel::CQuorrelManager::CustomRightChange;
using RgtRequest = RecordingQuorrelManager::RightRequest;
using oxhelper::ParticipantPermission;

// Wherever a request for permission 2 is expected to go out, the own participant joins with the
// first bit and the target with the second.
constexpr std::uint64_t kRgtCanRemoteControl = 1U << 12;
constexpr std::uint64_t kRgtRemoteControllable = 1U << 11;

// Values in the inner map are the alterations themselves: 1 grants, 2 revokes and 3 resets, as the
// steps of CustomRightsMessages show. Since both levels are maps, participants and permissions go
// into the message without duplicates.
oxhelper::BCommand RgtCustomRights(const std::map<oxhelper::ParticipantIdentifier, std::map<std::int32_t, std::int32_t>>& in) {
  oxhelper::CustomRightsAlterations alterations;
  for (const auto& [participant, rights] : in) {
    // Indexing creates the participant's entry even if its inner map is empty, so such a
    // participant is still named in the message.
    auto& target = alterations[participant];
    for (const auto& [permission, value] : rights) target[ParticipantPermission(permission)] = value;
  }
  oxhelper::MeetingSetCustomRightsMessage message;
  message.SetAlterations(alterations);
  return message.GetCommand();
}

// Attaches bytes that the handlers fail to parse. The parameter id is taken from the default
// rights message, but the helper serves custom rights messages as well; the command is taken by
// value, so the caller's own stays intact.
oxhelper::BCommand RgtBrokenAlterations(oxhelper::BCommand command) {
  const std::uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 1};
  command.AddParam(oxhelper::MeetingSetDefaultRightsMessage::kParamAlterations, bytes, sizeof bytes);
  return command;
}

class CQuorrelManagerRightsTest : public testing::Test {
 protected:
  // Attendees (role 2) hold 4, 5 and 6 by default; presenters (1) hold 2.
  void SetUp() override { manager.SetDefaultRights(DefaultRights({{2, {{4, 1}, {5, 1}, {6, 1}}}, {1, {{2, 1}}}})); }

  // The identifiers ascend, and the custom rights test relies on that when it places an unknown
  // one between own and p.
  const oxhelper::ParticipantIdentifier own = Pid(1, 5), p = Pid(1, 7), q = Pid(1, 8);
  RecordingQuorrelManager manager{own};
  LogCapture log;
};

TEST_F(CQuorrelManagerRightsTest, AllowToChecksTheOwnRoleAndTheCurrentState) {
  struct Case {
    const char* name;
    std::int32_t ownRoles;
    std::int32_t permission;
    bool allow;
    bool requested;
    std::vector<std::wstring> lines;
  };
  const std::wstring refused = L"AllowTo - not an organizer/presenter, can't change right ";
  // A request goes out only if the own role may change the permission and the wanted state differs
  // from the present one. The target holds 4, 5 and 6: allowing 7 is asked for, allowing 6 is not,
  // taking 6 away is. A refusal for lack of role logs one line, a call that would change nothing
  // logs none, and numbers outside 1 to 13 log two lines even with both roles.
  const std::vector<Case> cases{
      {"organizer may not change 3", 4, 3, true, false, {refused + L"3"}},
      {"organizer asks for 6", 4, 7, true, true, {}},
      {"organizer: 6 already held", 4, 6, true, false, {}},
      {"organizer takes 6", 4, 6, false, true, {}},
      {"presenter may not change 1", 1, 1, false, false, {refused + L"1"}},
      {"presenter takes 4", 1, 4, false, true, {}},
      {"presenter: 3 already lacking", 1, 3, false, false, {}},
      {"both may change 13", 5, 13, true, true, {}},
      {"permission 0", 5, 0, true, false, {L"AllowTo - unknown permission 0", refused + L"0"}},
      {"permission 14", 5, 14, true, false, {L"AllowTo - unknown permission 14", refused + L"14"}},
      {"attendee", 2, 6, false, false, {refused + L"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's manager is left aside because the own role varies and requests would pile up.
    // Only attendees get defaults here, so the target's rights are exactly 4, 5 and 6.
    RecordingQuorrelManager m(own);
    m.SetDefaultRights(DefaultRights({{2, {{4, 1}, {5, 1}, {6, 1}}}}));
    ASSERT_TRUE(m.Add(AddCommand(own, c.ownRoles)));
    ASSERT_TRUE(m.Add(AddCommand(p, 2)));
    // Drops whatever the joins logged, since the number of lines is compared below.
    log.Clear();
    EXPECT_EQ(m.AllowTo(p, c.permission, c.allow), c.requested);
    const std::vector<RgtRequest> expected =
        c.requested ? std::vector<RgtRequest>{{p, ParticipantPermission(c.permission), c.allow}} : std::vector<RgtRequest>{};
    EXPECT_EQ(m.rightRequests, expected);
    for (const auto& line : c.lines) EXPECT_TRUE(log.Contains(line, 300)) << std::string(line.begin(), line.end());
    // Together with the search for each line this rules out extra ones, so the silent rows are
    // really silent.
    EXPECT_EQ(log.Lines().size(), c.lines.size());
    // The record changes only when the custom rights message comes back.
    EXPECT_EQ(m.AllowedTo(p, c.permission), c.permission >= 4 && c.permission <= 6);
    EXPECT_FALSE(m.lockedInHook);
  }
}

// The own participant has both roles, so the missing target is the only reason for the answer.
// Unlike a role request for an unknown participant, this leaves no log line.
TEST_F(CQuorrelManagerRightsTest, AllowToAnUnknownParticipantAsksNothing) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 5)));
  log.Clear();
  EXPECT_FALSE(manager.AllowTo(p, 6, false));
  EXPECT_FALSE(manager.AllowedTo(p, 6));
  EXPECT_TRUE(manager.rightRequests.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CQuorrelManagerRightsTest, EachInterfaceSlotStandsForItsPermission) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 5, 0x3 | kRgtCanRemoteControl)));
  // With role 8 no default applies, so whatever p is allowed later comes from a custom right
  // alone.
  ASSERT_TRUE(manager.Add(AddCommand(p, 8, 0x3 | kRgtRemoteControllable)));  // a role that grants nothing
  using Query = bool (oxclientbase::IBaseParticipantManager::*)(const oxhelper::ParticipantIdentifier&) const;
  using Grant = bool (oxclientbase::IBaseParticipantManager::*)(const oxhelper::ParticipantIdentifier&, bool);
  // Permission 8 is reached through two slots and 11 through none. The pointers are to members of
  // the interface, so a slot wired to the wrong permission shows up here.
  const std::vector<std::pair<Query, std::int32_t>> queries{
      {&oxclientbase::IBaseParticipantManager::AllowedToVideoScope, 1},
      {&oxclientbase::IBaseParticipantManager::AllowedToChatScope, 2},
      {&oxclientbase::IBaseParticipantManager::AllowedToFileBoxRight2, 3},
      {&oxclientbase::IBaseParticipantManager::AllowedToScreenVideoRight2, 5},
      {&oxclientbase::IBaseParticipantManager::AllowedToAudioRight2, 6},
      {&oxclientbase::IBaseParticipantManager::AllowedToAudioRight1, 7},
      {&oxclientbase::IBaseParticipantManager::AllowedToChatRights, 8},
      {&oxclientbase::IBaseParticipantManager::AllowedToRemoteAudioRight2, 9},
      {&oxclientbase::IBaseParticipantManager::AllowedToRemoteAudioRight1, 10},
      {&oxclientbase::IBaseParticipantManager::AllowedToVideoRight1, 12},
      {&oxclientbase::IBaseParticipantManager::AllowedToVideoRight2, 13},
      {&oxclientbase::IBaseParticipantManager::AllowedToPrintRight2, 4},
      {&oxclientbase::IBaseParticipantManager::AllowedToChatRight2, 8},
  };
  // The same mapping for the changing side, except that the second slot for 8 has no counterpart
  // in this list.
  const std::vector<std::pair<Grant, std::int32_t>> grants{
      {&oxclientbase::IBaseParticipantManager::AllowToVideoScope, 1},
      {&oxclientbase::IBaseParticipantManager::AllowToChatScope, 2},
      {&oxclientbase::IBaseParticipantManager::AllowToFileBoxRight2, 3},
      {&oxclientbase::IBaseParticipantManager::AllowToScreenVideoRight2, 5},
      {&oxclientbase::IBaseParticipantManager::AllowToAudioRight2, 6},
      {&oxclientbase::IBaseParticipantManager::AllowToAudioRight1, 7},
      {&oxclientbase::IBaseParticipantManager::AllowToChatRights, 8},
      {&oxclientbase::IBaseParticipantManager::AllowToRemoteAudioRight2, 9},
      {&oxclientbase::IBaseParticipantManager::AllowToRemoteAudioRight1, 10},
      {&oxclientbase::IBaseParticipantManager::AllowToVideoRight1, 12},
      {&oxclientbase::IBaseParticipantManager::AllowToVideoRight2, 13},
      {&oxclientbase::IBaseParticipantManager::AllowToPrintRight2, 4},
  };
  oxclientbase::IBaseParticipantManager& base = manager;
  // Each round grants a single permission and asks all slots about it. For 8 both of its queries
  // must say yes and the rest no; for 11 every query must say no.
  for (std::int32_t held = 1; held <= 13; ++held) {
    SCOPED_TRACE(held);
    RecordingQuorrelManager m(own);
    ASSERT_TRUE(m.Add(AddCommand(own, 5, 0x3 | kRgtCanRemoteControl)));
    ASSERT_TRUE(m.Add(AddCommand(p, 8, 0x3 | kRgtRemoteControllable)));
    ASSERT_EQ(m.HandleSetParticipantCustomRights(RgtCustomRights({{p, {{held, 1}}}})), 2);
    oxclientbase::IBaseParticipantManager& b = m;
    for (const auto& [query, permission] : queries) EXPECT_EQ((b.*query)(p), permission == held) << permission;
    // Each slot is asked for the opposite of what is held, because asking for the present state
    // would send nothing. With 5 held, the slot for 5 is told to take it away and the others to
    // grant theirs.
    for (const auto& [grant, permission] : grants) {
      m.rightRequests.clear();
      EXPECT_TRUE((b.*grant)(p, permission != held)) << permission;
      EXPECT_EQ(m.rightRequests, (std::vector<RgtRequest>{{p, ParticipantPermission(permission), permission != held}}));
    }
  }
  // These slots are outside the loop; they are checked on the fixture's manager, where own has
  // roles 1 and 4 (5) and p only role 8.
  EXPECT_FALSE(base.AllowedToGeneralRight5(p));
  EXPECT_TRUE(base.AllowedToGeneralRight5(own));
  EXPECT_TRUE(base.AllowedToGeneralRight4(own));
}

TEST_F(CQuorrelManagerRightsTest, PermissionTwoIsGrantedOnlyWhereRemoteControlIsPossible) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 5, 0x3 | kRgtCanRemoteControl)));
  ASSERT_TRUE(manager.Add(AddCommand(p, 1)));  // presenter: holds 2, but cannot be remote controlled
  ASSERT_TRUE(manager.Add(AddCommand(q, 1, 0x3 | kRgtRemoteControllable)));
  // p does hold permission 2 through the presenter default, so the call would change something;
  // the missing capability alone stops it. q differs from p only in that bit.
  EXPECT_FALSE(manager.AllowToChatScope(p, false));
  EXPECT_TRUE(manager.rightRequests.empty());
  EXPECT_TRUE(manager.AllowToChatScope(q, false));
  EXPECT_EQ(manager.rightRequests, (std::vector<RgtRequest>{{q, ParticipantPermission(2), false}}));
}

// The item reads 2 while the own participant lacks permission 2 or has no record, and 0 once it
// holds it. Item 1 stays 0 throughout.
TEST_F(CQuorrelManagerRightsTest, AccessControlItemTwoFollowsTheOwnPermissionTwo) {
  EXPECT_EQ(manager.GetAccessControlItem(2), 2);  // the own participant is not known yet
  ASSERT_TRUE(manager.Add(AddCommand(own, 2)));
  EXPECT_EQ(manager.GetAccessControlItem(2), 2);
  EXPECT_EQ(manager.GetAccessControlItem(1), 0);
  // Attendees do not get 2 by default, so a custom grant is what flips the item.
  ASSERT_EQ(manager.HandleSetParticipantCustomRights(RgtCustomRights({{own, {{2, 1}}}})), 2);
  EXPECT_EQ(manager.GetAccessControlItem(2), 0);
  EXPECT_EQ(manager.GetAccessControlItem(1), 0);
}

TEST_F(CQuorrelManagerRightsTest, AssigningRolesNeedsTheOwnRole) {
  ASSERT_TRUE(manager.Add(AddCommand(p, 2)));
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(p));  // the own participant is unknown
  ASSERT_TRUE(manager.Add(AddCommand(own, 1)));
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(p));
  // A presenter may hand out its own role but not the organizer's.
  EXPECT_TRUE(manager.AllowedToAssignPresenter(p));
  // At this point q has no record, which is refused just like the missing capabilities after it
  // joins.
  EXPECT_FALSE(manager.AllowedToAssignPresenter(q));
  ASSERT_TRUE(manager.Add(AddCommand(q, 2, 0)));  // lacks the capabilities of both roles
  EXPECT_FALSE(manager.AllowedToAssignPresenter(q));
  // Adding an identifier that is already in the table is accepted and replaces its roles, here 1
  // by 4.
  ASSERT_TRUE(manager.Add(AddCommand(own, 4)));
  EXPECT_TRUE(manager.AllowedToAssignOrganizer(p));
  EXPECT_FALSE(manager.AllowedToAssignOrganizer(q));
  EXPECT_TRUE(manager.AllowedToAssignPresenter(p));
}

TEST_F(CQuorrelManagerRightsTest, CustomRightsMessages) {
  // The steps share one manager and build on each other, so a right revoked or granted in one row
  // is the starting state of the next.
  struct Step {
    const char* name;
    std::map<oxhelper::ParticipantIdentifier, std::map<std::int32_t, std::int32_t>> rights;
    std::int32_t result;
    std::vector<RgtChange> reported;
  };
  const oxhelper::ParticipantIdentifier unknown = Pid(1, 6);  // before p in identifier order
  // The result is 2 as soon as one named participant is known and 1 if none is, whether or not a
  // right changed. Only real changes are reported, with 1 for held and 0 for lost: revoking 5 from
  // an attendee gives 0, repeating it gives nothing. Permission 0 is reported after 1 and 13,
  // while 14 and 200 do not appear under their own numbers.
  const std::vector<Step> steps{
      {"revoke 5 held by role", {{p, {{5, 2}}}}, 2, {{p, ParticipantPermission(5), 0}}},
      {"again: nothing changes", {{p, {{5, 2}}}}, 2, {}},
      {"reset changes nothing", {{p, {{5, 3}, {7, 3}}}}, 2, {}},
      {"revoke what is lacking", {{p, {{8, 2}}}}, 2, {}},
      {"grants reported 1, 13, 0",
       {{p, {{0, 1}, {13, 1}, {1, 1}, {14, 1}, {200, 1}}}},
       2,
       {{p, ParticipantPermission(1), 1}, {p, ParticipantPermission(13), 1}, {p, ParticipantPermission(0), 1}}},
      {"unknown participant skipped",
       {{unknown, {{7, 1}}}, {p, {{7, 1}}}, {q, {{6, 2}}}},
       2,
       {{p, ParticipantPermission(7), 1}, {q, ParticipantPermission(6), 0}}},
      {"only unknown participants", {{unknown, {{7, 1}}}}, 1, {}},
      {"empty", {}, 1, {}},
  };
  ASSERT_TRUE(manager.Add(AddCommand(p, 2)));
  ASSERT_TRUE(manager.Add(AddCommand(q, 2)));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    manager.customChanges.clear();
    log.Clear();
    EXPECT_EQ(manager.HandleSetParticipantCustomRights(RgtCustomRights(step.rights)), step.result);
    // Without a change the hook is not called at all, which differs from a call with an empty
    // list.
    if (step.reported.empty()) {
      EXPECT_TRUE(manager.customChanges.empty());
    } else {
      // One message gives one call that carries the changes of all its participants.
      EXPECT_EQ(manager.customChanges, (std::vector<std::vector<RgtChange>>{step.reported}));
    }
    const bool namesUnknown = step.rights.count(unknown) != 0;
    EXPECT_EQ(log.Contains(L"HandleSetParticipantCustomRights - no pid " + unknown.ToString(), 300), namesUnknown);
  }
  EXPECT_FALSE(manager.AllowedTo(p, 5));
  EXPECT_TRUE(manager.AllowedTo(p, 7));
  EXPECT_FALSE(manager.AllowedTo(p, 14));
  EXPECT_FALSE(manager.lockedInHook);

  // A revocation of what is lacking stores nothing: a later role grant counts.
  ASSERT_EQ(manager.HandleSetParticipantCustomRights(RgtCustomRights({{q, {{9, 2}}}})), 2);
  // The new defaults replace the old ones for participants already in the table, and their rights
  // are counted again. q had 9 revoked while lacking it and now gets it from the role.
  manager.HandleSetDefaultRights(DefaultRights({{2, {{9, 1}, {5, 1}}}}).GetCommand());
  EXPECT_TRUE(manager.AllowedTo(q, 9));
  // A custom 2 stays through a recount that grants the permission again.
  EXPECT_FALSE(manager.AllowedTo(p, 5));

  const auto broken = RgtBrokenAlterations(oxhelper::MeetingSetCustomRightsMessage().GetCommand());
  manager.customChanges.clear();
  // The exception must come before anything is reported.
  EXPECT_THROW(manager.HandleSetParticipantCustomRights(broken), oxhelper::CException);
  EXPECT_TRUE(manager.customChanges.empty());
}

TEST_F(CQuorrelManagerRightsTest, DefaultRightsThatDoNotParseAreNotStored) {
  ASSERT_TRUE(manager.Add(AddCommand(p, 2)));
  const auto fresh = DefaultRights({{2, {{9, 1}}}});
  // Permission 5 was part of the defaults from SetUp and is gone afterwards: a new message
  // replaces the whole set and is not merged into it.
  manager.HandleSetDefaultRights(fresh.GetCommand());
  EXPECT_EQ(manager.hooks, (std::vector<std::string>{"OnMeetingDefaultRightsChanged"}));
  EXPECT_TRUE(manager.AllowedTo(p, 9));
  EXPECT_FALSE(manager.AllowedTo(p, 5));
  oxhelper::BCommand stored;
  manager.GetDefaultMeetingRights(stored);
  // The getter gives back a command equal to the one received, so it can be compared as a whole
  // and passed on as a message.
  EXPECT_EQ(stored, fresh.GetCommand());
  EXPECT_EQ(stored.GetCommandType(), 21);
  EXPECT_EQ(stored.GetCommandClass(), 6);

  manager.hooks.clear();
  EXPECT_THROW(manager.HandleSetDefaultRights(RgtBrokenAlterations(oxhelper::MeetingSetDefaultRightsMessage().GetCommand())),
               oxhelper::CException);
  EXPECT_TRUE(manager.hooks.empty());
  // The output still contains the command from the first read, so equality here means the failed
  // message neither replaced nor cleared the stored one.
  manager.GetDefaultMeetingRights(stored);
  EXPECT_EQ(stored, fresh.GetCommand());
  // Joins still count against the stored rights.
  ASSERT_TRUE(manager.Add(AddCommand(q, 2)));
  EXPECT_TRUE(manager.AllowedTo(q, 9));
}

TEST_F(CQuorrelManagerRightsTest, RightsHooksMayCallBackIntoTheManager) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 5)));
  ASSERT_TRUE(manager.Add(AddCommand(p, 2)));
  std::vector<bool> seen;
  // Both reads take place inside the hook. The command is fetched only for the sake of the call;
  // its content is not looked at.
  manager.inHook = [&](RecordingQuorrelManager& m) {
    seen.push_back(m.AllowedTo(p, 9));
    oxhelper::BCommand rights;
    m.GetDefaultMeetingRights(rights);
  };
  EXPECT_TRUE(manager.AllowTo(p, 9, true));  // RequestRightChange
  ASSERT_EQ(manager.HandleSetParticipantCustomRights(RgtCustomRights({{p, {{9, 1}}}})), 2);  // OnCustomRightsChanged
  // Empty defaults take away everything granted by role, but the custom grant of 9 survives.
  manager.HandleSetDefaultRights(DefaultRights({}).GetCommand());                          // OnMeetingDefaultRightsChanged
  EXPECT_EQ(manager.hooks,
            (std::vector<std::string>{"RequestRightChange", "OnCustomRightsChanged", "OnMeetingDefaultRightsChanged"}));
  // False while the request is merely sent; true in the next hook, which shows that custom rights
  // are stored before the hook is called; and true again after the recount.
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
  EXPECT_FALSE(manager.lockedInHook);
}

}  // namespace
}  // namespace oxtest::quorrel

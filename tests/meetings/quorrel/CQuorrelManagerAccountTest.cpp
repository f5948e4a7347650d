/*
 * Checks how a CQuorrelManager handles account ids, display names, picture URLs and role requests.
 * The tests fill the participant table through Add, call a setter on the recording manager and
 * compare what it would have sent, kept in participantChanges, roleRequests, rightRequests and
 * hooks. Two kinds of setter are told apart by reading the getters afterwards: SetMyAccountData
 * and SetParticipantAccountId write the record at once, while name, picture and role calls only
 * ask and leave the record as it was. Tables of steps share one manager, so their rows depend on
 * order; the role cases build a new manager for each row.
 */
#include "core/commands/BCommand.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/quorrel/CQuorrelManager.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"
#include "support/LogCapture.h"
#include "tests/meetings/quorrel/QuorrelTestSupport.h"
#include "tests/meetings/quorrel/RecordingQuorrelManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::quorrel {
namespace {

using AccChange = RecordingQuorrelManager::ParticipantChange;
using AccRoleRequests = std::vector<std::pair<oxhelper::ParticipantIdentifier, std::int32_t>>;

// Combined with the 0x3 default by OR, so a participant joins with 0x1003 or 0x803. The step-down
// test gives the first to the own participant and the second to those whose input can be
// controlled.
constexpr std::uint64_t kAccCanRemoteControl = 1U << 12;
constexpr std::uint64_t kAccRemoteControllable = 1U << 11;

// The account goes in as an unsigned number although the getters hand it back signed, so ids past
// 2^31 read as negative.
oxhelper::BCommand AccAddWithAccount(const oxhelper::ParticipantIdentifier& id, std::int32_t roles, std::uint32_t account,
                                     const std::wstring& name, const std::string& url, std::uint64_t caps = 0x3) {
  oxhelper::BCommand command = AddCommand(id, roles, caps);
  command.AddParamUInt(oxhelper::MeetingAddParticipantMessage::kParamAccountID, account);
  command.AddParamString(oxhelper::MeetingAddParticipantMessage::kParamName, name);
  command.AddParamStringA(oxhelper::MeetingAddParticipantMessage::kParamAccountPictureURL, url);
  return command;
}

// The manager knows its own identifier from construction, but no record exists until a test adds
// one. The identifier called unknown is not added by any test here, which makes it the probe for
// failed lookups.
class CQuorrelManagerAccountTest : public testing::Test {
 protected:
  const oxhelper::ParticipantIdentifier own = Pid(1, 5), a = Pid(1, 7), b = Pid(1, 8), unknown = Pid(4, 4);
  RecordingQuorrelManager manager{own};
  LogCapture log;
};

TEST_F(CQuorrelManagerAccountTest, OwnAccountDataSendsOnlyWhatChanged) {
  // A default-constructed identifier means there is no own participant at all, so the call fails
  // before any hook runs.
  RecordingQuorrelManager nobody{oxhelper::ParticipantIdentifier()};
  EXPECT_FALSE(nobody.SetMyAccountData(1, "u", L"n"));
  EXPECT_TRUE(nobody.hooks.empty());
  EXPECT_FALSE(manager.SetMyAccountData(1, "u", L"n"));  // the own participant is not in the table yet
  ASSERT_TRUE(manager.Add(AccAddWithAccount(own, 2, 42, L"Me", "http://me")));

  // The rows are run against one record: each one is compared with what the row before it stored,
  // so they can't be reordered.
  struct Step {
    const char* name;
    std::int32_t account;
    std::string url;
    std::wstring displayName;
    std::vector<AccChange> sent;
  };
  const std::vector<Step> steps{
      {"unchanged", 42, "http://me", L"Me", {}},
      {"name only", 42, "http://me", L"Myself", {{own, L"Myself", std::nullopt, std::nullopt}}},
      {"all three", 7, "http://x", L"X", {{own, L"X", "http://x", 7U}}},
      {"account past 2^31", -1, "http://x", L"X", {{own, std::nullopt, std::nullopt, 0xFFFFFFFFU}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    manager.participantChanges.clear();
    // The answer is true even for the unchanged row: it tells that the own record was found, not
    // that something was sent.
    EXPECT_TRUE(manager.SetMyAccountData(step.account, step.url, step.displayName));
    EXPECT_EQ(manager.participantChanges, step.sent);
  }
  // Reading back right after the calls shows that the own data is stored without waiting for a
  // message, and that the account is signed again on the way out.
  std::wstring name;
  std::string url;
  std::optional<std::int32_t> account;
  ASSERT_TRUE(manager.GetParticipantName(own, name));
  ASSERT_TRUE(manager.GetAccountPictureURL(own, url));
  ASSERT_TRUE(manager.GetParticipantAccountId(own, account));
  EXPECT_EQ(name, L"X");
  EXPECT_EQ(url, "http://x");
  EXPECT_EQ(account, -1);
  EXPECT_FALSE(manager.lockedInHook);
}

TEST_F(CQuorrelManagerAccountTest, GettersLeaveTheOutputOfAnUnknownParticipant) {
  ASSERT_TRUE(manager.Add(AddCommand(a, 2)));
  // Values no record contains, so any write by a failing getter would show.
  std::wstring name = L"keep";
  std::string url = "keep";
  std::optional<std::int32_t> account = 9;
  EXPECT_FALSE(manager.GetParticipantName(unknown, name));
  EXPECT_FALSE(manager.GetAccountPictureURL(unknown, url));
  EXPECT_FALSE(manager.GetParticipantAccountId(unknown, account));
  EXPECT_EQ(name, L"keep");
  EXPECT_EQ(url, "keep");
  EXPECT_EQ(account, 9);
  // A known participant without an account id is a success: the 9 from above is overwritten with
  // an empty optional, unlike in the failed lookup.
  EXPECT_TRUE(manager.GetParticipantAccountId(a, account));
  EXPECT_EQ(account, std::nullopt);  // no account id in its record
}

TEST_F(CQuorrelManagerAccountTest, AccountIdsAndTheHistory) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 2)));
  ASSERT_TRUE(manager.Add(AddCommand(a, 2)));
  ASSERT_TRUE(manager.Add(AddCommand(b, 1)));
  // The known flag is both the expected return value and the switch for whether an announcement is
  // expected.
  struct Step {
    const char* name;
    oxhelper::ParticipantIdentifier who;
    std::optional<std::int32_t> account;
    bool known;
    std::set<std::uint32_t> history;
  };
  // The history only grows along these rows: 12 stays after b's id becomes 0 and after it is
  // removed. Attendee a (role 2) leaves no trace, presenter b (role 1) does.
  const std::vector<Step> steps{
      {"plain attendee: stored, not recorded", a, 11, true, {}},
      {"again: sent all the same", a, 11, true, {}},
      {"a presenter: recorded", b, 12, true, {12}},
      {"0 never recorded", b, 0, true, {12}},
      {"removed", b, std::nullopt, true, {12}},
      {"unknown", unknown, 13, false, {12}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    manager.participantChanges.clear();
    EXPECT_EQ(manager.SetParticipantAccountId(step.who, step.account), step.known);
    // The cast repeats the signed to unsigned step of the announcement. For the "removed" row it
    // stays empty, so the expected change has three empty fields and is still sent.
    const std::optional<std::uint32_t> sent =
        step.account ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*step.account)) : std::nullopt;
    std::vector<AccChange> expected;
    if (step.known) expected.push_back({step.who, std::nullopt, std::nullopt, sent});
    EXPECT_EQ(manager.participantChanges, expected);
    EXPECT_EQ(manager.GetParticipantHistory(), step.history);
    if (step.known) {
      std::optional<std::int32_t> stored;
      ASSERT_TRUE(manager.GetParticipantAccountId(step.who, stored));
      EXPECT_EQ(stored, step.account);
    }
  }
  // Everyone seeing everyone records every account id.
  ASSERT_TRUE(manager.ModifyMeetingSetting(3, true));
  // The 11 that a held when the setting was switched on is missing from the history: switching it
  // on records nothing by itself, only ids set afterwards count.
  EXPECT_TRUE(manager.SetParticipantAccountId(a, 14));
  EXPECT_EQ(manager.GetParticipantHistory(), (std::set<std::uint32_t>{12, 14}));
  EXPECT_FALSE(manager.lockedInHook);
}

TEST_F(CQuorrelManagerAccountTest, NameAndPictureChangesAreOnlyAnnounced) {
  ASSERT_TRUE(manager.Add(AccAddWithAccount(a, 2, 3, L"Ann", "http://ann")));
  // For an unchanged value the two setters answer differently, true for the name and false for the
  // picture, yet neither announces anything.
  EXPECT_TRUE(manager.SetParticipantName(a, L"Ann"));
  EXPECT_FALSE(manager.SetAccountPictureURL(a, "http://ann"));
  EXPECT_TRUE(manager.participantChanges.empty());
  EXPECT_TRUE(manager.SetParticipantName(a, L"Anna"));
  EXPECT_TRUE(manager.SetAccountPictureURL(a, "http://anna"));
  EXPECT_FALSE(manager.SetParticipantName(unknown, L"x"));
  EXPECT_FALSE(manager.SetAccountPictureURL(unknown, "x"));
  // One entry for each accepted change, in call order, carrying just the field that changed; the
  // calls for the unknown participant add none.
  EXPECT_EQ(manager.participantChanges, (std::vector<AccChange>{{a, L"Anna", std::nullopt, std::nullopt},
                                                                {a, std::nullopt, "http://anna", std::nullopt}}));
  std::wstring name;
  ASSERT_TRUE(manager.GetParticipantName(a, name));
  EXPECT_EQ(name, L"Ann");  // until the change comes back
}

TEST_F(CQuorrelManagerAccountTest, RoleRequests) {
  struct Case {
    const char* name;
    std::int32_t ownRoles;
    bool organizerRole;  // else presenter
    oxhelper::ParticipantIdentifier target;
    bool on;
    std::int32_t answer;  // the flags asked for; SetPresenter answers whether it asked
    AccRoleRequests sent;
  };
  // The flags are the target's present roles with one bit set or cleared: 2 | 1 = 3 for presenter,
  // 2 | 4 = 6 for organizer, and 1 without its bit is 0. SetOrganizer answers these flags even
  // when it may not ask, as in the row where a presenter tries it and gets 6 with nothing sent.
  const std::vector<Case> cases{
      {"presenter gives presenter", 1, false, a, true, 3, {{a, 3}}},
      {"organizer gives presenter", 4, false, a, true, 3, {{a, 3}}},
      {"attendee may not", 2, false, a, true, 3, {}},
      {"already presenter", 1, false, b, true, 1, {}},
      {"presenter takes it", 4, false, b, false, 0, {{b, 0}}},
      {"unknown", 5, false, unknown, true, 0, {}},
      {"organizer gives organizer", 4, true, a, true, 6, {{a, 6}}},
      {"presenter may not give organizer", 1, true, a, true, 6, {}},
      {"organizer takes organizer", 4, true, own, false, 0, {{own, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The own role differs from row to row and the recorder accumulates, so each case starts from
    // an empty table.
    RecordingQuorrelManager m(own);
    ASSERT_TRUE(m.Add(AddCommand(own, c.ownRoles)));
    ASSERT_TRUE(m.Add(AddCommand(a, 2)));
    ASSERT_TRUE(m.Add(AddCommand(b, 1)));
    log.Clear();
    if (c.organizerRole) {
      EXPECT_EQ(m.SetOrganizer(c.target, c.on), c.answer);
    } else {
      // SetPresenter gives only a yes or no, so it is compared with whether a request is expected;
      // the answer column is not used here.
      EXPECT_EQ(m.SetPresenter(c.target, c.on), !c.sent.empty());
    }
    EXPECT_EQ(m.roleRequests, c.sent);
    EXPECT_EQ(m.GetParticipantType(a), 2);  // no role changes until the message comes back
    if (c.target == unknown) {
      EXPECT_TRUE(log.Contains(L"FunctionExecuteBinaryConditional  - dependent pid " + unknown.ToString() + L" not found",
                               300));
    }
    EXPECT_FALSE(m.lockedInHook);
  }
}

TEST_F(CQuorrelManagerAccountTest, APresenterSteppingDownWithdrawsRemoteInputFirst) {
  manager.SetDefaultRights(DefaultRights({{2, {{2, 1}}}}));  // attendees hold permission 2
  ASSERT_TRUE(manager.Add(AddCommand(own, 1, 0x3 | kAccCanRemoteControl)));
  ASSERT_TRUE(manager.Add(AddCommand(a, 2, 0x3 | kAccRemoteControllable)));
  ASSERT_TRUE(manager.Add(AddCommand(b, 2)));                                           // not controllable
  ASSERT_TRUE(manager.Add(AddCommand(Pid(1, 9), 2, 0x3 | kAccRemoteControllable)));  // lacks 2
  oxhelper::MeetingSetCustomRightsMessage revoke;
  // The value 2 revokes what the attendee default granted, so this participant is controllable but
  // no longer holds the permission.
  revoke.SetAlterations({{Pid(1, 9), {{oxhelper::ParticipantPermission(2), 2}}}});
  ASSERT_EQ(manager.HandleSetParticipantCustomRights(revoke.GetCommand()), 2);
  // The setup above may have called hooks too; clearing them leaves just the calls made by
  // stepping down.
  manager.hooks.clear();
  EXPECT_TRUE(manager.SetPresenter(own, false));
  EXPECT_EQ(manager.rightRequests,
            (std::vector<RecordingQuorrelManager::RightRequest>{{a, oxhelper::ParticipantPermission(2), false}}));
  // The order is the point: rights can be changed only by an organizer or presenter, so the
  // withdrawal has to go out before the role is given up.
  EXPECT_EQ(manager.hooks, (std::vector<std::string>{"RequestRightChange", "SendChangeParticipantRoleValue"}));
  EXPECT_EQ(manager.roleRequests, (AccRoleRequests{{own, 0}}));
}

TEST_F(CQuorrelManagerAccountTest, AccountHooksMayCallBackIntoTheManager) {
  ASSERT_TRUE(manager.Add(AddCommand(own, 5)));
  ASSERT_TRUE(manager.Add(AddCommand(a, 2)));
  std::vector<std::int32_t> seen;
  // Each hook reads the manager while the outer call is still running.
  manager.inHook = [&](RecordingQuorrelManager& m) { seen.push_back(m.GetParticipantType(a)); };
  EXPECT_TRUE(manager.SetMyAccountData(1, "u", L"n"));
  EXPECT_TRUE(manager.SetParticipantAccountId(a, 2));
  EXPECT_TRUE(manager.SetParticipantName(a, L"A"));
  EXPECT_TRUE(manager.SetAccountPictureURL(a, "http://a"));
  EXPECT_TRUE(manager.SetPresenter(a, true));
  EXPECT_EQ(manager.SetOrganizer(a, true), 6);
  // Six calls, one hook each, and a still has role 2 in all of them. That is also why SetOrganizer
  // asks for 6 and not 7 right after presenter was requested. The parentheses build six twos;
  // braces would build the list 6, 2.
  EXPECT_EQ(seen, (std::vector<std::int32_t>(6, 2)));
  EXPECT_FALSE(manager.lockedInHook);
}

}  // namespace
}  // namespace oxtest::quorrel

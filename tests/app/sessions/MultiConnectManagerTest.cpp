/*
 * Checks how pending login sessions that carry the same group number are gathered into one
 * registered group. A test builds a GroupWorld, adds members through the session manager, then
 * drives them with ReportState, NotifyClosed or the manager's leave and remove calls. A member's
 * report either moves the group's state or takes the member out, and the last one to go closes the
 * group and removes its entry. Effects are read from two records shared by the whole world: the
 * manager's added and removed signals, and the commands written to the members' channel. A lone
 * pending session and the login notifier are also tested without a manager.
 */
#include "app/sessions/MultiConnectManager.h"

#include "app/sessions/LoginGroupNotifier.h"
#include "app/sessions/PendingLoginOutgoingSession.h"
#include "app/sessions/PendingLoginOutgoingSessionGroup.h"
#include "core/runtime/Logging.h"
#include "support/RecordingNetworkSideChannel.h"
#include "tests/app/sessions/ServerEndpointWorld.h"
#include "tests/app/sessions/SessionManagementWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest::multi_connect_test {

namespace {

using oxsessionmanagement::ISessionManager;
using oxsessionmanagement::MultiConnectManager;
using oxsessionmanagement::PendingLoginOutgoingSession;
using oxsessionmanagement::PendingLoginOutgoingSessionGroup;
using oxsessionmanagement::PendingOutgoingSession;
using oxsessionmanagement::SessionManager;
using oxsessionmanagement::SessionState;
using oxsessionoutgoing::LoginGroupNotifier;
using oxsessionoutgoing::LoginNotification;
using oxtest::sessions::SpacedHex;
using oxtest::sessions::TestSessionManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A manager with the real multi-connect manager as its only part, its
// outgoing signals written down, and the members' channel recorded.
struct GroupWorld {
  GroupWorld() {
    SessionManager::Collaborators collaborators;
    collaborators.logins = std::make_shared<oxshared::LoginManager>();
    collaborators.makeParts = [this](const std::weak_ptr<ISessionManager>& self) {
      SessionManager::Parts parts;
      // The same object goes to the manager as a part and stays in the fixture, so that a test can
      // ask it for its group count. Member initialisers run before the constructor body, so the
      // pointer written here already exists whenever the callback is called.
      multiConnect = MultiConnectManager::Create(self);
      parts.multiConnectManager = multiConnect;
      return parts;
    };
    manager = std::make_shared<TestSessionManager>(nullptr, collaborators);
    manager->Initialise();
    connections.emplace_back(manager->ConnectOutgoingSessionAdded([this](const ISessionManager::OutgoingEntryPtr& e) {
      signals.push_back("added " + std::to_string(e->GetSessionType()));
    }));
    connections.emplace_back(manager->ConnectOutgoingSessionRemoved([this](const ISessionManager::OutgoingEntryPtr& e) {
      signals.push_back("removed " + std::to_string(e->GetSessionType()));
    }));
  }
  // A pending member of group `group` (none: not grouped).
  std::shared_ptr<PendingLoginOutgoingSession> Member(std::int32_t id, std::optional<std::int32_t> group = 4) {
    auto param = oxshared::CConnectParam::Create(manager, 1, true);
    param->SetSessionID(id);
    // Without a number neither the multi-connect flag nor a group number is set, which is how a
    // test gets a member that must stay outside the groups.
    if (group) {
      param->SetMultiConnect(true);
      param->SetGroupNumber(*group);
    }
    return std::make_shared<PendingLoginOutgoingSession>(id, param, channel);
  }
  // Finds the group by casting the registered entries, since a group is registered under an ID the
  // test does not know beforehand. With several groups the last one visited wins, and with none
  // the result is null. The result is an owning pointer, so a test that holds it keeps the group
  // alive.
  std::shared_ptr<PendingLoginOutgoingSessionGroup> Group() const {
    std::shared_ptr<PendingLoginOutgoingSessionGroup> group;
    const_cast<TestSessionManager&>(*manager).ForEachOutgoingSession([&group](const ISessionManager::OutgoingEntryPtr& e) {
      if (auto g = std::dynamic_pointer_cast<PendingLoginOutgoingSessionGroup>(e)) group = g;
      return true;
    });
    return group;
  }
  // The session IDs the network side was told to end.
  std::vector<std::int32_t> Ended() const {
    std::vector<std::int32_t> ids;
    // Parameter 252 carries the session ID, and the list keeps the order in which SentOf returns
    // the commands, so tests can compare the order of ending as well.
    for (const oxhelper::BCommand& command : channel->SentOf(4, 2)) ids.push_back(command.GetParamInt(252).second);
    return ids;
  }

  std::shared_ptr<oxtest::RecordingNetworkSideChannel> channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  std::shared_ptr<MultiConnectManager> multiConnect;
  std::shared_ptr<TestSessionManager> manager;
  std::vector<std::string> signals;
  // Declared last, so destroyed first: the handlers are disconnected before the signals list they
  // write to and the manager they listen to go away.
  std::vector<boost::signals2::scoped_connection> connections;
};

class MultiConnectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
};

TEST_F(MultiConnectManagerTest, AnEndedPendingSessionAsksTheNetworkSideToEndIt) {
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  PendingOutgoingSession pending(12, 1, channel);
  EXPECT_EQ(pending.GetState(), SessionState::Pending);
  auto early = oxtest::sessions::MakeCommand(21, 2);
  // Both values given to MakeCommand count: 22 with 2 and 21 with 6 are refused, and 21 with 2 is
  // accepted and kept as the buffered command.
  EXPECT_FALSE(pending.HandleCommand(oxtest::sessions::MakeCommand(22, 2)));
  EXPECT_FALSE(pending.HandleCommand(oxtest::sessions::MakeCommand(21, 6)));
  EXPECT_TRUE(pending.HandleCommand(early));
  EXPECT_EQ(pending.GetBufferedCommand(), early);
  pending.End(1);
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  // The session ID can be read from the bytes: FC is parameter 252, 04 00 00 00 its length, and 0C
  // 00 00 00 the value 12 in little-endian order, the ID given to the constructor.
  EXPECT_EQ(SpacedHex(sent[0].command), "04 03 06 04 00 00 00 00 00 00 00 FC 04 00 00 00 0C 00 00 00 FE 01 00 00 00 02");
  EXPECT_EQ(sent[0].processTypes, 0xFCFFFu);
  EXPECT_FALSE(sent[0].callback);

  PendingOutgoingSession orphan(13, 1, {});
  orphan.End(1);  // no channel: nothing, no crash
}

TEST_F(MultiConnectManagerTest, MembersOfOneNumberShareOneGroupRegisteredOnceUnderANewId) {
  GroupWorld world;
  const auto first = world.Member(101);
  const auto second = world.Member(102);
  world.manager->AddOutgoingSession(first);
  world.manager->AddOutgoingSession(second);
  // Two members were added but one signal came: the group is the registered entry, announced with
  // its own type 8, and the second member joins it silently.
  EXPECT_THAT(world.signals, ElementsAre("added 8"));
  const auto group = world.Group();
  ASSERT_TRUE(group);
  EXPECT_EQ(world.manager->GetOutgoingSessionCount(), 1);
  EXPECT_NE(group->GetSessionID(), 0);
  EXPECT_EQ(world.manager->GetOutgoingSession(group->GetSessionID()), group);
  EXPECT_EQ(world.manager->GetOutgoingSession(101), first) << "members are found through their group";
  // The members and the group share one login object, compared here by pointer, so a notification
  // sent through it serves the whole group.
  EXPECT_EQ(first->GetLoginObject(), group->GetLoginObject());
  // The search looks inside groups too: 102 is not an entry of its own, as the count of 1 above
  // shows, yet the predicate is offered it.
  EXPECT_TRUE(world.manager->HasOutgoingSessionMatching(
      [](const ISessionManager::OutgoingEntryPtr& e) { return e->GetSessionID() == 102; }));

  // Not grouped: another number makes its own group; no group flag, or another type, none.
  world.manager->AddOutgoingSession(world.Member(103, std::nullopt));
  // The two entries are the group of number 4 and the ungrouped session 103, which is registered
  // directly and leaves the group count at 1.
  EXPECT_EQ(world.manager->GetOutgoingSessionCount(), 2);
  EXPECT_EQ(world.multiConnect->GetGroupCount(), 1u);
  world.manager->AddOutgoingSession(world.Member(104, 5));
  EXPECT_EQ(world.multiConnect->GetGroupCount(), 2u);
}

TEST_F(MultiConnectManagerTest, TheLastMemberEndingClosesTheGroupWithItsStateAndFreesItsNumber) {
  GroupWorld world;
  const auto first = world.Member(101);
  const auto second = world.Member(102);
  world.manager->AddOutgoingSession(first);
  world.manager->AddOutgoingSession(second);
  auto group = world.Group();
  ASSERT_TRUE(group);
  const std::int32_t groupId = group->GetSessionID();
  std::vector<int> states;
  group->ConnectStateChanged([&states](int state) { states.push_back(state); });

  // State 7 takes the first member out, but the second is still there, so the group stays
  // registered and its state remains 0. When the second reports 8 nobody is left, and that last
  // report becomes the closing state.
  first->ReportState(7);
  EXPECT_TRUE(world.manager->HasOutgoingSessionWithId(groupId));
  EXPECT_EQ(group->GetGroupState(), 0);
  first->ReportState(2);  // no longer a member: nothing
  EXPECT_EQ(group->GetGroupState(), 0);
  second->ReportState(8);
  EXPECT_THAT(states, ElementsAre(8));
  EXPECT_EQ(group->GetLoginObject()->GetGroupState(), 8);
  EXPECT_FALSE(world.manager->HasOutgoingSessions());
  EXPECT_THAT(world.signals, ElementsAre("added 8", "removed 8"));
  EXPECT_THAT(world.Ended(), IsEmpty()) << "members that ended themselves are not ended again";

  // The test's own pointer is the last owner once the entry is removed. After the reset the group
  // must be gone, which shows that the multi-connect manager does not keep it alive, and its count
  // falls to 0.
  std::weak_ptr<PendingLoginOutgoingSessionGroup> gone = group;
  group.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(world.multiConnect->GetGroupCount(), 0u);
  // Number 4 is used again here, and must give a fresh group with a new session ID rather than
  // revive the closed one.
  world.manager->AddOutgoingSession(world.Member(105));
  const auto next = world.Group();
  ASSERT_TRUE(next);
  EXPECT_NE(next->GetSessionID(), groupId);
}

// The group's state only moves forward through the login steps; a failed
// member leaves a group that has others.
TEST_F(MultiConnectManagerTest, TheGroupStateMovesOnlyForwardThroughTheLoginSteps) {
  struct Case {
    int from;
    int reported;
    int expected;
  };
  // Steps may be skipped going forward, as in 1 then 5, while a lower report is ignored, as in 3
  // then 2. State 6 is the exception: it is taken from 0, but from 1 it leaves the group at 1.
  const std::vector<Case> table{{0, 3, 3}, {0, 6, 6}, {1, 2, 2}, {1, 5, 5}, {1, 6, 1}, {2, 3, 3}, {2, 1, 2},
                                {3, 2, 3}, {3, 4, 4}, {4, 5, 5}, {4, 3, 4}, {5, 4, 5}, {6, 5, 6}};
  for (const Case& c : table) {
    // A new world for each row, since a group's state cannot be moved back for the next case.
    GroupWorld world;
    const auto member = world.Member(101);
    world.manager->AddOutgoingSession(member);
    const auto group = world.Group();
    ASSERT_TRUE(group);
    // A fresh group already stands at 0, so a row starting there needs no first report.
    if (c.from != 0) member->ReportState(c.from);
    ASSERT_EQ(group->GetGroupState(), c.from);
    member->ReportState(c.reported);
    EXPECT_EQ(group->GetGroupState(), c.expected) << c.from << " then " << c.reported;
    // The only member stays in the group even after reporting 6, unlike the case below where
    // others remain.
    EXPECT_TRUE(group->HasChildren());
  }

  GroupWorld world;
  std::vector<std::shared_ptr<PendingLoginOutgoingSession>> members{world.Member(101), world.Member(102),
                                                                     world.Member(103)};
  for (const auto& member : members) world.manager->AddOutgoingSession(member);
  const auto group = world.Group();
  // With 101 and 103 still trying, the failure of 102 removes just that member, and the group's
  // state stays 0 instead of becoming 6.
  members[1]->ReportState(6);
  EXPECT_FALSE(group->FindChild(102));
  EXPECT_TRUE(group->FindChild(101));
  EXPECT_EQ(group->GetGroupState(), 0);
}

TEST_F(MultiConnectManagerTest, AMemberTakenOverLeavesTheGroupAndSilencesItsLoginNotifier) {
  GroupWorld world;
  const auto first = world.Member(101);
  const auto second = world.Member(102);
  world.manager->AddOutgoingSession(first);
  world.manager->AddOutgoingSession(second);
  const auto group = world.Group();
  std::vector<std::int32_t> taken;
  group->ConnectChildSessionTaken([&taken](const auto& child) { taken.push_back(child->GetSessionID()); });
  std::vector<int> heard;
  group->GetLoginObject()->Connect([&heard](const LoginNotification& n) { heard.push_back(n.state); });

  group->GetLoginObject()->Notify(1, 4, {});
  // State 9 marks the takeover. It raises the taken signal for 101 and silences the shared
  // notifier, so of the two notifications around it the 4 is heard and the 5 is not. The group
  // stays registered because 102 is still a member.
  first->ReportState(9);
  group->GetLoginObject()->Notify(1, 5, {});
  EXPECT_THAT(taken, ElementsAre(101));
  EXPECT_THAT(heard, ElementsAre(4));
  EXPECT_TRUE(world.manager->HasOutgoingSessionWithId(group->GetSessionID()));
  second->ReportState(9);
  EXPECT_EQ(group->GetGroupState(), 9);
  EXPECT_FALSE(world.manager->HasOutgoingSessions());
}

TEST_F(MultiConnectManagerTest, LeavingTheGroupOrAMemberEndsWhatItHolds) {
  GroupWorld world;
  // The IDs are added out of order on purpose: in the second world below, ending them as 101, 102,
  // 103 then cannot be mistaken for the order of adding.
  for (std::int32_t id : {103, 101, 102}) world.manager->AddOutgoingSession(world.Member(id));
  const auto group = world.Group();
  ASSERT_TRUE(group);

  world.manager->LeaveOutgoingSession(101, true);
  EXPECT_THAT(world.Ended(), ElementsAre(101));
  EXPECT_FALSE(group->FindChild(101));
  // The member is reached through its group, and closing it with true sends its end command just
  // as the leave call did for 101.
  world.manager->GetOutgoingSession(102)->NotifyClosed(true);
  EXPECT_THAT(world.Ended(), ElementsAre(101, 102));

  // Removing differs from leaving: 103 goes without an end command, so the list of ended sessions
  // stays at 101 and 102.
  world.manager->RemoveOutgoingSession(103);  // the last member: the group closes
  EXPECT_THAT(world.Ended(), ElementsAre(101, 102));
  EXPECT_FALSE(world.manager->HasOutgoingSessions());
  EXPECT_THAT(world.signals, ElementsAre("added 8", "removed 8"));

  GroupWorld second;
  for (std::int32_t id : {103, 101, 102}) second.manager->AddOutgoingSession(second.Member(id));
  second.manager->LeaveAllOutgoingSessions(true);
  EXPECT_THAT(second.Ended(), ElementsAre(101, 102, 103)) << "in ascending ID order";
  EXPECT_FALSE(second.manager->HasOutgoingSessionMatching([](const auto&) { return true; }));
}

// Each of the two one-time login steps goes to the listeners once; the rest always.
TEST_F(MultiConnectManagerTest, TheGroupsLoginNotifierForwardsEachOneTimeStepOnce) {
  LoginGroupNotifier notifier;
  std::vector<std::string> heard;
  notifier.Connect([&heard](const LoginNotification& n) {
    heard.push_back(std::to_string(n.kind) + "/" + std::to_string(n.state));
  });
  // Nine are sent and seven heard: the second 3/0 and the second 3/2 are dropped. The filter looks
  // at kind and state together, so 3/1 and 1/0 pass twice and 4/2 passes although state 2 was
  // already seen under kind 3.
  const std::vector<std::pair<int, int>> sent{{3, 0}, {3, 0}, {3, 2}, {3, 2}, {3, 1}, {3, 1}, {1, 0}, {1, 0}, {4, 2}};
  for (const auto& [kind, state] : sent) notifier.Notify(LoginNotification{kind, state, {}});
  EXPECT_THAT(heard, ElementsAre("3/0", "3/2", "3/1", "3/1", "1/0", "1/0", "4/2"));
  // Disabling stops the rest as well: 1/1 is not a one-time step, yet the count stays at 7.
  notifier.Disable();
  notifier.Notify(1, 1, std::map<std::int32_t, std::wstring>{{1, L"x"}});
  EXPECT_EQ(heard.size(), 7u);
}

}  // namespace

}  // namespace oxtest::multi_connect_test

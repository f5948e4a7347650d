/*
 * Checks the admission rules that one guard keeps for each OS session: who may host, join, hold VC
 * or AC, or be remote controlled at the same time. Every session brings a ConnectionGuardEntry; an
 * admission writes the role and the meeting into it, and Leave reads that entry to give the place
 * back. The entry must therefore stay with its session from admission to Leave. Most tests drive
 * the guard directly, and the last two go through LocalConnectionGuard, which works with a session
 * record and a shared guard.
 */
#include "network/session/CConnectionGuard.h"

#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace oxtest::c_connection_guard_test {
namespace {

using oxhelper::MeetingIdentifier;
using oxhelper::SupportSessionIdentifier;
using oxnetwork::CConnectionGuard;
using oxnetwork::ConnectionGuardEntry;

// Returns only the guard's own lines, in log order, so that a test can compare the first, the last
// or the whole list while other components log as well. The level check is an EXPECT because
// ASSERT macros need a function returning void.
std::vector<std::wstring> GuardLines(const LogCapture& log) {
  std::vector<std::wstring> lines;
  for (const auto& [level, text] : log.Lines()) {
    // With a start position of 0, rfind can only match at the very beginning, which makes this a
    // prefix test that doesn't scan the rest of the text.
    if (text.rfind(L"ConnectionGuard:", 0) == 0) {
      EXPECT_EQ(level, 100);
      lines.push_back(text);
    }
  }
  return lines;
}

TEST(CConnectionGuardTest, RemoteControlsAndHostingExcludeEachOther) {
  CConnectionGuard guard;
  LogCapture log;
  ConnectionGuardEntry first;
  ConnectionGuardEntry second;
  ConnectionGuardEntry host;
  MeetingIdentifier meeting(12345678);
  EXPECT_TRUE(guard.EnterIncomingRemoteControl(501, first));
  EXPECT_TRUE(guard.EnterIncomingRemoteControl(501, second));
  EXPECT_TRUE(guard.EnterIncomingRemoteControl(501, second)) << "a session already counted is admitted unchanged";
  EXPECT_EQ(guard.GetRemoteControlCount(501), 2);
  EXPECT_EQ(GuardLines(log).back(), L"ConnectionGuard: incoming remote control in sessions: 501(2)");
  // Two counted remote controls block hosting. The refusal must leave the entry without a role,
  // since an entry that claimed one would later give back a place it never had.
  EXPECT_FALSE(guard.TrySetHostMeeting(501, host, meeting));
  EXPECT_EQ(host.role, oxnetwork::kGuardRoleNone);

  guard.Leave(501, first);
  guard.Leave(501, second);
  EXPECT_FALSE(guard.HasIncomingRemoteControl(501));
  // Emptying the log makes front() below the first line written by the hosting call and not one
  // left from the remote controls.
  log.Clear();
  ConnectionGuardEntry host501;
  EXPECT_TRUE(guard.TrySetHostMeeting(501, host501, meeting));
  EXPECT_EQ(host501.role, oxnetwork::kGuardRoleHostedMeeting);
  // The log groups the meeting number in threes from the right, so 12345678 appears as
  // m12-345-678.
  EXPECT_EQ(GuardLines(log).front(), L"ConnectionGuard: hosted meetings in sessions: 501(m12-345-678)");

  ConnectionGuardEntry joiner;
  EXPECT_FALSE(guard.EnterJoinedMeeting(501, meeting, joiner)) << "the hosted meeting";
  // Hosting blocks joining the same meeting only: 87654321 is admitted while 12345678 is hosted,
  // whereas remote control is refused outright.
  EXPECT_TRUE(guard.EnterJoinedMeeting(501, MeetingIdentifier(87654321), joiner));
  ConnectionGuardEntry control;
  EXPECT_FALSE(guard.EnterIncomingRemoteControl(501, control)) << "a meeting is hosted";

  // Leave resets the entry it is given, so the meeting number is kept in a copy for the join at
  // the end of the test.
  ConnectionGuardEntry left = joiner;
  guard.Leave(501, joiner);
  EXPECT_EQ(joiner.role, oxnetwork::kGuardRoleNone);
  log.Clear();
  guard.Leave(501, joiner);
  EXPECT_TRUE(log.Lines().empty()) << "a second Leave changes nothing";
  EXPECT_TRUE(guard.EnterJoinedMeeting(501, left.meetingIdentifier, joiner)) << "the meeting was given back";
}

// A session that joined a meeting (or holds it as VC or AC) and is then
// admitted as a remote control gives the meeting back: after the session
// another one of the OS session can join it.
TEST(CConnectionGuardTest, ARemoteControlAdmissionGivesTheJoinedMeetingBack) {
  struct Case {
    const char* name;
    // A member pointer lets the same steps run for all three ways of holding a meeting, which
    // share this signature.
    bool (CConnectionGuard::*enter)(std::uint32_t, const MeetingIdentifier&, ConnectionGuardEntry&);
  };
  const Case cases[] = {{"joined", &CConnectionGuard::EnterJoinedMeeting},
                        {"VC", &CConnectionGuard::EnterJoinedVC},
                        {"AC", &CConnectionGuard::EnterJoinedAC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CConnectionGuard guard;
    const MeetingIdentifier meeting(12345678);
    ConnectionGuardEntry session;
    ASSERT_TRUE((guard.*c.enter)(501, meeting, session));
    // The same entry is passed again without a Leave in between, so the guard has to release the
    // old role itself before it counts the remote control.
    ASSERT_TRUE(guard.EnterIncomingRemoteControl(501, session));
    EXPECT_EQ(session.role, oxnetwork::kGuardRoleIncomingRemoteControl);
    EXPECT_EQ(guard.GetRemoteControlCount(501), 1);
    EXPECT_FALSE(guard.GetJoinedVCMeeting(501).IsValid());
    EXPECT_FALSE(guard.GetJoinedACMeeting(501).IsValid());
    guard.Leave(501, session);

    // A fresh entry proves the point: it could not take the same meeting if the first session's
    // hold had survived either the change of role or the Leave.
    ConnectionGuardEntry later;
    EXPECT_TRUE((guard.*c.enter)(501, meeting, later));
    EXPECT_EQ(guard.GetRemoteControlCount(501), 0);
  }
}

TEST(CConnectionGuardTest, AnEmptyGuardWritesOnlyNoRestrictions) {
  CConnectionGuard guard;
  ConnectionGuardEntry entry;
  EXPECT_TRUE(guard.EnterIncomingRemoteControl(501, entry));
  // The capture starts after the admission, so the comparison sees only what Leave writes.
  LogCapture log;
  guard.Leave(501, entry);
  EXPECT_EQ(GuardLines(log), std::vector<std::wstring>{L"ConnectionGuard: no restrictions"});
}

TEST(CConnectionGuardTest, OneVCAndOneACPerOSSession) {
  struct Case {
    const char* what;
    bool (CConnectionGuard::*enter)(std::uint32_t, const MeetingIdentifier&, ConnectionGuardEntry&);
    MeetingIdentifier (CConnectionGuard::*joined)(std::uint32_t);
    std::int32_t role;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"VC", &CConnectionGuard::EnterJoinedVC, &CConnectionGuard::GetJoinedVCMeeting, oxnetwork::kGuardRoleJoinedVC,
       L"ConnectionGuard: joined VC in sessions: 501(m100-000-001)"},
      {"AC", &CConnectionGuard::EnterJoinedAC, &CConnectionGuard::GetJoinedACMeeting, oxnetwork::kGuardRoleJoinedAC,
       L"ConnectionGuard: joined AC in sessions: 501(m100-000-001)"},
  };
  for (const Case& c : cases) {
    CConnectionGuard guard;
    LogCapture log;
    ConnectionGuardEntry first;
    ConnectionGuardEntry second;
    ConnectionGuardEntry vc;
    ConnectionGuardEntry ac;
    EXPECT_TRUE((guard.*c.enter)(501, MeetingIdentifier(100000001), first)) << c.what;
    EXPECT_EQ(first.role, c.role) << c.what;
    EXPECT_EQ(GuardLines(log).back(), c.line) << c.what;
    EXPECT_EQ((guard.*c.joined)(501).GetNumber(), 100000001) << c.what;
    // The second meeting has a different number, which shows that the limit belongs to the OS
    // session and not to the meeting.
    EXPECT_FALSE((guard.*c.enter)(501, MeetingIdentifier(100000002), second)) << c.what;
    EXPECT_FALSE(guard.EnterJoinedVC(501, MeetingIdentifier(100000003), vc)) << c.what << ": VC and AC exclude";
    EXPECT_FALSE(guard.EnterJoinedAC(501, MeetingIdentifier(100000003), ac)) << c.what;
    ConnectionGuardEntry joined;
    // A plain join of 100000001 is refused too, because the first session already holds that
    // meeting under its VC or AC role.
    EXPECT_FALSE(guard.EnterJoinedMeeting(501, MeetingIdentifier(100000001), joined)) << c.what;
    guard.Leave(501, first);
    EXPECT_FALSE((guard.*c.joined)(501).IsValid()) << c.what;
    // The entry refused above is used again; a refusal must not leave anything in it that hinders
    // a later admission.
    EXPECT_TRUE((guard.*c.enter)(501, MeetingIdentifier(100000002), second)) << c.what;
  }
}

TEST(CConnectionGuardTest, AJoinedMeetingSwitchesToVCOnceAndHostingTakesItOver) {
  CConnectionGuard guard;
  const MeetingIdentifier meeting(200000001);
  ConnectionGuardEntry a;
  ConnectionGuardEntry b;
  EXPECT_FALSE(guard.SwitchJoinedMeetingToVC(501, meeting, a)) << "not joined";
  ASSERT_TRUE(guard.EnterJoinedMeeting(501, meeting, a));
  ASSERT_TRUE(guard.EnterJoinedMeeting(501, MeetingIdentifier(200000002), b));
  EXPECT_TRUE(guard.SwitchJoinedMeetingToVC(501, meeting, a));
  EXPECT_EQ(a.role, oxnetwork::kGuardRoleJoinedVC);
  EXPECT_TRUE(guard.SwitchJoinedMeetingToVC(501, meeting, a)) << "already VC";
  EXPECT_FALSE(guard.SwitchJoinedMeetingToVC(501, MeetingIdentifier(200000002), b)) << "one VC per OS session";
  // The switch to VC failed because the first session holds that slot, yet b is still joined and
  // the AC slot is free, so this switch succeeds.
  EXPECT_TRUE(guard.SwitchJoinedMeetingToAC(501, MeetingIdentifier(200000002), b));

  // Hosting from the VC role hosts that meeting and frees the VC slot.
  MeetingIdentifier requested(999);
  EXPECT_TRUE(guard.TrySetHostMeeting(501, a, requested));
  EXPECT_EQ(requested.GetNumber(), 200000001);
  EXPECT_EQ(a.role, oxnetwork::kGuardRoleHostedMeeting);
  EXPECT_FALSE(guard.GetJoinedVCMeeting(501).IsValid());

  // Handing over gives up hosting but not the meeting, so the entry falls back to a plain join
  // with its number intact.
  guard.HandOverHosting(501, a);
  EXPECT_EQ(a.role, oxnetwork::kGuardRoleJoinedMeeting);
  EXPECT_EQ(a.meetingIdentifier.GetNumber(), 200000001);
  ConnectionGuardEntry host;
  MeetingIdentifier other(300000001);
  EXPECT_TRUE(guard.TrySetHostMeeting(501, host, other)) << "nobody hosts any more";
}

TEST(CConnectionGuardTest, RefreshReplacesAnUnnumberedVCMeeting) {
  CConnectionGuard guard;
  ConnectionGuardEntry entry;
  // A default MeetingIdentifier carries no number, and the VC slot can be taken with it; the
  // number follows through the refresh.
  ASSERT_TRUE(guard.EnterJoinedVC(501, MeetingIdentifier(), entry));
  guard.RefreshJoinedVC(501, MeetingIdentifier(400000001), entry);
  EXPECT_EQ(guard.GetJoinedVCMeeting(501).GetNumber(), 400000001);
  ConnectionGuardEntry bystander;
  guard.RefreshJoinedVC(501, MeetingIdentifier(400000002), bystander);
  EXPECT_EQ(guard.GetJoinedVCMeeting(501).GetNumber(), 400000001) << "only the VC session refreshes";
}

TEST(CConnectionGuardTest, ASupportSessionIsJoinedOnceAndAdmitsRemoteControl) {
  CConnectionGuard guard;
  LogCapture log;
  ConnectionGuardEntry a;
  ConnectionGuardEntry b;
  EXPECT_TRUE(guard.EnterJoinedSupportSession(501, SupportSessionIdentifier(5), a));
  // Support session numbers are padded with zeros to eight digits in the log, so 5 is written as
  // s00-000-005.
  EXPECT_EQ(GuardLines(log).back(), L"ConnectionGuard: joined support sessions in sessions: 501(s00-000-005)");
  EXPECT_FALSE(guard.EnterJoinedSupportSession(501, SupportSessionIdentifier(5), b));
  EXPECT_TRUE(guard.EnterIncomingRemoteControl(501, a)) << "the support session's own remote control";
  // The admission succeeds without being counted, so code that relies on the count does not see a
  // support session's own remote control.
  EXPECT_EQ(guard.GetRemoteControlCount(501), 0);
  guard.Leave(501, a);
  EXPECT_TRUE(guard.EnterJoinedSupportSession(501, SupportSessionIdentifier(5), b));
}

TEST(CConnectionGuardTest, TheSessionsGuardUsesItsRecordAndLeavesAtShutdown) {
  sessiontest::SessionWorld world;
  const auto guard = std::make_shared<CConnectionGuard>();
  auto session = world.Session(501);
  session->meetingIdentifier = MeetingIdentifier(12345678);
  oxnetwork::LocalConnectionGuard local(*session, guard);

  EXPECT_TRUE(local.TrySetHostMeeting());
  EXPECT_EQ(session->meetingIdentifier.GetNumber(), 12345678);
  auto other = world.Session(501);
  other->meetingIdentifier = MeetingIdentifier(12345678);
  // Both local guards share one CConnectionGuard, which is how the second session runs into the
  // meeting hosted by the first.
  oxnetwork::LocalConnectionGuard otherLocal(*other, guard);
  EXPECT_FALSE(otherLocal.EnterJoinedMeeting());
  EXPECT_FALSE(otherLocal.EnterIncomingRemoteControl());

  local.Shutdown();
  EXPECT_EQ(local.GetEntry().role, oxnetwork::kGuardRoleNone);
  // The join refused before now succeeds, so Shutdown has released the hosted meeting in the
  // shared guard as well as the local entry.
  EXPECT_TRUE(otherLocal.EnterJoinedMeeting());
}

TEST(CConnectionGuardTest, ARefusedSwitchTellsTheMeetingStateAndEndsTheSession) {
  struct Case {
    bool (oxnetwork::LocalConnectionGuard::*switchTo)();
    std::int32_t state;
  };
  const Case cases[] = {{&oxnetwork::LocalConnectionGuard::SwitchToJoinedVC, 10},
                        {&oxnetwork::LocalConnectionGuard::SwitchToJoinedAC, 11}};
  for (const Case& c : cases) {
    sessiontest::SessionWorld world;
    const auto guard = std::make_shared<CConnectionGuard>();
    auto session = world.Session(501);
    session->meetingIdentifier = MeetingIdentifier(55555555);
    oxnetwork::LocalConnectionGuard local(*session, guard);
    // The record has a meeting number, but no join went through the guard, and the switch depends
    // on the join.
    EXPECT_FALSE((local.*c.switchTo)()) << "not joined";
    EXPECT_EQ(sessiontest::MeetingInfoOf(*session).states, std::vector<std::int32_t>{c.state});
    EXPECT_EQ(sessiontest::ControlOf(*session).ends, std::vector<std::int32_t>{17});

    ASSERT_TRUE(local.EnterJoinedMeeting());
    EXPECT_TRUE((local.*c.switchTo)());
    // The count is still the one end from the refused switch; a successful switch must not end the
    // session.
    EXPECT_EQ(sessiontest::ControlOf(*session).ends.size(), 1u);
  }
}

}  // namespace
}  // namespace oxtest::c_connection_guard_test

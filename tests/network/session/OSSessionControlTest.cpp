/*
 * Checks how sessions are handled through the OS session they belong to: ending them, telling them
 * that a process left, and releasing the OS session once no desktop session runs in it. Each test
 * builds its own SessionWorld, calls the control or the manager in it, and then reads what the
 * recording session controls and the recording hub kept. Sessions live as long as the test's own
 * shared pointers to them.
 */
#include "network/session/OSSessionControl.h"

#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace oxtest::os_session_control_test {
namespace {

using sessiontest::ControlOf;
using sessiontest::FakeProcess;
using sessiontest::SessionWorld;

TEST(OSSessionControlTest, TerminatingEndsTheOSSessionsSessionsOrOnlyTheOutgoingOnes) {
  struct Case {
    bool onlyOutgoing;
    std::vector<std::int32_t> guiEnds;
    std::vector<std::int32_t> desktopEnds;
  };
  // With onlyOutgoing set, the kind 2 session in 501 still ends with 7, while the kind 4 session
  // beside it gets no end.
  const Case cases[] = {{false, {7}, {7}}, {true, {7}, {}}};
  for (const Case& c : cases) {
    SessionWorld world;
    const auto gui = world.Session(501, 2);
    // This ID has to turn up in the brackets of the log line, which shows that the line names the
    // ended session.
    gui->remoteSessionId = 99;
    const auto desktop = world.Session(501, 4);
    // Same kind as the first session but in OS session 502, so an end recorded here would mean the
    // OS session was not compared.
    const auto elsewhere = world.Session(502, 2);
    LogCapture log;
    world.manager->GetOSSessionControl()->TerminateWindowsSession(501, 7, c.onlyOutgoing);
    EXPECT_EQ(ControlOf(*gui).ends, c.guiEnds);
    EXPECT_EQ(ControlOf(*desktop).ends, c.desktopEnds);
    EXPECT_TRUE(ControlOf(*elsewhere).ends.empty());
    EXPECT_TRUE(log.Contains(L"SessionInformationManager[99]::TerminateWindowsSession(): terminating OXSession " +
                                 std::to_wstring(gui->sessionId) + L" in WindowsSession 501 isOutgoing: 1 ",
                             100));
  }
}

TEST(OSSessionControlTest, AProcessThatLeftReachesEverySessionOfItsOSSession) {
  SessionWorld world;
  const auto a = world.Session(501);
  const auto b = world.Session(502);
  world.manager->GetOSSessionControl()->ForwardCommandToSessions(4, 501);
  EXPECT_EQ(ControlOf(*a).processTypes, std::vector<std::uint32_t>{4});
  EXPECT_TRUE(ControlOf(*b).processTypes.empty());
}

TEST(OSSessionControlTest, ReleaseWaitsForTheLastRunningDesktopSession) {
  SessionWorld world;
  boost::asio::io_context io;
  auto remote = std::make_shared<transporttest::RecordingRemoteSession>(io);
  auto carrier = std::make_shared<transporttest::RecordingCarrier>(remote);
  // A remote session without its router carrier does not count as running, so the first
  // HasRunningSession check needs this.
  remote->SetRouterCarrier(carrier);
  const auto desktop = world.Session(501, 4);
  desktop->remoteSession = remote;
  const auto control = world.manager->GetOSSessionControl();

  EXPECT_TRUE(control->HasRunningSession(501));
  EXPECT_FALSE(control->HasRunningSession(502));
  // The desktop session still runs, so the release must leave no trace in the hub.
  control->ReleaseOSSession(501, 1);
  EXPECT_TRUE(world.hub->disconnectExpected.empty());
  EXPECT_TRUE(world.hub->sent.empty());

  desktop->sessionKind = 2;  // a running GUI session does not hold the OS session
  control->ReleaseOSSession(501, 1);
  // Kind 4 is announced before kind 2. The flag is true for this direct release and false for the
  // one made through SessionEnded in the next test.
  const std::vector<std::tuple<std::int32_t, std::uint32_t, bool>> expected = {{501, 4, true}, {501, 2, true}};
  EXPECT_EQ(world.hub->disconnectExpected, expected);
  ASSERT_EQ(world.hub->sent.size(), 1u);
  EXPECT_EQ(world.hub->sent[0].command->GetCommandClass(), 1);
  EXPECT_EQ(world.hub->sent[0].command->GetCommandType(), 12);
  EXPECT_EQ(world.hub->sent[0].mask, 4u);
  EXPECT_EQ(world.hub->sent[0].osSession, 501);
}

// A session that ended releases its OS session while the desktop process is
// alive, which needs the connection kept when the desktop process connected.
TEST(OSSessionControlTest, AnEndedSessionReleasesTheOSSessionOfALiveDesktopProcess) {
  SessionWorld world;
  world.table.ProcessConnected(std::make_shared<FakeProcess>(31), 501, 4, {});
  // The world has no session record at all, so the release depends on the process table alone.
  world.manager->SessionEnded(501);
  ASSERT_EQ(world.hub->sent.size(), 1u);
  EXPECT_EQ(world.hub->sent[0].command->GetCommandType(), 12);
  EXPECT_EQ(world.hub->disconnectExpected.size(), 2u);
  EXPECT_EQ(std::get<2>(world.hub->disconnectExpected[0]), false);

  world.table.ProcessTerminated(31);
  world.manager->SessionEnded(501);
  // The hub's list keeps growing, so a size still at 1 means that the second call sent nothing.
  EXPECT_EQ(world.hub->sent.size(), 1u) << "no desktop process: nothing to release";
}

}  // namespace
}  // namespace oxtest::os_session_control_test

/*
 * Exercises the table that keeps a record per OS session of its connected processes, last session
 * event and pending deadlines. SessionWorld supplies the table together with a recording hub and a
 * clock the test moves, so effects are read from what the hub was sent, what the log holds and how
 * long the table waited. Processes are registered by OS session and type, where 2 is the GUI and 4
 * the desktop, and are removed by connection ID. Tests of the own ID or the own OS session call
 * Start first, because that sets up the own session.
 */
#include "network/session/CTerminalServer.h"

#include "core/runtime/ProcessQueries.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "network/session/OSSessionControl.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace oxtest::c_terminal_server_test {
namespace {

using boost::posix_time::seconds;
using sessiontest::ControlOf;
using sessiontest::FakeProcess;
using sessiontest::SessionWorld;

// The own ID is the process's, and a desktop is started only for a record of
// the own ID: a test that depends on it sets it for its run and leaves 0, as a
// fresh process has it.
class OwnIdOfTheTest {
 public:
  explicit OwnIdOfTheTest(std::uint32_t id) { oxhelper::SetOwnWendrakeID(m_settings, id, L""); }
  ~OwnIdOfTheTest() { oxhelper::SetOwnWendrakeID(m_settings, 0, L""); }
  // A copy would reset the own ID to 0 when it was destroyed, while the original was still meant
  // to hold it.
  OwnIdOfTheTest(const OwnIdOfTheTest&) = delete;
  OwnIdOfTheTest& operator=(const OwnIdOfTheTest&) = delete;

 private:
  oxnetwork::MachineSettings m_settings;
};

TEST(CTerminalServerTest, OnlySingleBitProcessTypesUpToTwoToTheTwentiethAreTaken) {
  struct Case {
    std::uint32_t type;
    bool taken;
  };
  // Type 0 has no bit set and 3 has two, so both fail the single-bit rule. The upper edge is
  // tested from both sides: 1 << 20 is taken and 1 << 21 is not.
  const Case cases[] = {{0, false}, {3, false}, {1u << 21, false}, {1, true}, {2, true}, {4, true}, {1u << 20, true}};
  for (const Case& c : cases) {
    SessionWorld world;
    LogCapture log;
    world.table.ProcessConnected(std::make_shared<FakeProcess>(40), 501, c.type, {});
    EXPECT_EQ(world.table.IsProcessConnected(501, c.type), c.taken) << c.type;
    EXPECT_EQ(log.Contains(L"CTerminalServer::ProcessConnected() invalid processtype " + std::to_wstring(c.type), 300),
              !c.taken)
        << c.type;
  }
}

// The connection given at connect is kept, so the process counts as alive and
// its session-change events reach it.
TEST(CTerminalServerTest, AConnectedProcessIsAliveUntilItTerminates) {
  SessionWorld world;
  oxnetwork::ChannelClientDescription description;
  description.version = L"15.1";
  description.language = L"de";
  world.table.ProcessConnected(std::make_shared<FakeProcess>(41), 501, 2, description);
  EXPECT_TRUE(world.table.IsProcessAlive(501, 2));
  EXPECT_TRUE(world.table.HasConnectedGUI(501));
  EXPECT_FALSE(world.table.HasConnectedDesktop(501));
  EXPECT_EQ(world.table.GetProcessConnectionID(501, 2), 41);
  EXPECT_EQ(world.table.GetRecord(501)->version, L"15.1");
  EXPECT_EQ(world.table.GetRecord(501)->language, L"de");

  LogCapture log;
  // Only the connection ID is given; the table has to find the OS session and type from it, as the
  // log line with session 501 shows.
  world.table.ProcessTerminated(41);
  EXPECT_TRUE(log.Contains(L"Process 41 in session 501 has terminated", 100));
  EXPECT_FALSE(world.table.IsProcessAlive(501, 2));
  EXPECT_FALSE(world.table.IsProcessConnected(501, 2));
  // An ID of 0 means that no process of this type is connected.
  EXPECT_EQ(world.table.GetProcessConnectionID(501, 2), 0);
}

TEST(CTerminalServerTest, SessionChangeEventsFiveToEightGoToTheConnectedGui) {
  struct Case {
    std::int32_t event;
    bool forwarded;
  };
  // The values sit at the edges of the range: 5 and 8 are its ends, and 0 and 9 lie outside.
  const Case cases[] = {{0, false}, {5, true}, {6, true}, {8, true}, {9, false}};
  for (const Case& c : cases) {
    SessionWorld world;
    // The event is stored before the process connects, so connecting alone triggers the message
    // and no explicit send is needed.
    world.table.SetLastEventForTest(501, c.event);
    LogCapture log;
    world.table.ProcessConnected(std::make_shared<FakeProcess>(42), 501, 2, {});
    if (!c.forwarded) {
      EXPECT_TRUE(world.hub->sent.empty()) << c.event;
      EXPECT_TRUE(world.hub->configuration.empty()) << c.event;
      continue;
    }
    // This has to stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(world.hub->sent.size(), 1u) << c.event << ": no desktop process, nothing for it";
    const auto& sent = world.hub->sent[0];
    EXPECT_EQ(sent.command->GetCommandClass(), 1);
    EXPECT_EQ(sent.command->GetCommandType(), 39);
    EXPECT_EQ(sent.command->GetParamInt(1).second, c.event);
    // The mask is the process type bit, so 2 addresses the GUI alone.
    EXPECT_EQ(sent.mask, 2u);
    EXPECT_EQ(sent.osSession, 501);
    EXPECT_TRUE(log.Contains(
        L"CTerminalServer::SendStatusInfo() Event " + std::to_wstring(c.event) + L" sent to GUI.", 70));
    // Event 6 also produces a configuration message; the other forwarded events don't.
    EXPECT_EQ(world.hub->configuration.size(), c.event == 6 ? 1u : 0u) << c.event;
  }
}

TEST(CTerminalServerTest, ALogoffTellsTheDesktopAndTheConfigurationHub) {
  SessionWorld world;
  world.table.ProcessConnected(std::make_shared<FakeProcess>(43), 501, 4, {});
  // Here the event is set after connecting, so the one message counted below comes from the
  // explicit SendStatusInfo call.
  world.table.SetLastEventForTest(501, 6);
  LogCapture log;
  // The flags select the receivers, GUI first and desktop second, so this call reaches only mask
  // 4.
  world.table.SendStatusInfo(501, false, true);
  ASSERT_EQ(world.hub->sent.size(), 1u);
  EXPECT_EQ(world.hub->sent[0].mask, 4u);
  EXPECT_TRUE(log.Contains(L"CTerminalServer::SendStatusInfo() Event 6 sent to Desktop.", 70));
  ASSERT_EQ(world.hub->configuration.size(), 1u);
  const auto& configuration = *world.hub->configuration[0];
  EXPECT_EQ(configuration.GetCommandClass(), 1);
  EXPECT_EQ(configuration.GetCommandType(), 110);
  EXPECT_EQ(configuration.GetParamInt(1).second, 8);
  EXPECT_EQ(configuration.GetParamInt(4).second, 501);

  world.table.SendStatusInfo(777, true, true);
  EXPECT_TRUE(log.Contains(L"CTerminalServer::SendStatusInfo() SessionInfo for session 777 not found!", 200));
}

TEST(CTerminalServerTest, ADesktopForAnUnknownOSSessionIsGivenUpAfterThreeTries) {
  SessionWorld world;
  LogCapture log;
  const auto before = world.clock->Now();
  EXPECT_EQ(world.table.StartDesktopInSession(777), -1);
  // Three tries have two pauses between them, 100 and then 200 milliseconds, which gives the 300
  // checked below. No pause follows the last try.
  EXPECT_EQ(world.clock->waits, (std::vector<long>{100, 200}));
  EXPECT_EQ(world.clock->Now() - before, boost::posix_time::milliseconds(300));
  EXPECT_TRUE(log.Contains(L"CTerminalServer::StartDesktopInSession(): infos session 777 not found/invalid", 300));
  EXPECT_TRUE(world.hub->messageBoxes.empty());
}

TEST(CTerminalServerTest, ADesktopCannotBeStartedSoTheOSSessionsSessionsEnd) {
  // Declared first and so destroyed last, which keeps the own ID at 0 for the whole life of the
  // table.
  const OwnIdOfTheTest noOwnId(0);
  SessionWorld world;
  const std::int32_t own = oxhelper::GetCurrentSessionId();
  world.table.Start();
  const auto inOwn = world.Session(own);
  // A session in a neighbouring OS session serves as the control: the failure may end only the
  // sessions of the OS session concerned.
  const auto elsewhere = world.Session(own + 1);
  LogCapture log;

  EXPECT_EQ(world.table.StartDesktopInSession(own), -1);
  EXPECT_EQ(world.hub->ignoreNextAutoLock, std::vector<bool>{true});
  EXPECT_TRUE(log.Contains(L"Starting desktop process for ID 0 in session " + std::to_wstring(own), 100));
  ASSERT_EQ(world.hub->messageBoxes.size(), 1u);
  EXPECT_EQ(world.hub->messageBoxes[0],
            std::make_tuple(std::wstring(L"IDS_DESKTOP_START_FAILED"), std::wstring(L"IDS_CRITICAL_ERROR"), own));
  EXPECT_EQ(ControlOf(*inOwn).ends, std::vector<std::int32_t>{7});
  EXPECT_TRUE(ControlOf(*elsewhere).ends.empty());
  // Once the OS session is known, a failed start is final at once; the growing waits belong to the
  // lookup of a missing record.
  EXPECT_TRUE(world.clock->waits.empty());
}

TEST(CTerminalServerTest, AConnectedDesktopProcessIsUsed) {
  SessionWorld world;
  const std::int32_t own = oxhelper::GetCurrentSessionId();
  world.table.Start();
  world.table.ProcessConnected(std::make_shared<FakeProcess>(44), own, 4, {});
  LogCapture log;
  // Success returns the number of the OS session, and -1 stands for failure. The missing message
  // box confirms that no start was attempted and failed.
  EXPECT_EQ(world.table.StartDesktopInSession(own), own);
  EXPECT_TRUE(log.Contains(L"Connect to existing desktop process in session " + std::to_wstring(own), 100));
  EXPECT_TRUE(world.hub->messageBoxes.empty());
}

TEST(CTerminalServerTest, DeviceIDsAndTheirOSSessions) {
  SessionWorld world;
  EXPECT_TRUE(world.table.GetAllDeviceIDs().empty());
  // Set before Start, so that the table finds the ID while it starts and tells the hub about it.
  const OwnIdOfTheTest ownId(123456789);
  const std::int32_t own = oxhelper::GetCurrentSessionId();
  EXPECT_EQ(world.table.Start(), 0) << "the login session is the console session";
  world.table.ProcessConnected(std::make_shared<FakeProcess>(45), own + 1, 2, {});

  // Two OS sessions are known by now, but they share one device ID, so the list names it once.
  EXPECT_EQ(world.table.GetAllDeviceIDs(), std::vector<std::uint32_t>{123456789});
  EXPECT_EQ(world.hub->deviceIds, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{123456789, own}}));
  world.table.RefreshOwnSession();
  EXPECT_EQ(world.hub->deviceIds.size(), 1u) << "an unchanged ID is not told again";

  EXPECT_EQ(world.table.GetSessionIDForTSUser(0), -1);
  EXPECT_EQ(world.table.GetSessionIDForTSUser(123456789), own);
  EXPECT_EQ(world.table.GetSessionIDForTSUser(5), 0) << "an unknown device runs in the console session";
  // The neighbouring OS session reports the own ID as well, although the reverse lookup above
  // leads only to the own session.
  EXPECT_EQ(world.table.GetDeviceIDForOSSession(own + 1), 123456789u);
}

// The own ID the master gave after the table started (a first start) names
// the own OS session at once, where the GUI side of this device runs.
TEST(CTerminalServerTest, TheOwnIdThatCameAfterTheStartFindsTheOwnSession) {
  SessionWorld world;
  const std::int32_t own = oxhelper::GetCurrentSessionId();
  // The fallback for an unknown device is 0. If the own session were 0 too, the lookup below could
  // pass without finding anything.
  ASSERT_NE(own, 0);
  EXPECT_EQ(world.table.Start(), 0);
  const OwnIdOfTheTest ownId(123456789);
  EXPECT_EQ(world.table.GetSessionIDForTSUser(123456789), own);
  // The processes heard the ID from the hub when it came: not a second time.
  EXPECT_TRUE(world.hub->deviceIds.empty());
  EXPECT_EQ(world.table.GetSessionIDForTSUser(5), 0) << "another device still runs in the console session";
}

// The ten seconds of grace are counted on the monotonic clock: the wall
// clock set an hour on does not end them, set an hour back does not stretch
// them.
TEST(CTerminalServerTest, TheGraceOfARemoteLogoffRunsOnTheMonotonicClock) {
  SessionWorld world;
  world.table.ProcessConnected(std::make_shared<FakeProcess>(46), 501, 2, {});
  const auto now = world.clock->Now();
  world.table.SetRemoteLogoffTime(501, now);
  world.clock->Set(now + boost::posix_time::hours(1));
  EXPECT_TRUE(world.table.IsRemoteLogoffPending(501));
  world.clock->Set(now - boost::posix_time::hours(1));
  // Eleven seconds pass, one more than the grace, while the wall clock still stands almost an hour
  // before the stored time. A wall clock comparison would keep the log-off pending.
  world.clock->Pass(seconds(11));
  EXPECT_FALSE(world.table.IsRemoteLogoffPending(501));
}

TEST(CTerminalServerTest, RemoteLogoffAndRebootDeadlinesReplaceEachOther) {
  SessionWorld world;
  world.table.ProcessConnected(std::make_shared<FakeProcess>(46), 501, 2, {});
  const auto now = world.clock->Now();

  // Five of the ten seconds are used up, so the log-off still counts as pending.
  world.table.SetRemoteLogoffTime(501, now - seconds(5));
  EXPECT_TRUE(world.table.IsRemoteLogoffPending(501)) << "within the ten seconds of grace";
  EXPECT_FALSE(world.table.IsRemoteRebootPending(501));
  world.table.SetRemoteRebootTime(501, now + seconds(30));
  EXPECT_TRUE(world.table.IsRemoteRebootPending(501));
  EXPECT_FALSE(world.table.IsRemoteLogoffPending(501)) << "the reboot replaced the log-off";
  // Eleven seconds ago is already past the grace. The log-off is not pending, but setting it has
  // still removed the reboot, so both answers are false.
  world.table.SetRemoteLogoffTime(501, now - seconds(11));
  EXPECT_FALSE(world.table.IsRemoteLogoffPending(501));
  EXPECT_FALSE(world.table.IsRemoteRebootPending(501));

  LogCapture log;
  // OS session 9 has no record. Each call must cope with that, and both questions answer false.
  world.table.SetRemoteLogoffTime(9, now);
  world.table.SetRemoteRebootTime(9, now);
  EXPECT_FALSE(world.table.IsRemoteLogoffPending(9));
  EXPECT_FALSE(world.table.IsRemoteRebootPending(9));
  world.table.MarkIncomingSession(9, 1);
  // Five calls give four lines, because setting the reboot time for a missing record logs nothing.
  // Comparing the full list fixes the order, the levels and that silence.
  const std::vector<std::pair<int, std::wstring>> expected = {
      {200, L"Session 9 for setting remote logoff time not found."},
      {200, L"Session 9 for remote logoff state not found."},
      {200, L"Session 9 for remote reboot state not found."},
      {300, L"SessionInfo for id 9 not found"},
  };
  EXPECT_EQ(log.Lines(), expected);
}

}  // namespace
}  // namespace oxtest::c_terminal_server_test

/*
 * Drives the outgoing keep-alive client through its states with a scripted client, a manual clock
 * and an io_context that runs only when the test runs it. Each connection attempt is recorded with
 * its session and callbacks, and the tests call those callbacks by hand to play connect, failure,
 * initialization and end. The states seen are 1 after a start, 2 once connected, 4 once
 * initialized, 5 while waiting for the next attempt and 6 after a stop. Run follows each step, so
 * that queued handlers are done before the result is checked.
 */
#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::keep_alive_session_outgoing_test {

namespace {

using keepalivetest::BatchRecordingSession;
using keepalivetest::ScriptedKeepAliveClient;

class KeepAliveSessionOutgoingTest : public ::testing::Test {
 protected:
  KeepAliveSessionOutgoingTest() { oxhelper::SetLogLevel(0); }
  // Dropping the attempts releases their stored callbacks and sessions while io and clock still
  // exist, whatever those callbacks hold on to.
  ~KeepAliveSessionOutgoingTest() override { client->attempts.clear(); }
  void Run() { keepalivetest::RunReady(io); }
  // Moving the clock alone is not enough: handlers of waits that fell due run on io, so it has to
  // run before a test looks at the result.
  void Advance(int seconds) {
    clock->Advance(boost::posix_time::seconds(seconds));
    Run();
  }
  void Start() {
    client->StartKeepAlive();
    Run();
  }
  // Needs at least one recorded attempt, so call Start first. It looks up the newest attempt on
  // each call, which means that after a reconnect it refers to the new one.
  ScriptedKeepAliveClient::Attempt& Last() { return client->attempts.back(); }

  // io and clock are declared before the client because its construction uses both; members are
  // destroyed in reverse order, so they also outlast the fixture's own reference to it.
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<ScriptedKeepAliveClient> client = std::make_shared<ScriptedKeepAliveClient>(io, clock->Factory());
  oxtest::LogCapture log;
};

// Connect, identify, run; the router ping's time-out asks for a reconnect,
// which ends the session (reason 11); its end brings the next attempt 1 s later.
TEST_F(KeepAliveSessionOutgoingTest, RunsThroughItsStatesAndReconnects) {
  Start();
  ASSERT_EQ(client->attempts.size(), 1u);
  EXPECT_EQ(Last().host, "127.1.2.4");
  EXPECT_EQ(Last().port, 5938);
  EXPECT_EQ(client->GetState(), 1);
  Last().connectSuccess(Last().session);
  Run();
  EXPECT_EQ(client->GetState(), 2);
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing::ConnectSuccessHandler(): KeepAliveConnect to 127.1.2.4 "
                           L"successful",
                           100));
  Last().channelInitialized(Last().session);
  Run();
  EXPECT_EQ(client->GetState(), 4);
  EXPECT_EQ(client->GetServerClientID(), 555u);
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing::KeepAliveChannelInitialized(): KeepAliveConnection to "
                           L"127.1.2.4 initialized",
                           100));
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::KeepAliveChannelInitialized(): KeepAlive-Connection initialized with "
                           L"ID 555 (IP: ), SendQueue 0 (0 Bytes), SendIndex 0, AckIndex 0, RemoteSessionID 100",
                           300));
  // The reconnect request only ends the session. The client moves to state 5 when the end is
  // reported, which the test does by hand with connectEnded.
  Last().reconnect(Last().session);
  Run();
  EXPECT_EQ(Last().session->EndReasons(), (std::vector<std::uint32_t>{11}));
  Last().connectEnded(Last().session);
  Run();
  EXPECT_EQ(client->GetState(), 5);
  EXPECT_EQ(client->endedHooks, 1);
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing::ConnectEndedHandler(): KeepAliveConnection with 127.1.2.4 "
                           L"ended",
                           200));
  EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::seconds(1));
  Advance(1);
  EXPECT_EQ(client->attempts.size(), 2u);
  // The first attempt is not counted as a reconnect: two attempts, one reconnect.
  EXPECT_EQ(client->reconnectAttempts, 1);
  EXPECT_EQ(client->GetState(), 1);
}

TEST_F(KeepAliveSessionOutgoingTest, AFailedAttemptIsTriedAgainAndAStopEndsTheWait) {
  Start();
  Last().connectFailure(Last().session);
  Run();
  EXPECT_EQ(client->GetState(), 5);
  EXPECT_EQ(client->failureHooks, 1);
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing::ConnectFailureHandler(): KeepAliveConnect to 127.1.2.4 failed",
                           400));
  // The same session reports its failure twice. The client is already in state 5, so the second
  // report is logged and must not run the failure hook again.
  Last().connectFailure(Last().session);
  Run();
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing[127.1.2.4]::ConnectFailureHandler(): State is 5", 200));
  EXPECT_EQ(client->failureHooks, 1);
  Advance(1);
  // Exactly two attempts also shows that the repeated failure did not bring an extra one.
  ASSERT_EQ(client->attempts.size(), 2u);
  Last().connectFailure(Last().session);
  Run();
  client->StopKeepAlive();
  Run();
  EXPECT_EQ(client->GetState(), 6);
  // Five seconds is well past the one-second wait that was pending at the stop, so a wait that
  // still fired would show up as a third attempt.
  Advance(5);
  EXPECT_EQ(client->attempts.size(), 2u);
  EXPECT_EQ(client->GetState(), 6);
}

// Callbacks in the wrong state or of another session change nothing.
TEST_F(KeepAliveSessionOutgoingTest, UnexpectedCallbacksAreOnlyLogged) {
  Start();
  // The right session but the wrong state: connectSuccess has not come yet. The line about the
  // initialized connection is logged all the same, together with the one naming state 1, and the
  // state stays.
  Last().channelInitialized(Last().session);
  Run();
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing::KeepAliveChannelInitialized(): KeepAliveConnection to "
                           L"127.1.2.4 initialized",
                           100));
  EXPECT_TRUE(log.Contains(L"KeepAliveSessionOutgoing[127.1.2.4]::KeepAliveChannelInitialized(): State is 1", 200));
  EXPECT_EQ(client->GetState(), 1);

  // Its ID 999 differs from the 100 of the attempt's own session, and both numbers appear in the
  // expected line.
  auto stranger = std::make_shared<BatchRecordingSession>(io, 999, 1);
  // Pairs each callback member with the handler name its log line carries, so one loop can check
  // them all. In state 1 a connect success or failure would be acceptable from the right session,
  // so there the session check alone must stop it.
  struct Step {
    ScriptedKeepAliveClient::SessionCallback ScriptedKeepAliveClient::Attempt::*callback;
    const wchar_t* name;
  } steps[] = {{&ScriptedKeepAliveClient::Attempt::connectSuccess, L"ConnectSuccessHandler"},
               {&ScriptedKeepAliveClient::Attempt::connectFailure, L"ConnectFailureHandler"},
               {&ScriptedKeepAliveClient::Attempt::connectEnded, L"ConnectEndedHandler"},
               {&ScriptedKeepAliveClient::Attempt::reconnect, L"ReconnectHandler"}};
  for (const Step& step : steps) {
    (Last().*step.callback)(stranger);
    Run();
    EXPECT_TRUE(log.Contains(std::wstring(L"KeepAliveSessionOutgoing[127.1.2.4]::") + step.name +
                                 L"(): RemoteSession 999 does not match expected RemoteSession 100",
                             200));
    EXPECT_EQ(client->GetState(), 1);
  }
}

// A connection that could not be made at all produces no callback: the
// attempt fails at once and is tried again every second; in state 6 the
// failure completes the stop.
TEST_F(KeepAliveSessionOutgoingTest, NoSessionMeansAFailedAttemptEverySecond) {
  // Has to be set before Start, which already makes the first attempt.
  client->makeSessions = false;
  Start();
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::HandleNewRemoteSession: remote session is null", 400));
  EXPECT_EQ(client->GetState(), 5);
  // Three separate steps, because each wait is armed only after the failure before it has been
  // handled. The attempt from Start plus one for each second makes four.
  Advance(1);
  Advance(1);
  Advance(1);
  EXPECT_EQ(client->attempts.size(), 4u);
  EXPECT_EQ(client->failureHooks, 4);
  // The client is waiting in state 5 and has no session to end, so the stop only logs that and
  // must cancel the next attempt.
  client->StopKeepAlive();
  Run();
  EXPECT_TRUE(log.Contains(L"KeepAliveSession::StopKeepAliveInternal: no remote session", 70));
  Advance(3);
  EXPECT_EQ(client->attempts.size(), 4u);
}

// A stop while connected ends the session (11); the end that follows arrives
// in state 6: hooks and line, no new attempt.
TEST_F(KeepAliveSessionOutgoingTest, AStopWhileRunningEndsTheSessionWithoutReconnect) {
  Start();
  client->BringUp(0);
  Run();
  client->StopKeepAlive();
  Run();
  // The stop asks the session to end but does not wait for it; the ended hook runs only once
  // connectEnded is delivered.
  EXPECT_EQ(Last().session->EndReasons(), (std::vector<std::uint32_t>{11}));
  Last().connectEnded(Last().session);
  Run();
  EXPECT_EQ(client->endedHooks, 1);
  EXPECT_EQ(client->GetState(), 6);
  // Twice the reconnect delay, so an attempt wrongly scheduled by the end would have been made by
  // now.
  Advance(2);
  EXPECT_EQ(client->attempts.size(), 1u);
}

}  // namespace

}  // namespace oxtest::keep_alive_session_outgoing_test

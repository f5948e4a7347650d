/*
 * Drives a keep-alive client through start, login or registration, channel, loss and stop, with
 * the master, the servers and the time played by the tests. Make wires the client to hooks that
 * store its requests in logins, registers and channels; a test answers by calling the stored
 * callbacks. The client's work is queued on one io_context that nothing else runs, so a call shows
 * its effect only after Run, and a delay passes only through Advance. State_Created stands for
 * idle, before a start as well as after a completed stop.
 */
#include "network/keepalive/CKeepAliveClientClient.h"

#include "network/connectivity/CProxyConfiguration.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/startup/OXRouterClock.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/TestCarrier.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_keep_alive_client_client_test {

namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using LoginAnswer = CMasterConnectorAsio::LoginUserResponse;
using RegisterAnswer = CMasterConnectorAsio::RegisterUserResponse;
using oxasiolib::KeepAliveSessionOutgoing;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;

// Stored as ClientID by the fixture, which makes a start log in; tests that want a registration
// set ClientID to 0 before starting.
constexpr std::int32_t kDeviceId = 1234567;

// One channel the client asked for. The factory in Make fills this by position, so the order of
// the five callbacks must match the order of its parameters. Tests act as the server by calling
// them with the stored session.
struct ChannelAttempt {
  std::string host;
  std::int32_t port = 0;
  std::shared_ptr<keepalivetest::BatchRecordingSession> session;
  KeepAliveSessionOutgoing::SessionCallback connectSuccess, connectEnded, connectFailure, reconnect, initialized;
};

// One registration sent to the master. The value is what the device hands back: 0 on a first
// registration, later the number from the master's previous answer or the ID that a login found
// unknown.
struct RegisterRequest {
  CMasterConnectorAsio::RegisterCallback callback;
  std::optional<oxhelper::ProxyOptions> proxy;
  std::uint32_t value = 0;
};

class CKeepAliveClientClientTest : public ::testing::Test {
 protected:
  // Leaves a device that has an ID and a master host, so Start leads straight to a login. The host
  // master.test comes back as the channel's host when a login answer names no server.
  CKeepAliveClientClientTest() {
    machine.Put(GK::ClientID, std::int32_t{kDeviceId});
    machine.Put(GK::Gatewayname, std::wstring(L"master.test"));
    machine.Load();
    machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectionProtocol, SettingsValue(std::int32_t{8}),
                                  false, oxhelper::ChangedByLogic);
    oxhelper::SetOwnWendrakeID(*machine.settings, kDeviceId, std::wstring());
  }
  // The stop is only queued by the call; Run carries it out while io, the timers and the request
  // lists still exist.
  ~CKeepAliveClientClientTest() override {
    if (client) {
      client->StopKeepAlive();
      Run();
    }
  }

  // Builds the client around the fixture's hooks. Values a test needs to choose itself, such as
  // routerClock, reportRetry, stopWaitLimit or pick, are passed in and survive; the io_context,
  // the timers, the settings and the request hooks are overwritten, so a test that wants the
  // client's own channel factory can't use Make.
  void Make(oxnetwork::KeepAliveClientClientCollaborators collaborators = {}) {
    collaborators.io = &io;
    collaborators.timers = timers->Factory();
    collaborators.machineSettings = machine.settings;
    collaborators.clientSettings = clientSettings;
    collaborators.startLogin = [this](CMasterConnectorAsio::LoginCallback callback) {
      logins.push_back(std::move(callback));
    };
    collaborators.registerUser = [this](CMasterConnectorAsio::RegisterCallback callback, std::int32_t,
                                        const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t value) {
      registers.push_back({std::move(callback), proxy, value});
    };
    // Answers within the call itself unless holdChecks is set. A held check leaves the client
    // connecting with no master request sent, until the test calls the stored callback.
    collaborators.checkConnectivity = [this](const oxnetwork::KeepAliveClientClientCollaborators::ProxyResult& done) {
      ++checks;
      if (holdChecks) {
        heldChecks.push_back(done);
        return;
      }
      done(checkResult, std::nullopt);
    };
    // The parameters a to e are connectSuccess, connectEnded, connectFailure, reconnect and
    // initialized. Returning a session only means that an attempt has begun; its outcome comes
    // when a test calls one of the callbacks. Session IDs count up from 100, so two channels of
    // one test can be told apart.
    collaborators.createChannel = [this](const std::string& host, std::int32_t port,
                                         KeepAliveSessionOutgoing::SessionCallback a,
                                         KeepAliveSessionOutgoing::SessionCallback b,
                                         KeepAliveSessionOutgoing::SessionCallback c,
                                         KeepAliveSessionOutgoing::SessionCallback d,
                                         KeepAliveSessionOutgoing::SessionCallback e)
        -> std::shared_ptr<oxasiolib::IRemoteSession> {
      auto session = std::make_shared<keepalivetest::BatchRecordingSession>(io, nextSessionId++, 555);
      channels.push_back({host, port, session, a, b, c, d, e});
      return session;
    };
    // A fixed pick of index 0 makes the choice repeatable; the test of the alternative servers
    // relies on getting them in list order.
    if (!collaborators.pick) collaborators.pick = [](std::size_t) { return std::size_t{0}; };
    client = std::make_shared<oxnetwork::CKeepAliveClientClient>(std::move(collaborators));
  }

  // Runs whatever is ready and returns without waiting. An io_context that has run out of work
  // counts as stopped and would run nothing at the next poll, hence the restart first.
  void Run() {
    io.restart();
    io.poll();
  }
  // Moving the clock makes due timers expire; their handlers still need Run before the client
  // reacts.
  void Advance(const boost::posix_time::time_duration& by) {
    timers->Advance(by);
    Run();
  }
  void Start() {
    client->StartKeepAlive();
    Run();
  }
  // Takes the callback out of the list before calling it, because the answer can lead to a new
  // login that is added to the same list. A failed assertion here leaves only this helper, not the
  // calling test.
  void AnswerLogin(const LoginAnswer& answer) {
    ASSERT_FALSE(logins.empty());
    CMasterConnectorAsio::LoginCallback callback = std::move(logins.back());
    logins.pop_back();
    callback(answer);
    Run();
  }
  // A channel counts as up after both steps: connectSuccess reports the connection and initialized
  // the usable channel. Tests of a channel that connects but carries nothing leave out the second
  // one.
  void BringUp(const ChannelAttempt& attempt) {
    attempt.connectSuccess(attempt.session);
    attempt.initialized(attempt.session);
    Run();
  }
  // The login answer that leads to a channel: status 2 with a host and a port the client accepts.
  // Alternatives are host names without ports, so a channel to one of them reuses port 5938.
  static LoginAnswer ServerAnswer(std::vector<std::wstring> alternatives = {}) {
    LoginAnswer answer;
    answer.status = 2;
    answer.keepAliveHost = "ka1.test";
    answer.keepAlivePort = 5938;
    answer.alternativeKeepAliveServers = std::move(alternatives);
    return answer;
  }
  // A successful registration with the ID and IC.
  static RegisterAnswer Registered(std::int32_t id, std::int32_t ic) {
    RegisterAnswer answer;
    answer.status = 1;
    answer.clientId = id;
    answer.clientIc = ic;
    return answer;
  }

  // Members are destroyed in reverse order, so io, declared first, outlives the client, the
  // sessions and the stored callbacks that work on it. Keep it at the top.
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  networksettings::PublishedMachineSettings machine;
  std::shared_ptr<oxclientbase::ClientSettings> clientSettings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::vector<CMasterConnectorAsio::LoginCallback> logins;
  std::vector<RegisterRequest> registers;
  std::vector<ChannelAttempt> channels;
  // Counts checks asked for, held ones included. A start in LAN-only mode must leave it at 0.
  int checks = 0;
  // Connectivity checks are kept unanswered (in heldChecks) while set.
  bool holdChecks = false;
  std::vector<oxnetwork::KeepAliveClientClientCollaborators::ProxyResult> heldChecks;
  // Result given to checks that are answered at once: 1 lets the client go on normally, 0 is a
  // failed check, after which the client still asks the master.
  std::int32_t checkResult = 1;
  std::uint64_t nextSessionId = 100;
  std::shared_ptr<oxnetwork::CKeepAliveClientClient> client;
  LogCapture log;
};

// Every failed login answer retries after its fixed delay, not earlier.
struct LoginRetryCase {
  LoginAnswer answer;
  int seconds;
  // Left empty where the test expects no particular log line; the log is then not looked at.
  std::wstring line;
};

// Without host and port this gives an answer that names no server. Status 2 with an unusable host
// or port can be built too, which ServerAnswer does not allow.
LoginAnswer LoginStatus(std::int32_t status, std::string host = {}, std::uint16_t port = 0) {
  LoginAnswer answer;
  answer.status = status;
  answer.keepAliveHost = std::move(host);
  answer.keepAlivePort = port;
  return answer;
}

// One client goes through the whole table: the login sent when one case's delay is over is the one
// the next case answers. That is why the order of the cases doesn't matter but a missing retry
// stops the test at once.
TEST_F(CKeepAliveClientClientTest, FailedLoginAnswersRetryAfterTheirDelay) {
  const std::vector<LoginRetryCase> cases = {
      {LoginStatus(7), 3, L""},
      {LoginStatus(9), 3, L""},
      {LoginStatus(4), 1, L""},
      {LoginStatus(5), 1, L""},
      {LoginStatus(6), 1, L""},
      {LoginStatus(3), 24, L"CKeepAliveClient::HandleLoginUserAnswer(): ID is blocked"},
      {LoginStatus(8), 24, L"CKeepAliveClient::HandleLoginUserAnswer: database error"},
      {LoginStatus(10), 24, L"CKeepAliveClient::HandleLoginUserAnswer: no keep-alive servers available"},
      {LoginStatus(11), 24, L"CKeepAliveClient::HandleLoginUserAnswer: error response from master"},
      {LoginStatus(-1), 24, L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: -1"},
      // A server answer without a usable server would be asked for again every second.
      {LoginStatus(2, "", 5938), 24, L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: 2"},
      {LoginStatus(2, "ka.test", 0), 24, L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: 2"},
      {LoginStatus(2, "ka.test", 1234), 24, L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: 2"},
  };
  Make();
  Start();
  for (const LoginRetryCase& c : cases) {
    SCOPED_TRACE(c.answer.status);
    // Three cases in a row expect the same line for status 2; without clearing, the first one's
    // line would satisfy the other two.
    log.Clear();
    AnswerLogin(c.answer);
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_WaitingToReconnect);
    EXPECT_TRUE(channels.empty());
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line, c.seconds == 24 && c.answer.status != 8 &&
                                                                   c.answer.status != 11
                                                               ? 400
                                                               : -1));
    // Checks both sides of the deadline. For status 7 the clock moves 2999 ms and no login may be
    // out, then 1 ms more and exactly one must be.
    Advance(boost::posix_time::seconds(c.seconds) - boost::posix_time::milliseconds(1));
    EXPECT_TRUE(logins.empty());
    Advance(boost::posix_time::milliseconds(1));
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Connecting);
  }
}

// Covers both ways to a channel's address. Status 1 names no server, so the client connects to the
// master's own host on port 5937; status 2 brings its own host and port.
TEST_F(CKeepAliveClientClientTest, LoginAnswerNamesTheChannelsServer) {
  Make();
  Start();
  // The connectivity check comes before the master request, so one check has been made by the time
  // the first login waits for its answer.
  EXPECT_EQ(checks, 1);
  AnswerLogin(LoginStatus(1));
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].host, "master.test");
  EXPECT_EQ(channels[0].port, 5937);
  BringUp(channels[0]);
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Running);

  // A reconnect without servers to fall back on logs in anew and follows the server answer.
  channels[0].connectEnded(channels[0].session);
  Run();
  Advance(boost::posix_time::seconds(1));
  AnswerLogin(ServerAnswer());
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].host, "ka1.test");
  EXPECT_EQ(channels[1].port, 5938);
  EXPECT_TRUE(log.Contains(L"CKeepAliveClient::HandleLoginUserAnswer(): KeepAliveServer ka1.test:5938", 200));
}

// The first channel goes to ka1.test. Losses one to three lead to alt1, alt2 and alt3 without a
// login; the fourth finds the list used up and leads to a login, so the count of channels stays at
// four.
TEST_F(CKeepAliveClientClientTest, AlternativeServersAreUsedOnceEachBeforeANewLogin) {
  Make();
  Start();
  AnswerLogin(ServerAnswer({L"alt1.test", L"alt2.test", L"alt3.test"}));
  ASSERT_EQ(channels.size(), 1u);
  const std::vector<std::string> expected = {"alt1.test", "alt2.test", "alt3.test"};
  for (std::size_t loss = 0; loss < expected.size(); ++loss) {
    BringUp(channels.back());
    channels.back().connectEnded(channels.back().session);
    Run();
    Advance(boost::posix_time::seconds(1));
    // Counts the first channel and one replacement per loss: after the loss with index 0 there
    // must be 2, after index 2 there must be 4.
    ASSERT_EQ(channels.size(), loss + 2);
    EXPECT_EQ(channels.back().host, expected[loss]);
    EXPECT_EQ(channels.back().port, 5938);
    EXPECT_TRUE(logins.empty());
    EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::ConnectToNextKeepAliveServer: Connect to alternative KA-Server " +
                                 std::wstring(expected[loss].begin(), expected[loss].end()) + L":5938",
                             100));
  }
  // All alternatives have been tried now. One more loss must produce a login instead of a fifth
  // channel.
  BringUp(channels.back());
  channels.back().connectEnded(channels.back().session);
  Run();
  Advance(boost::posix_time::seconds(1));
  EXPECT_EQ(logins.size(), 1u);
  EXPECT_EQ(channels.size(), 4u);
}

// With ClientID 0 a start sends a registration and no login. The successful answer stores the ID
// and the IC, updates the own ID and sends the login without any delay.
TEST_F(CKeepAliveClientClientTest, DeviceWithoutIdRegistersThenLogsIn) {
  machine.settings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByLogic);
  // A failed check keeps the proxy set from outside for the master requests.
  checkResult = 0;
  Make();
  // Set before Start so that it is in place when the failed check, which brings no proxy of its
  // own, is answered. The registration must then carry it.
  client->SetProxy(oxhelper::ProxyOptions{});
  Start();
  ASSERT_EQ(registers.size(), 1u);
  EXPECT_TRUE(logins.empty());
  EXPECT_EQ(registers[0].value, 0u);
  EXPECT_TRUE(registers[0].proxy.has_value());

  registers[0].callback(Registered(7654321, 42));
  Run();
  EXPECT_TRUE(log.Contains(
      L"CKeepAliveClient::HandleRegisterUserAnswer(): Register successful: ClientID 7654321, ClientIC ***", 100));
  // The log shows the IC as ***. This guards against a later change that writes the real value
  // into the line.
  EXPECT_FALSE(log.Contains(L"ClientIC 42"));
  EXPECT_EQ(machine.settings->GetInt(GK::ClientID), 7654321);
  EXPECT_EQ(machine.settings->GetInt(GK::ClientIC), 42);
  EXPECT_EQ(oxhelper::GetOwnWendrakeID(*machine.settings, std::wstring()), 7654321u);
  EXPECT_EQ(logins.size(), 1u);
}

// A stop while only a master request is in flight does not wait for its
// answer: the answer, when it comes (here after a new start), is dropped and
// only the new run's request counts.
TEST_F(CKeepAliveClientClientTest, AStopDuringAMasterRequestCompletesAtOnce) {
  Make();
  Start();
  ASSERT_EQ(logins.size(), 1u);
  // Takes the request out unanswered, so that its answer can arrive after the client has stopped
  // and started again.
  CMasterConnectorAsio::LoginCallback lateLogin = std::move(logins.back());
  logins.pop_back();
  client->StopKeepAlive();
  Run();
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  // The stop is already complete, so the wait succeeds without anything having to run on io.
  EXPECT_TRUE(client->WaitUntilStopped());
  EXPECT_TRUE(client->GetForceNewMasterLogin());

  Start();
  ASSERT_EQ(logins.size(), 1u);
  // The old answer names a server and an alternative. Neither may take effect: no channel, an
  // empty list of alternatives, and the login of the new run still open, which is then answered
  // and gives the channel to ka1.test.
  lateLogin(ServerAnswer({L"alt1.test"}));
  Run();
  EXPECT_TRUE(channels.empty());
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Connecting);
  EXPECT_TRUE(client->GetForceNewMasterLogin());
  EXPECT_TRUE(client->GetAlternativeServers().empty());
  EXPECT_TRUE(log.Contains(L"CKeepAliveClient: master answer of a run that a stop ended, dropped", 100));
  AnswerLogin(ServerAnswer());
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].host, "ka1.test");

  // A registration in flight likewise: its late answer stores no ID.
  client->StopKeepAlive();
  Run();
  // Unlike a master request, a channel that is still connecting does hold up a stop. Reporting its
  // failure completes it, which the next steps need in order to start from State_Created.
  channels[0].connectFailure(channels[0].session);
  Run();
  ASSERT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  machine.settings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByLogic);
  Start();
  ASSERT_EQ(registers.size(), 1u);
  client->StopKeepAlive();
  Run();
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  // The answer reports success with an ID, but its run has ended. Storing it would give the device
  // an ID while it is idle, so ClientID must stay 0.
  registers[0].callback(Registered(7654321, 42));
  Run();
  EXPECT_EQ(machine.settings->GetInt(GK::ClientID), 0);
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
}

// A channel whose server takes the orderly end but never answers it is
// ended at once two seconds after the stop; its end completes the stop.
TEST_F(CKeepAliveClientClientTest, AChannelThatDoesNotEndIsEndedTwoSecondsAfterTheStop) {
  // State_Stopped means that the stop has been asked for and still waits for the channel;
  // State_Created means that it is complete. The test checks the change from one to the other
  // around the two-second limit.
  Make();
  Start();
  AnswerLogin(ServerAnswer());
  BringUp(channels[0]);
  client->StopKeepAlive();
  Run();
  // The orderly end is asked for as soon as the stop runs, with reason 11. Ending the carriers
  // comes later and only if the channel does not report its end.
  EXPECT_EQ(channels[0].session->EndReasons(), std::vector<std::uint32_t>{11});
  Advance(boost::posix_time::milliseconds(1999));
  EXPECT_EQ(channels[0].session->EndLiveCarriersCalls(), 0);
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Stopped);
  Advance(boost::posix_time::milliseconds(1));
  EXPECT_EQ(channels[0].session->EndLiveCarriersCalls(), 1);
  EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::HandleStopGrace: the channel did not end within 2 s of the stop, "
                           L"ending it at once",
                           200));
  // The stop is seen as complete after the session has reported its end, so the test has to
  // deliver that report itself.
  channels[0].connectEnded(channels[0].session);
  Run();
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  EXPECT_TRUE(client->WaitUntilStopped());
  // A channel that ends in time is left to its orderly end.
  Start();
  AnswerLogin(ServerAnswer());
  BringUp(channels[1]);
  client->StopKeepAlive();
  Run();
  channels[1].connectEnded(channels[1].session);
  Run();
  // Goes well past the two-second limit to show that the timer of a stop that has already
  // completed does nothing to the channel.
  Advance(boost::posix_time::seconds(5));
  EXPECT_EQ(channels[1].session->EndLiveCarriersCalls(), 0);
}

// A start while the stop still waits for its channel's end is not undone by
// that end: it follows it and logs in anew; a second stop meanwhile drops it.
TEST_F(CKeepAliveClientClientTest, AStartDuringAStopFollowsTheStop) {
  // Both rounds share one client, so each has to finish in State_Created. The round with one stop
  // therefore ends with a further login, channel and stop of its own.
  Make();
  for (const bool stopAgain : {false, true}) {
    SCOPED_TRACE(stopAgain);
    Start();
    AnswerLogin(ServerAnswer());
    // A copy, because the list of channels can grow and move its elements while the test still
    // needs this attempt's callbacks.
    const ChannelAttempt channel = channels.back();
    BringUp(channel);
    client->StopKeepAlive();
    Run();
    // The start is only remembered: the state stays State_Stopped and no login goes out until the
    // old channel has ended.
    Start();
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Stopped);
    EXPECT_TRUE(logins.empty());
    EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::HandleStartKeepAlive: starting once the stop has completed", 100));
    if (stopAgain) {
      client->StopKeepAlive();
      Run();
    }
    // The end of the old channel completes the stop. A remembered start then logs in at once;
    // after the second stop there is none left and the client stays idle.
    channel.connectEnded(channel.session);
    Run();
    if (stopAgain) {
      EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
      EXPECT_TRUE(logins.empty());
    } else {
      EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Connecting);
      EXPECT_EQ(logins.size(), 1u) << "the start after the stop logs in";
      AnswerLogin(ServerAnswer());
      client->StopKeepAlive();
      Run();
      // This channel never came up, so the stop is completed by a connect failure instead of an
      // end.
      channels.back().connectFailure(channels.back().session);
      Run();
      ASSERT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
    }
  }
}

// A channel still connecting when the client stops belongs to that start:
// its failure, arriving once the client has started again, leaves the new
// start alone whether its connectivity check or its login is in flight, and
// the new start goes on to its own channel.
TEST_F(CKeepAliveClientClientTest, AConnectOfAnEarlierStartDoesNotDisturbTheCurrentOne) {
  Make();
  for (const bool duringCheck : {true, false}) {
    SCOPED_TRACE(duringCheck);
    // Empties the list so that index 0 is the old channel and index 1 the new one in both rounds.
    channels.clear();
    Start();
    AnswerLogin(ServerAnswer());
    ASSERT_EQ(channels.size(), 1u);
    // Copied because the next round clears the list and a new channel can move it, while the old
    // callbacks are called after the new start.
    const ChannelAttempt stale = channels[0];
    client->StopKeepAlive();
    Run();
    stale.connectEnded(stale.session);
    Run();
    ASSERT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);

    // Chooses how far the new start gets before the old failure arrives. While checks are held no
    // login has been sent; otherwise the check is answered at once and the login is in flight.
    holdChecks = duringCheck;
    Start();
    // The same old channel reports twice: its end completed the stop, and this failure comes when
    // the client is already connecting again. Taken for a failure of the current run, it would
    // send the client into a retry wait.
    stale.connectFailure(stale.session);
    Run();
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Connecting);
    EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient: connect failure of a channel of an earlier start, dropped", 100));
    if (duringCheck) {
      ASSERT_EQ(heldChecks.size(), 1u);
      // The callback is moved out and holding is switched off before it is answered, so that later
      // checks, including those of the next round, are answered as usual. The answer lets the held
      // start go on to its login.
      auto check = std::move(heldChecks.back());
      heldChecks.clear();
      holdChecks = false;
      check(1, std::nullopt);
      Run();
    }
    AnswerLogin(ServerAnswer());
    ASSERT_EQ(channels.size(), 2u) << "the new start's login answer makes its channel";
    BringUp(channels[1]);
    EXPECT_TRUE(client->IsKeepAliveRunning());
    client->StopKeepAlive();
    Run();
    channels[1].connectEnded(channels[1].session);
    Run();
    ASSERT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  }
}

// The client has been started and not asked to stop, so the wait can't succeed. A limit of zero
// makes it give up at once with false and a log line instead of holding up the thread that runs
// io.
TEST_F(CKeepAliveClientClientTest, StopWaitIsBounded) {
  oxnetwork::KeepAliveClientClientCollaborators collaborators;
  collaborators.stopWaitLimit = boost::posix_time::seconds(0);
  Make(collaborators);
  Start();
  EXPECT_FALSE(client->WaitUntilStopped());
  EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::WaitUntilStopped", 400));
}

TEST_F(CKeepAliveClientClientTest, LanOnlyStaysIdle) {
  // Set before the start, since that is where the client looks at it. It must then stay in
  // State_Created without even a connectivity check.
  clientSettings->SetProperty(CK::LanOnly, SettingsValue(true), false, oxhelper::ChangedByLogic);
  Make();
  Start();
  EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::HandleStartKeepAlive: doing nothing, LAN-only mode", 100));
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  EXPECT_EQ(checks, 0);
}

// The delay is in milliseconds: nothing happens to the channel at 4999, and at 5000 it is asked to
// end with reason 11, the same orderly end as at a stop. The flag tells whether the next connect
// must log in anew: false here leaves it unset, and DoReconnect(true) sets it.
TEST_F(CKeepAliveClientClientTest, WaitAndReconnectEndsTheChannelAfterTheDelay) {
  Make();
  Start();
  AnswerLogin(ServerAnswer({L"alt1.test"}));
  BringUp(channels[0]);
  client->WaitAndReconnect(5000, false);
  Run();
  Advance(boost::posix_time::milliseconds(4999));
  EXPECT_TRUE(channels[0].session->EndReasons().empty());
  Advance(boost::posix_time::milliseconds(1));
  EXPECT_EQ(channels[0].session->EndReasons(), std::vector<std::uint32_t>{11});
  EXPECT_FALSE(client->GetForceNewMasterLogin());

  client->DoReconnect(true);
  Run();
  EXPECT_TRUE(client->GetForceNewMasterLogin());
}

// The status numbers are not those of a login: status 3 waits 1 second here but 24 after a login,
// and status 6 waits 3 seconds here but 1 there. Status 2 is missing from the table because its
// delay depends on how often it comes in a row.
TEST_F(CKeepAliveClientClientTest, FailedRegisterAnswersRetryAfterTheirDelay) {
  struct Case {
    std::int32_t status;
    int seconds;
    std::wstring line;
  };
  const std::vector<Case> cases = {
      {3, 1, L""},
      {4, 1, L""},
      {5, 1, L""},
      {6, 3, L""},
      {7, 24, L"CKeepAliveClient::HandleRegisterUserAnswer: error"},
      {0, 24, L"CKeepAliveClient::HandleRegisterUserAnswer(): Unknown RegisterUserAnswer: 0"},
      {12, 24, L"CKeepAliveClient::HandleRegisterUserAnswer(): Unknown RegisterUserAnswer: 12"},
  };
  machine.settings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByLogic);
  Make();
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(registers.size(), 1u);
    log.Clear();
    RegisterAnswer answer;
    answer.status = c.status;
    // The callback is moved out and the list emptied before the answer, so that a request found in
    // the list afterwards can only be the retry.
    CMasterConnectorAsio::RegisterCallback callback = std::move(registers.back().callback);
    registers.clear();
    callback(answer);
    Run();
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_WaitingToReconnect);
    if (!c.line.empty()) EXPECT_TRUE(log.Contains(c.line, 400));
    Advance(boost::posix_time::seconds(c.seconds) - boost::posix_time::milliseconds(1));
    EXPECT_TRUE(registers.empty());
    Advance(boost::posix_time::milliseconds(1));
  }
  EXPECT_TRUE(logins.empty());
}

// A registration that only leads to another one waits like the other
// failed answers: 1 second the first time, 24 seconds each further time in a
// row, until a login names a server. Two loops: the master asks for a new
// initiative GUID every time, or forgets the ID it has just given.
TEST_F(CKeepAliveClientClientTest, RegistrationsThatOnlyLeadToAnotherOnePause) {
  machine.settings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByLogic);
  // The fixture has set the own ID as well. Clearing both gives a device that has no ID to begin
  // with.
  oxhelper::SetOwnWendrakeID(*machine.settings, 0, std::wstring());
  Make();
  Start();
  // Answers the one open registration. An IC goes along only with an ID, and the handed-back value
  // is the number that the client must send with its next registration.
  const auto answerRegister = [&](std::int32_t status, std::int32_t id = 0, std::uint32_t handedBack = 0) {
    ASSERT_EQ(registers.size(), 1u);
    RegisterAnswer answer;
    answer.status = status;
    answer.clientId = id;
    answer.clientIc = id == 0 ? 0 : 42;
    answer.handedBackValue = handedBack;
    CMasterConnectorAsio::RegisterCallback callback = std::move(registers.back().callback);
    registers.clear();
    callback(answer);
    Run();
  };
  // The next registration goes out after `seconds`, not a millisecond earlier.
  const auto expectRegisterAfter = [&](int seconds) {
    EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_WaitingToReconnect);
    Advance(boost::posix_time::seconds(seconds) - boost::posix_time::milliseconds(1));
    EXPECT_TRUE(registers.empty()) << seconds;
    Advance(boost::posix_time::milliseconds(1));
    EXPECT_EQ(registers.size(), 1u) << seconds;
  };

  // Kept to show that status 2 replaces the initiative GUID right when the answer is handled,
  // before the pause and not with the next request.
  const std::wstring firstGuid = machine.settings->GetString(GK::MIDInitiativeGUID);
  answerRegister(2, 0, 7777);
  EXPECT_NE(machine.settings->GetString(GK::MIDInitiativeGUID), firstGuid) << "a new initiative GUID at once";
  expectRegisterAfter(1);
  EXPECT_EQ(registers.at(0).value, 7777u) << "the device ID is handed back again";
  answerRegister(2, 0, 7777);
  expectRegisterAfter(24);
  answerRegister(2, 0, 7777);
  expectRegisterAfter(24);

  // Registered, but the login finds the ID unknown: again a pause.
  answerRegister(1, 7654321);
  ASSERT_EQ(logins.size(), 1u) << "a successful registration logs in at once";
  AnswerLogin(LoginStatus(0));
  EXPECT_EQ(machine.settings->GetInt(GK::ClientID), 0);
  expectRegisterAfter(24);
  EXPECT_EQ(registers.at(0).value, 7654321u);

  // A login that names a server ends the run: the next loop starts at 1 s.
  answerRegister(1, 7654322);
  AnswerLogin(ServerAnswer());
  ASSERT_EQ(channels.size(), 1u);
  BringUp(channels[0]);
  channels[0].connectEnded(channels[0].session);
  Run();
  Advance(boost::posix_time::seconds(1));
  AnswerLogin(LoginStatus(0));
  EXPECT_EQ(registers.size(), 1u) << "an unknown ID after a working login registers at once";
  answerRegister(2, 0, 0);
  expectRegisterAfter(1);
}

// Login statuses 4 and 5 move the identifier to the backup setting, status 6 drops it without a
// copy. The own ID becomes 0 in these cases, but ClientID stays, so the retry after one second is
// a login again, which the next case answers.
TEST_F(CKeepAliveClientClientTest, AttractionIdentifierProblemsClearTheIdentifier) {
  struct Case {
    std::int32_t status;
    bool backup;
  };
  const std::wstring guid = L"0123abcd-0000-4000-8000-00000000beef";
  Make();
  Start();
  for (const Case& c : {Case{4, true}, Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(c.status);
    // The previous answer has cleared the identifier and may have filled the backup. Without the
    // reset, the copy made for status 5 would still be there when status 6 expects none.
    machine.settings->SetProperty(GK::MIDAttractionGUID, SettingsValue(guid), false, oxhelper::ChangedByLogic);
    machine.settings->SetProperty(GK::MIDAttractionGUIDBackup, SettingsValue(std::wstring()), false,
                                  oxhelper::ChangedByLogic);
    oxhelper::SetOwnWendrakeID(*machine.settings, kDeviceId, std::wstring());
    AnswerLogin(LoginStatus(c.status));
    EXPECT_EQ(machine.settings->GetString(GK::MIDAttractionGUID), L"");
    EXPECT_EQ(machine.settings->GetString(GK::MIDAttractionGUIDBackup), c.backup ? guid : L"");
    EXPECT_EQ(oxhelper::GetOwnWendrakeID(*machine.settings, std::wstring()), 0u);
    EXPECT_EQ(machine.settings->GetInt(GK::ClientID), kDeviceId);
    Advance(boost::posix_time::seconds(1));
  }
}

TEST_F(CKeepAliveClientClientTest, ChannelsThatCannotBeMadeRetryAndLetAStopComplete) {
  // The application's own channel factory, with no proxy configuration published.
  oxnetwork::KeepAliveClientClientCollaborators own;
  // Filled by hand instead of through Make, which would put in the recording factory. With
  // createChannel left unset the client makes its channels itself.
  own.io = &io;
  own.timers = timers->Factory();
  own.machineSettings = machine.settings;
  own.clientSettings = clientSettings;
  own.startLogin = [this](CMasterConnectorAsio::LoginCallback callback) { logins.push_back(std::move(callback)); };
  own.checkConnectivity = [](const oxnetwork::KeepAliveClientClientCollaborators::ProxyResult& done) {
    done(1, std::nullopt);
  };
  client = std::make_shared<oxnetwork::CKeepAliveClientClient>(own);
  Start();
  AnswerLogin(ServerAnswer());
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: Oxbrindle is offline", 400));
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_WaitingToReconnect);
  Advance(boost::posix_time::seconds(1));
  EXPECT_EQ(logins.size(), 1u);

  // Ports whose connections cannot be made: no channel and no exception.
  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(machine.settings));
  for (const std::uint16_t port : {std::uint16_t{843}, std::uint16_t{5936}}) {
    SCOPED_TRACE(port);
    log.Clear();
    EXPECT_EQ(oxnetwork::CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel("ka.test", port, {}, {}, {}, {},
                                                                                       {}),
              nullptr);
    EXPECT_TRUE(
        log.Contains(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: no remote session!", 400));
  }
  // The configuration is shared by the whole process. Taking it back restores the failing state
  // for the steps below and leaves nothing for other tests.
  oxnetwork::SetCurrentProxyConfiguration(nullptr);

  log.Clear();
  // Answers the login that the retry above sent. Again no channel can be made, so the following
  // stop finds the client waiting to reconnect; with no channel whose end could be awaited, it
  // completes at once.
  AnswerLogin(ServerAnswer());
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_WaitingToReconnect);
  client->StopKeepAlive();
  Run();
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
  EXPECT_TRUE(client->WaitUntilStopped());
}

// A carrier that reports a fixed transport kind. The client learns through it which tunnel a
// connection really got, 1 for the plain and 2 for the fast one in the cases below.
class TunnelCarrier final : public transporttest::TestCarrier {
 public:
  TunnelCarrier(const std::shared_ptr<oxasiolib::IRemoteSession>& session, int kind)
      : TestCarrier(session, session->GetStrand(), {}), kind_(kind) {}
  int GetTransportKind() const override { return kind_; }

 private:
  int kind_;
};

// Each round starts with the protocol setting at 2. It changes to 1 if the tunnel turns out to be
// plain once the channel is up, or if the fast tunnel ends before that, and in both cases only
// when the allowed value is 3. A plain tunnel that carries nothing leaves the setting alone.
TEST_F(CKeepAliveClientClientTest, FastHttpTunnelFallsBackToPlainHttp) {
  struct Case {
    int tunnelKind;
    bool channelUp;  // else the connection ends before the channel came up
    int allowed;
    int expectedProtocol;
  };
  const std::vector<Case> cases = {
      {1, true, 3, 1},   // the fast tunnel fell back to a plain one
      {2, true, 3, 2},   // the fast tunnel works
      {1, true, 2, 2},   // plain HTTP not allowed
      {2, false, 3, 1},  // the fast tunnel connected but carries nothing
      {1, false, 3, 2},
      {2, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tunnelKind << c.channelUp << c.allowed);
    // Set again in each round, because an earlier case may have changed it to 1.
    machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::ConnectionProtocol, SettingsValue(std::int32_t{2}),
                                  false, oxhelper::ChangedByLogic);
    machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::AllowedConnectionProtocols,
                                  SettingsValue(std::int32_t{c.allowed}), false, oxhelper::ChangedByLogic);
    channels.clear();
    Make();
    Start();
    AnswerLogin(ServerAnswer());
    ASSERT_EQ(channels.size(), 1u);
    auto carrier = std::make_shared<TunnelCarrier>(channels[0].session, c.tunnelKind);
    // Has to be in place before connectSuccess, so that the client finds the carrier when it
    // handles the connection. The lookup gives the same carrier for any number it is asked for.
    channels[0].session->SetCarrierLookup([carrier](int) { return carrier; });
    channels[0].connectSuccess(channels[0].session);
    Run();
    if (c.channelUp) {
      channels[0].initialized(channels[0].session);
    } else {
      // The connection was reported but the channel was never initialized. For the fast tunnel
      // this is the sign that it carries nothing.
      channels[0].connectEnded(channels[0].session);
    }
    Run();
    EXPECT_EQ(machine.settings->GetInt(oxnetwork::MachineSettingsKeys::ConnectionProtocol), c.expectedProtocol);
    client->StopKeepAlive();
    Run();
    // The lookup owns the carrier, which was made from this very session; emptying it lets the
    // carrier go at the end of the round.
    channels[0].session->SetCarrierLookup({});
  }
}

// Notes Reset, Stop and Resume in the order they come; the other methods do nothing and are not
// noted. GetRouterTime gives a time that is not set.
class RecordingRouterClock final : public oxnetwork::IOXClock {
 public:
  boost::posix_time::ptime GetRouterTime() override { return {}; }
  void Reset() override { calls.push_back("Reset"); }
  void SetTimeAvailableCallback(TimeAvailableCallback) override {}
  boost::signals2::connection ConnectTimeChanged(const TimeChangedSlot&) override { return {}; }
  void Stop() override { calls.push_back("Stop"); }
  void Resume() override { calls.push_back("Resume"); }
  std::vector<std::string> calls;
};

// Ties the clock to the run: a start resumes it, the loss of the channel resets it and a stop
// stops it. The lists are compared whole, so an extra or repeated call fails the test too.
TEST_F(CKeepAliveClientClientTest, RouterClockAndLoginFlagFollowTheChannel) {
  auto clock = std::make_shared<RecordingRouterClock>();
  oxnetwork::KeepAliveClientClientCollaborators collaborators;
  collaborators.routerClock = clock;
  Make(collaborators);
  Start();
  EXPECT_EQ(clock->calls, std::vector<std::string>{"Resume"});
  AnswerLogin(ServerAnswer());
  BringUp(channels[0]);
  // Set by the test itself, as if a user had logged in, so that the loss of the channel has
  // something to clear.
  clientSettings->SetProperty(CK::Is_Logged_In, SettingsValue(true), false, oxhelper::ChangedByLogic);
  channels[0].connectEnded(channels[0].session);
  Run();
  EXPECT_FALSE(clientSettings->GetBool(CK::Is_Logged_In));
  EXPECT_EQ(clock->calls, (std::vector<std::string>{"Resume", "Reset"}));
  // The channel has already ended and the client is waiting to reconnect, so this stop needs no
  // further report to reach State_Created.
  client->StopKeepAlive();
  Run();
  EXPECT_EQ(clock->calls, (std::vector<std::string>{"Resume", "Reset", "Stop"}));
  EXPECT_EQ(client->GetState(), KeepAliveSessionOutgoing::State_Created);
}

TEST_F(CKeepAliveClientClientTest, ProcessWideInstanceServesTheNetworkSide) {
  // Setting the instance makes the same client reachable in three ways: as the instance, as the
  // session of the network side and as its proxy control. Releasing it must empty all three,
  // although the fixture still owns the client.
  Make();
  Oxbrindle_ClientFunctions::CKeepAliveClient::SetInstance(client);
  EXPECT_EQ(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance(), client);
  EXPECT_EQ(oxnetwork::GetKeepAliveClientSession(), client);
  ASSERT_TRUE(oxnetwork::GetKeepAliveProxyControl());
  // The call queues the change on the client's strand and returns. The value is therefore still
  // missing right after it and present after Run.
  oxnetwork::GetKeepAliveProxyControl()->SetProxy(oxhelper::ProxyOptions{});
  EXPECT_FALSE(client->GetProxyOptions().has_value()) << "strand state is written on the strand";
  Run();
  EXPECT_TRUE(client->GetProxyOptions().has_value());
  Oxbrindle_ClientFunctions::CKeepAliveClient::ReleaseInstance();
  EXPECT_FALSE(Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  EXPECT_FALSE(oxnetwork::GetKeepAliveClientSession());
  EXPECT_FALSE(oxnetwork::GetKeepAliveProxyControl());
}

// Every retry is reported with what made it necessary and its delay.
TEST_F(CKeepAliveClientClientTest, RetriesAreReportedWithTheirCause) {
  // Collects the reports in order: a login answer with status 7 after 3 seconds, a failed connect
  // and a lost channel after 1 second each, and at the end a registration answer with status 6
  // after 3 seconds.
  std::vector<oxnetwork::KeepAliveRetry> reported;
  oxnetwork::KeepAliveClientClientCollaborators collaborators;
  collaborators.reportRetry = [&reported](const oxnetwork::KeepAliveRetry& retry) { reported.push_back(retry); };
  Make(std::move(collaborators));
  Start();
  AnswerLogin(LoginStatus(7));
  Advance(boost::posix_time::seconds(3));
  AnswerLogin(ServerAnswer());
  ASSERT_EQ(channels.size(), 1u);
  // This attempt fails before it was ever up, while the second one below is brought up and then
  // lost. The two are reported with different causes, though both wait one second.
  channels[0].connectFailure(channels[0].session);
  Run();
  Advance(boost::posix_time::seconds(1));
  AnswerLogin(ServerAnswer());
  ASSERT_EQ(channels.size(), 2u);
  BringUp(channels[1]);
  channels[1].connectEnded(channels[1].session);
  Run();

  using Cause = oxnetwork::KeepAliveRetry::Cause;
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0].cause, Cause::LoginAnswer);
  EXPECT_EQ(reported[0].status, 7);
  EXPECT_EQ(reported[0].seconds, 3);
  EXPECT_EQ(reported[1].cause, Cause::ConnectFailed);
  EXPECT_EQ(reported[1].host, L"ka1.test");
  EXPECT_EQ(reported[1].port, 5938);
  EXPECT_EQ(reported[1].seconds, 1);
  EXPECT_EQ(reported[2].cause, Cause::ConnectionEnded);
  EXPECT_EQ(reported[2].host, L"ka1.test");
  EXPECT_EQ(reported[2].seconds, 1);

  // A registration answer names its own status.
  machine.settings->SetProperty(GK::ClientID, SettingsValue(std::int32_t{0}), false, oxhelper::ChangedByLogic);
  Advance(boost::posix_time::seconds(1));
  ASSERT_EQ(registers.size(), 1u);
  RegisterAnswer refused;
  refused.status = 6;
  registers[0].callback(refused);
  Run();
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[3].cause, Cause::RegisterAnswer);
  EXPECT_EQ(reported[3].status, 6);
  EXPECT_EQ(reported[3].seconds, 3);
}

}  // namespace

}  // namespace oxtest::c_keep_alive_client_client_test

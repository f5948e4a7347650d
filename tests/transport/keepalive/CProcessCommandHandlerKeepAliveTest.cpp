/*
 * Drives a CProcessCommandHandlerKeepAlive through connect, identify, router ping and session end,
 * and checks what it sends, logs, counts and calls back. The fixture gives the handler a recording
 * session, a manual clock and its own statistics, so the tests need no waiting. A test calls Make
 * first, since that builds the handler; Connect and Identify then bring it to the point where the
 * router ping has gone out. Time-outs fire when Advance moves the clock and runs the io_context.
 * Results are read from the session's sent commands and end reasons, the names in calls, and the
 * captured log.
 */
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/connection/CAsioStatistics.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_process_command_handler_keep_alive_test {

namespace {

using keepalivetest::BatchRecordingSession;
using keepalivetest::ChannelScope;
using keepalivetest::OwnClientIdScope;
using oxasiolib::CProcessCommandHandlerKeepAlive;
using oxasiolib::IRemoteSession;
using oxhelper::CCommand;
using peers::WireBCommand;
using peers::WireBytesT;

// Four different bytes make the byte order visible in the hex dumps below: this ID is sent as 04
// 03 02 01. The server's 9000 is 0x2328 and appears as 28 23 00 00.
constexpr std::uint32_t kOwnId = 0x01020304;
constexpr std::uint32_t kServerId = 9000;

WireBytesT BodyOf(const CCommand& command) {
  // An empty command gives an empty vector without any arithmetic on its data pointer.
  return command.GetLength() ? WireBytesT(command.GetData(), command.GetData() + command.GetLength()) : WireBytesT();
}

CCommand Command(std::uint16_t type, const WireBytesT& body) {
  return CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

// Builds a router ping answer: a parameter command of type 35 and class 3 inside a carrier command
// of type 46. Parameter 1 holds the kind and parameter 4 the hops. Passing nullopt leaves
// parameter 1 out, which the handler reports as RCommand-Type 0.
CCommand Pong(const std::vector<std::int32_t>& hops, std::optional<std::uint32_t> kind = 2) {
  WireBCommand pong(35, 3);
  if (kind) pong.SetUInt(1, *kind);
  pong.SetIntList(4, hops);
  return Command(46, pong.Serialize());
}

// Members are destroyed in reverse order, so the handler goes before the session it was built on,
// and the clock and io_context outlive both. The statistics are installed globally in the
// constructor and taken out again in the destructor, so that one test's counters do not reach the
// next.
class KeepAliveHandlerTest : public ::testing::Test {
 protected:
  KeepAliveHandlerTest() {
    oxhelper::SetLogLevel(0);
    oxasiolib::SetAsioStatistics(statistics);
    session = std::make_shared<BatchRecordingSession>(io, 77, kServerId);
    session->SetDirection(IRemoteSession::Direction_Outgoing);
    session->SetSessionType(IRemoteSession::SessionType_MainKeepAliveConnection);
  }
  ~KeepAliveHandlerTest() override { oxasiolib::SetAsioStatistics(nullptr); }

  // Each callback appends its name to calls, so a test can compare both which callbacks ran and in
  // what order. Without withTimeoutCallback the handler gets an empty function for the ping
  // time-out, and ends the session itself when the ping stays unanswered.
  void Make(bool withTimeoutCallback = false) {
    auto record = [this](const char* name) {
      return [this, name](const std::shared_ptr<IRemoteSession>&) { calls.push_back(name); };
    };
    handler = std::make_unique<CProcessCommandHandlerKeepAlive>(
        *session, record("connected"), record("ended"), record("failed"),
        withTimeoutCallback ? record("pingTimeout") : CProcessCommandHandlerKeepAlive::SessionCallback(),
        record("identified"), clock->Factory());
  }
  void Run() { keepalivetest::RunReady(io); }
  // Moving the clock makes timers due, but their handlers run only in the Run that follows.
  void Advance(int seconds) {
    clock->Advance(boost::posix_time::seconds(seconds));
    Run();
  }
  void Connect() {
    handler->HandleKeepAliveConnect(oxasiolib::ConnectResult::Connected, session, false, false);
    Run();
  }
  // Feeds in the server's 32-byte identify record. The ID lies in the first bytes, low byte first;
  // 9000 fits into two, so the others stay 0. A kServerId above 65535 would need more bytes set
  // here.
  void Identify() {
    WireBytesT record(32, 0);
    record[0] = kServerId & 0xFF;
    record[1] = (kServerId >> 8) & 0xFF;
    record[16] = 41;
    handler->ReceiveCmdIdentify(Command(10, record), oxhelper::CarrierType::Router);
    Run();
  }
  // Filters everything the session has sent since it was created. The list is not emptied between
  // calls, so a count of 2 for type 46 means the first ping plus one more.
  std::vector<CCommand> Sent(std::uint16_t type) const {
    std::vector<CCommand> out;
    for (const auto& sent : session->SentCommands())
      if (sent.command.GetCommandType() == type) out.push_back(sent.command);
    return out;
  }

  boost::asio::io_context io;
  OwnClientIdScope own{static_cast<std::int32_t>(kOwnId)};
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<BatchRecordingSession> session;
  std::unique_ptr<CProcessCommandHandlerKeepAlive> handler;
  std::vector<std::string> calls;
  oxtest::LogCapture log;
};

TEST_F(KeepAliveHandlerTest, ConnectSendsIdentifyAndTheKeepAliveRequest) {
  Make();
  Connect();
  const auto sent = session->SentCommands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 10);
  EXPECT_EQ(sent[0].command.GetLength(), 32u);
  EXPECT_EQ(sent[1].command.GetCommandType(), 40);
  EXPECT_EQ(peers::WireHex(BodyOf(sent[1].command)),
            "01 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(sent[1].selection, oxhelper::CarrierType::BestCarrier);
  EXPECT_EQ(calls, (std::vector<std::string>{"connected"}));
  // The failed callback is gone, the identified one stays.
  handler->HandleKeepAliveConnect(oxasiolib::ConnectResult::Failed, session, false, false);
  Identify();
  EXPECT_EQ(calls, (std::vector<std::string>{"connected", "identified"}));
  // WireHex writes two digits and a space per byte, so offset 24 is byte 8 and 11 characters cover
  // four bytes. That field is 1 or 2 depending on the first argument, and 0 in the request sent on
  // connect above.
  EXPECT_EQ(peers::WireHex(BodyOf(CProcessCommandHandlerKeepAlive::MakeRequestKeepAlive(true, true))).substr(24, 11),
            "01 00 00 00");
  EXPECT_EQ(peers::WireHex(BodyOf(CProcessCommandHandlerKeepAlive::MakeRequestKeepAlive(false, true))).substr(24, 11),
            "02 00 00 00");
}

TEST_F(KeepAliveHandlerTest, AFailedConnectRunsOnlyTheFailedCallback) {
  Make();
  handler->HandleKeepAliveConnect(oxasiolib::ConnectResult::Failed, session, false, false);
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAlive[77]::HandleKeepAliveConnect(): Connect to "
                           L"KeepAliveServer failed",
                           200));
  // An identify that arrives after the failed connect still reaches its callback, although the
  // handler itself has sent no identify command (type 10).
  Identify();
  EXPECT_EQ(calls, (std::vector<std::string>{"failed", "identified"}));
  EXPECT_TRUE(Sent(10).empty());
}

TEST_F(KeepAliveHandlerTest, WithoutIdentifyTheCarriersEndAfterFifteenSeconds) {
  Make();
  Connect();
  // Identify is left out on purpose. Checking at 14 s and again one second later pins the limit to
  // 15 s: a shorter timer would fail the first check, a longer one the second.
  Advance(14);
  EXPECT_EQ(session->EndLiveCarriersCalls(), 0);
  Advance(1);
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAlive[77]::HandleInitializeTimer(): Initialize took more than "
                           L"15 seconds",
                           300));
  EXPECT_EQ(session->EndLiveCarriersCalls(), 1);
}

// The router ping goes out after the identify; answers with few or many
// hops schedule the next ping 1800 s later; an answer of unknown kind or
// with an unreadable hop list leaves the 6-s time-out, which ends the session.
TEST_F(KeepAliveHandlerTest, RouterPingAnswersAndTimeOuts) {
  // The flag answered tells whether the answer stops the 6-s time-out. The four-hop answer is
  // logged at level 400 yet counts as answered: no end reason is recorded and the next ping still
  // goes out.
  struct Case {
    CCommand answer;
    const wchar_t* line;
    int level;
    bool answered;
  } cases[] = {
      {Pong({5, 7}), L"CProcessCommandHandlerKeepAlive[77]::CmdPingRouter: Router Pong Received with following "
                     L"Hops: 5 7, Time ",
       70, true},
      {Pong({1, 2, 3, 4}), L"CProcessCommandHandlerKeepAlive[77]::CmdPingRouter(): More than 3 Hops to Router. Cancel "
                           L"Connection. ClientID: 9000",
       400, true},
      {Pong({5}, std::nullopt), L"CProcessCommandHandlerKeepAlive[77]::CmdPingRouter(): Unknown RCommand-Type: 0, "
                                L"ClientID 9000",
       400, false},
      {Command(46, peers::WireBytes("23 02 FE 01 00 00 00 03 01 04 00 00 00 02 00 00 00 04 06 00 00 00 01 00 00 00 04 00")),
       L"CProcessCommandHandlerKeepAlive[77]::CmdPingRouter(): Caught exception while retrieving "
       L"PingRouterParam_Hops:",
       300, false},
  };
  for (const Case& c : cases) {
    // Sent commands and end reasons pile up in a session, so each case starts with a new one, and
    // with an empty log. Otherwise the count of one ping below would fail from the second case on.
    session = std::make_shared<BatchRecordingSession>(io, 77, kServerId);
    session->SetDirection(IRemoteSession::Direction_Outgoing);
    session->SetSessionType(IRemoteSession::SessionType_MainKeepAliveConnection);
    log.Clear();
    Make();
    Connect();
    Identify();
    ASSERT_EQ(Sent(46).size(), 1u);
    handler->ReceivedCmdBuddy(c.answer);
    Run();
    EXPECT_TRUE(log.Contains(c.line, c.level)) << c.level;
    Advance(6);
    if (c.answered) {
      EXPECT_TRUE(session->EndReasons().empty());
      // The clock already stands 6 s after the answer, so 1794 s more reach the 1800 s at which
      // the next ping is due.
      Advance(1800 - 6);
      EXPECT_EQ(Sent(46).size(), 2u) << "the next ping";
    } else {
      EXPECT_TRUE(log.Contains(L"ProcessCommandHandlerKeepAlive[77]::HandleRouterPingTimedOut(): Router ping timed "
                               L"out. ClientID 9000. Ending session!",
                               400));
      EXPECT_EQ(session->EndReasons(), (std::vector<std::uint32_t>{11}));
    }
    // The handler was built on *session, so it has to go before the next round replaces that
    // session.
    handler.reset();
  }
}

TEST_F(KeepAliveHandlerTest, TheRouterPingIsABuddyCommandWithTheOwnHop) {
  Make();
  Connect();
  Identify();
  auto pings = Sent(46);
  ASSERT_EQ(pings.size(), 1u);
  WireBytesT body = BodyOf(pings[0]);
  // The first 24 bytes are a header and the parameter command follows. The check keeps the
  // iterator range valid and body.size() - 24 from wrapping around.
  ASSERT_GT(body.size(), 24u);
  EXPECT_EQ(peers::WireHex(WireBytesT(body.begin(), body.begin() + 24)),
            "00 00 00 00 04 03 02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  auto ping = WireBCommand::Parse(body.data() + 24, body.size() - 24);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->Class(), 3);
  EXPECT_EQ(ping->type, 35);
  // A request carries kind 1 here, whereas the answers built by Pong carry 2. The own ID appears
  // twice, as parameter 3 and as the last four bytes of the hop list.
  EXPECT_EQ(peers::WireHex(ping->params[1]), "01 00 00 00");
  EXPECT_EQ(ping->GetUInt(3), kOwnId);
  EXPECT_EQ(peers::WireHex(ping->params[4]), "01 00 00 00 04 00 00 00 04 03 02 01");
}

TEST_F(KeepAliveHandlerTest, ATimeoutCallbackDecidesInsteadOfEndingTheSession) {
  Make(true);
  Connect();
  Identify();
  // The same 6 s without an answer that otherwise end the session with reason 11. With a callback
  // installed the handler just runs it and leaves the session alone.
  Advance(6);
  EXPECT_EQ(calls.back(), "pingTimeout");
  EXPECT_TRUE(session->EndReasons().empty());
}

TEST_F(KeepAliveHandlerTest, RoutedPingAnswerCompletesItsAcknowledgement) {
  Make();
  Connect();
  Identify();
  std::optional<std::int32_t> result;
  oxasiolib::RoutedBCommand routed;
  routed.senderId = 41;
  routed.command = oxhelper::BCommand(12, 7, nullptr);
  // The callback writes to a local variable by reference, and the check right after the call shows
  // that the acknowledgement completes synchronously, with result 1.
  routed.ack = oxhelper::CRCmdAck::Create([&](const oxhelper::CRCmdAck::TContent& content) { result = content.ackResult; });
  handler->RCmdPingRouterResponse(routed);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAlive[77]::RCmdPingRouter: Router Pong received from 41", 70));
  // An answer that comes in routed form has the same effect as a direct one: the 6-s time-out does
  // not end the session, and the second ping is out after 1800 s.
  Advance(1800);
  EXPECT_EQ(Sent(46).size(), 2u);
  EXPECT_TRUE(session->EndReasons().empty());
}

// Gauge 0 rises for an outgoing main keep-alive connection once identified,
// and falls (with the signal) only for it.
TEST_F(KeepAliveHandlerTest, ActiveKeepAlivesFollowTheMainConnection) {
  // The field raised serves twice, as the gauge value after the identify and as the number of
  // signals expected at the end.
  struct Case {
    int direction;
    int type;
    std::int64_t raised;
  } cases[] = {{IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection, 1},
               {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_KeepAliveConnection, 0},
               {IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_MainKeepAliveConnection, 0}};
  for (const Case& c : cases) {
    // New statistics for each case start the gauge at 0 and carry no signal connection from an
    // earlier round, whose counter variable no longer exists.
    statistics = std::make_shared<oxasiolib::CAsioStatistics>();
    oxasiolib::SetAsioStatistics(statistics);
    int signals = 0;
    statistics->KeepAliveEndedSignal.connect([&] { ++signals; });
    session->SetDirection(c.direction);
    session->SetSessionType(c.type);
    Make();
    Connect();
    Identify();
    EXPECT_EQ(statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives), c.raised);
    handler->StopTimers();
    handler->HandleRemoteSessionEnded(nullptr, false);
    // This also matters for the two cases that never raised the gauge: an unconditional decrement
    // would show up as -1.
    EXPECT_EQ(statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives), 0);
    EXPECT_EQ(signals, c.raised);
  }
}

TEST_F(KeepAliveHandlerTest, SessionEndRunsTheEndedCallbackOnceAndDropsTheOthers) {
  Make(true);
  handler->HandleRemoteSessionEnded(nullptr, false);
  handler->HandleRemoteSessionEnded(nullptr, false);
  Identify();
  Connect();
  // The second end adds nothing, and the identify after it finds its callback gone. The connected
  // callback is the exception: it still runs for a connect that comes after the end.
  EXPECT_EQ(calls, (std::vector<std::string>{"ended", "connected"}));
}

TEST_F(KeepAliveHandlerTest, ServerTimeoutEndsTheCarriers) {
  Make();
  handler->CmdTimeout(CCommand(25));
  EXPECT_EQ(session->EndLiveCarriersCalls(), 1);
}

// Routed commands to a client: malformed ones are dropped with a line; one
// for a client without keep-alive connection gets the no-route answer up the
// keep-alive channel.
TEST_F(KeepAliveHandlerTest, RoutedCommandsToAClient) {
  ChannelScope channel;
  Make();
  // The fixed part takes 8 bytes: the client ID, low byte first (2B 02 00 00 is 555), two bytes of
  // which the first is the inner type, and a two-byte data length. The first case has 7 bytes; the
  // second announces 3 data bytes but brings 2.
  struct Case {
    WireBytesT body;
    const wchar_t* line;
  } cases[] = {
      {peers::WireBytes("2B 02 00 00 05 00 00"), L"CmdRouteCmdToClientCheckIntegrity(): command is too short for struct"},
      {peers::WireBytes("2B 02 00 00 05 00 03 00 AA BB"), L"CmdRouteCmdToClientCheckIntegrity(): command is too short for "
                                                   L"length"},
  };
  for (const Case& c : cases) {
    handler->CmdRouteCmdToClient(Command(44, c.body));
    EXPECT_TRUE(log.Contains(std::wstring(L"CProcessCommandHandlerKeepAlive[77]::") + c.line, 300));
  }
  // Malformed commands are dropped without an answer, and the counters checked below, at 2 after
  // four commands, show that they are not counted either.
  EXPECT_TRUE(channel.Channel().Calls().empty());

  handler->CmdRouteCmdToClient(Command(44, peers::WireBytes("2B 02 00 00 05 00 02 00 AA BB")));
  handler->CmdRouteCmdToClient(Command(44, peers::WireBytes("2B 02 00 00 06 00 00 00")));
  EXPECT_TRUE(log.Contains(L"CProcessCommandHandlerKeepAlive[77]::CmdRouteCmdToClientNoRoute(): No KeepAliveConnection "
                           L"for client: 555",
                           200));
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::ReceivedRouteCmdToClient), 2u);
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::RelayRouteCmdToClientFailed), 2u);
  auto calls = channel.Channel().Calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].commands.size(), 1u);
  EXPECT_EQ(calls[0].commands[0].GetCommandType(), 46);
  WireBytesT body = BodyOf(calls[0].commands[0]);
  // The header holds the server's ID 9000 and then the own ID; the parameter command again starts
  // at byte 24.
  EXPECT_EQ(peers::WireHex(WireBytesT(body.begin(), body.begin() + 12)), "01 00 00 00 28 23 00 00 04 03 02 01");
  auto answer = WireBCommand::Parse(body.data() + 24, body.size() - 24);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Class(), 3);
  EXPECT_EQ(answer->type, 34);
  EXPECT_EQ(answer->GetUInt(1), kOwnId);
  EXPECT_EQ(answer->GetUInt(2), 555u);
  // The rejected inner command travels back in the answer: its type 5 in parameter 3 and its data
  // AA BB in parameter 4.
  EXPECT_EQ(answer->params[3], WireBytesT{5});
  EXPECT_EQ(answer->params[4], (WireBytesT{0xAA, 0xBB}));
  auto empty = WireBCommand::Parse(BodyOf(calls[1].commands[0]).data() + 24, BodyOf(calls[1].commands[0]).size() - 24);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->params.count(4), 0u) << "an inner command without data";
}

TEST_F(KeepAliveHandlerTest, BuddyCommandsThatAreNotPingAnswersAreLogged) {
  Make();
  struct Case {
    CCommand command;
    const wchar_t* line;
    int level;
  } cases[] = {
      {Command(46, peers::WireBytes("23 05 01")), L"CProcessCommandHandlerKeepAlive[77]::ReceivedCmdBuddy(): Deserialize "
                                           L"failed. Dump:\n",
       300},
      {Command(46, WireBCommand(20, 3).Serialize()), L"CProcessCommandHandlerKeepAlive[77]::ReceivedCmdBuddy(): "
                                                     L"Received Buddy Cmd. CommandType: 20, ClientID 9000",
       400},
      {Command(46, WireBCommand(35, 9).Serialize()), L"CProcessCommandHandlerKeepAlive[77]::ReceivedCmdBuddy(): "
                                                     L"Unexpected CommandClass: 9, CommandType: 35, ClientID: 9000",
       400},
  };
  // A ping answer needs both type 35 and class 3. The second case changes just the type and the
  // third just the class, so each check is exercised alone; the first cannot be parsed at all.
  for (const Case& c : cases) {
    handler->ReceivedCmdBuddy(c.command);
    EXPECT_TRUE(log.Contains(c.line, c.level)) << c.level;
  }
}

}  // namespace

}  // namespace oxtest::c_process_command_handler_keep_alive_test

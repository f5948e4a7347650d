/*
 * Feeds router-command pieces into the relay of a session's command handler and checks where each
 * command ends up: in the handler, up the keep-alive channel, back on the session, or nowhere.
 * Pieces cuts a payload into type-60 commands, Receive passes them to the relay one by one, and
 * HeaderOf and PayloadOf take apart what comes out. The session's direction and type decide who
 * may send and how a foreign target is treated, so each test picks them with MakeSession before it
 * receives anything. Commands that reach the handler collect in routed; answers show up in the
 * channel's calls or the session's sent commands.
 */
#include "transport/keepalive/CRouterCommandHandlerRelay.h"

#include "core/commands/BCommand.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::c_router_command_handler_relay_test {

namespace {

using keepalivetest::ChannelScope;
using keepalivetest::OwnClientIdScope;
using oxasiolib::IRemoteSession;
using oxhelper::CCommand;
using oxhelper::tRouterCmd;
using peers::WireBCommand;
using peers::WireBytesT;
using transporttest::RecordingRemoteSession;

constexpr std::uint32_t kOwnId = 123456789;
constexpr std::uint32_t kPeerClientId = 7777;

// A handler that records the carrier commands routed to it.
class RoutedRecordingHandler : public oxasiolib::IProcessCommandHandler {
 public:
  explicit RoutedRecordingHandler(IRemoteSession& session) : IProcessCommandHandler(session) {}
  void ProcessRouterCmdCCmd(const CCommand& cmd, oxhelper::CarrierType, const tRouterCmd& header,
                            const AckPtr& ack) override {
    routed.push_back(cmd);
    if (ack && completeWith) ack->SetResult({}, *completeWith);
    lastHeader = header;
  }
  std::vector<CCommand> routed;
  tRouterCmd lastHeader;
  std::optional<std::int32_t> completeWith;
};

// Splits the payload into pieces of at most pieceData bytes, each wrapped in a command of type 60.
// In lastFlags the tests use 4 to ask for an acknowledgement and 8 to ask for a NoRoute.
std::vector<CCommand> Pieces(std::uint16_t kind, std::uint32_t sender, std::uint32_t target, const WireBytesT& payload,
                             std::uint16_t lastFlags, std::uint32_t firstNumber = 900,
                             std::size_t pieceData = peers::WireRouterHeader::kMaxPieceData) {
  std::vector<CCommand> out;
  for (const WireBytesT& piece :
       peers::WireRouterPieces(kind, sender, target, payload, lastFlags, firstNumber, pieceData))
    out.emplace_back(60, piece.data(), static_cast<std::uint32_t>(piece.size()));
  return out;
}

tRouterCmd HeaderOf(const CCommand& piece) {
  tRouterCmd header;
  header.ReadFrom(piece.GetData(), piece.GetLength());
  return header;
}

// The parameter command in router-command pieces (one piece).
std::optional<WireBCommand> PayloadOf(const CCommand& piece) {
  // The header takes 24 bytes. A shorter piece has no payload, and the subtraction below would
  // wrap around.
  if (piece.GetLength() < 24) return std::nullopt;
  return WireBCommand::Parse(piece.GetData() + 24, piece.GetLength() - 24);
}

// A carrier command as a kind-2 payload: uint16 type, uint32 length, body (type 46 travels unrotated).
WireBytesT SerializedBuddy(const WireBytesT& body) {
  WireBytesT out{46, 0};
  // Writes the length low byte first: a body of 40000 bytes (0x9C40) gives 40 9C 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The factories have to be installed before a handler is built, or GetRelay has nothing to return;
// MakeSession asserts this. They and the statistics are global, so the destructor takes them out
// again for the tests that follow.
class CRouterCommandHandlerRelayTest : public ::testing::Test {
 protected:
  CRouterCommandHandlerRelayTest() {
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
  }
  ~CRouterCommandHandlerRelayTest() override {
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
  }

  // A session of the type and direction with its handler and relay.
  void MakeSession(int direction, int type) {
    session = std::make_shared<RecordingRemoteSession>(io, 31, kPeerClientId);
    session->SetDirection(direction);
    session->SetSessionType(type);
    handler = std::make_unique<RoutedRecordingHandler>(*session);
    ASSERT_NE(handler->GetRelay(), nullptr);
  }
  // Hands over the pieces in the given order, each with the header parsed from its own bytes, so a
  // test can leave pieces out or send them alone.
  void Receive(const std::vector<CCommand>& pieces) {
    for (const CCommand& piece : pieces)
      handler->GetRelay()->ReceivedRouterCmd(piece, oxhelper::CarrierType::Router, HeaderOf(piece));
  }

  boost::asio::io_context io;
  OwnClientIdScope own{static_cast<std::int32_t>(kOwnId)};
  ChannelScope channel;
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<RecordingRemoteSession> session;
  std::unique_ptr<RoutedRecordingHandler> handler;
};

// Who may send on which connection: the device's keep-alive connections take
// any sender, its other outgoing sessions only the router (41), incoming
// sessions only 41.
TEST_F(CRouterCommandHandlerRelayTest, AllowedSendersByDirectionAndType) {
  struct Case {
    int direction;
    int type;
    std::uint32_t sender;
    bool accepted;
  } cases[] = {
      {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection, 99, true},
      {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_KeepAliveConnection, 99, true},
      {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_RoutingSession, 99, false},
      {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_RoutingSession, 41, true},
      {IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_KeepAliveConnection, 99, false},
      {IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_RoutingSession, 41, true},
  };
  for (const Case& c : cases) {
    // A new handler for each case starts with an empty routed list, so the size is exactly 1 or 0.
    // The payload is a carrier command for the own ID, which an accepted sender gets through to
    // the handler.
    MakeSession(c.direction, c.type);
    Receive(Pieces(2, c.sender, kOwnId, SerializedBuddy({1, 2, 3}), 0));
    EXPECT_EQ(handler->routed.size(), c.accepted ? 1u : 0u) << c.direction << "/" << c.type << "/" << c.sender;
  }
}

TEST_F(CRouterCommandHandlerRelayTest, EveryTenthRefusedPieceIsLogged) {
  MakeSession(IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_RoutingSession);
  oxtest::LogCapture log;
  const std::uint64_t before = statistics->GetCounterValue(oxasiolib::AsioCounter::ReceivedCmdByOfflineClient);
  std::size_t lines = 0;
  for (int i = 0; i < 20; ++i) Receive(Pieces(1, 99, kOwnId, WireBCommand(5, 3).Serialize(), 0));
  // The lines are counted by hand because the number matters: 20 refused pieces give two lines,
  // while the counter rises for all 20.
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"CRouterCommandHandlerRelay[31]::ReceivedRouterCmd(): Received Cmd from Offline-Client 99 via "
                  L"RemoteSession 31 (ClientID 7777), Discard 32 Bytes") != std::wstring::npos) {
      EXPECT_EQ(level, 300);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::ReceivedCmdByOfflineClient) - before, 20u);
  EXPECT_TRUE(channel.Channel().Calls().empty());
}

// On this device's own keep-alive connection a command for another ID has
// nowhere to go: logged, counted and refused with a NoRoute from the own ID
// when its flags ask for one.
TEST_F(CRouterCommandHandlerRelayTest, OnTheKeepAliveConnectionOtherTargetsGetNoRoute) {
  MakeSession(IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection);
  oxtest::LogCapture log;
  oxhelper::SetLogLevel(0);
  // Two commands with different targets and numbers: the first asks for an acknowledgement and a
  // NoRoute (4 | 8), the second for an acknowledgement alone. Both count as failed, but one answer
  // goes out.
  Receive(Pieces(1, 99, 12345, WireBCommand(5, 3).Serialize(), 4 | 8, 4000));
  Receive(Pieces(1, 99, 12346, WireBCommand(5, 3).Serialize(), 4, 4001));
  EXPECT_TRUE(log.Contains(L"CRouterCommandHandlerRelay[31]::HandleRelayRCmdNoRoutesSendNoRoute(): TargetID 12345 "
                           L"not found, SenderID: 99",
                           70));
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::RelayRouterCommandFailed), 2u);
  auto calls = channel.Channel().Calls();
  ASSERT_EQ(calls.size(), 1u) << "no NoRoute without flag 8";
  // A NoRoute is not kept over a reconnect, unlike the relayed pieces in the next test.
  EXPECT_FALSE(calls[0].keepOverReconnect);
  ASSERT_EQ(calls[0].commands.size(), 1u);
  tRouterCmd header = HeaderOf(calls[0].commands[0]);
  EXPECT_EQ(header.senderId, kOwnId);
  EXPECT_EQ(header.targetId, 99u);
  EXPECT_EQ(header.payloadKind, 1);
  auto noRoute = PayloadOf(calls[0].commands[0]);
  ASSERT_TRUE(noRoute);
  EXPECT_EQ(noRoute->Class(), 11);
  EXPECT_EQ(noRoute->type, 2);
  // The NoRoute names the refused command by its number 4000 and its target 12345, so that the
  // sender, 99, can match it to what it sent.
  EXPECT_EQ(noRoute->GetUInt(1), 4000u);
  EXPECT_EQ(noRoute->GetUInt(2), 12345u);
  EXPECT_TRUE(handler->routed.empty());
}

// On any other session a command for another ID goes up the keep-alive
// channel piece by piece, unchanged and not reassembled.
TEST_F(CRouterCommandHandlerRelayTest, OnOtherSessionsOtherTargetsGoUpTheChannel) {
  MakeSession(IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_RoutingSession);
  // More than two full pieces, so there is a first, a middle and a last one to relay.
  WireBytesT big(70000, 0x41);
  auto pieces = Pieces(3, 41, 555, big, 4 | 8);
  ASSERT_EQ(pieces.size(), 3u);
  Receive(pieces);
  auto calls = channel.Channel().Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Three pieces give three calls with one command each. The comparison covers the whole bytes,
    // so a changed header would fail just as a changed payload would.
    EXPECT_TRUE(calls[i].keepOverReconnect);
    ASSERT_EQ(calls[i].commands.size(), 1u);
    EXPECT_EQ(WireBytesT(calls[i].commands[0].GetData(),
                         calls[i].commands[0].GetData() + calls[i].commands[0].GetLength()),
              WireBytesT(pieces[i].GetData(), pieces[i].GetData() + pieces[i].GetLength()));
  }
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::RelayRouterCommand), 3u);
}

// A command for this device that asked for an acknowledgement and that no
// handler completes is answered with 6: to the router on the same session,
// to anyone else up the keep-alive channel.
TEST_F(CRouterCommandHandlerRelayTest, UnservedAcknowledgedCommandsAreAnsweredWithSix) {
  struct Case {
    int direction;
    int type;
    std::uint32_t sender;
    bool onSession;
  } cases[] = {
      {IRemoteSession::Direction_Incoming, IRemoteSession::SessionType_RoutingSession, 41, true},
      {IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection, 99, false},
  };
  for (const Case& c : cases) {
    // A channel of its own for each case, so the calls counted below come from this command alone.
    ChannelScope scope;
    MakeSession(c.direction, c.type);
    Receive(Pieces(1, c.sender, kOwnId, WireBCommand(42, 30).Serialize(), 4 | 8, 700));
    std::vector<CCommand> answer;
    // The route that should not be used is checked as well: an answer sent both ways would fail.
    if (c.onSession) {
      for (const auto& sent : session->SentCommands()) answer.push_back(sent.command);
      EXPECT_TRUE(scope.Channel().Calls().empty());
    } else {
      ASSERT_EQ(scope.Channel().Calls().size(), 1u);
      answer = scope.Channel().Calls()[0].commands;
      EXPECT_TRUE(session->SentCommands().empty());
    }
    ASSERT_EQ(answer.size(), 1u) << c.sender;
    tRouterCmd header = HeaderOf(answer[0]);
    EXPECT_EQ(header.targetId, c.sender);
    EXPECT_EQ(header.senderId, kOwnId);
    auto ack = PayloadOf(answer[0]);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Class(), 11);
    EXPECT_EQ(ack->type, 1);
    // The acknowledgement carries the command's number 700 in parameter 1, the own ID in 2 and the
    // result in 3. The handler gets no completeWith and sees no carrier command here, so the 6
    // comes from the relay.
    EXPECT_EQ(ack->GetUInt(3), 6u);
    EXPECT_EQ(ack->GetUInt(1), 700u);
    EXPECT_EQ(ack->GetUInt(2), kOwnId);
    EXPECT_FALSE(ack->params.count(4));
  }
}

// Carrier-command payloads reach the handler whole (reassembled from pieces),
// in order; a handler's result goes back in the acknowledgement.
TEST_F(CRouterCommandHandlerRelayTest, CarrierCommandsAreReassembledAndHandedOver) {
  MakeSession(IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection);
  handler->completeWith = 1;
  WireBytesT first(40000, 0x11);
  WireBytesT second{9, 8, 7};
  WireBytesT list = SerializedBuddy(first);
  WireBytesT more = SerializedBuddy(second);
  list.insert(list.end(), more.begin(), more.end());
  // The list has 40006 + 9 = 40015 bytes, so pieces of 10000 make five. The last 6 bytes of the
  // first command and the whole second one share the fifth piece, so the relay has to join the
  // pieces before it can split the list.
  Receive(Pieces(3, 99, kOwnId, list, 4, 100, 10000));
  ASSERT_EQ(handler->routed.size(), 2u);
  EXPECT_EQ(handler->routed[0].GetLength(), 40000u);
  EXPECT_EQ(handler->routed[1].GetCommandType(), 46);
  EXPECT_EQ(WireBytesT(handler->routed[1].GetData(), handler->routed[1].GetData() + 3), second);
  auto calls = channel.Channel().Calls();
  // The handler sets a result for both carrier commands, yet a single acknowledgement goes out.
  // The counter below likewise counts the router command, not the two commands inside it.
  ASSERT_EQ(calls.size(), 1u);
  auto ack = PayloadOf(calls[0].commands[0]);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->GetUInt(3), 1u) << "completed once by the first command";
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::ProcessRouterCommand), 1u);
}

TEST_F(CRouterCommandHandlerRelayTest, MalformedPayloadsAreLoggedAndTheSessionGoesOn) {
  MakeSession(IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection);
  oxtest::LogCapture log;
  // Each payload breaks at a different point: the kind-2 one announces 9 body bytes and has 1, the
  // kind-3 one ends inside the two-byte type, and kind 9 is not known at all.
  struct Case {
    std::uint16_t kind;
    WireBytesT payload;
    const wchar_t* line;
  } cases[] = {
      {1, {5, 3, 1}, L"ProcessRouterCmd(): Deserialize BCommand failed, ClientID: 7777, SenderID: 99"},
      {2, {46, 0, 9, 0, 0, 0, 1}, L"ProcessRouterCmd(): Deserialize CCommand failed, ClientID: 7777, SenderID: 99"},
      {3, {46}, L"ProcessRouterCmd(): Deserialize CCommands failed, ClientID: 7777, SenderID: 99"},
      {9, {1, 2}, L"ProcessRouterCmd(): Unknown Type 9, ClientID: 7777, SenderID: 99"},
  };
  for (const Case& c : cases) {
    Receive(Pieces(c.kind, 99, kOwnId, c.payload, 0));
    EXPECT_TRUE(log.Contains(c.line, 300)) << c.kind;
  }
  // A middle piece without its first one.
  auto pieces = Pieces(1, 98, kOwnId, WireBytesT(70000, 1), 0);
  // The 70000 bytes make three pieces, and the second arrives alone, so there is nothing to append
  // it to.
  Receive({pieces[1]});
  EXPECT_TRUE(log.Contains(L"ProcessRouterCmd(): Exception while parsing RouterCmd:", 300));
  // A good command at the end shows that the relay still works; the count of 1 also proves that
  // none of the malformed ones reached the handler.
  Receive(Pieces(2, 99, kOwnId, SerializedBuddy({4}), 0));
  EXPECT_EQ(handler->routed.size(), 1u);
}

// Target 5 is the party at the other end of the sender's connection.
TEST_F(CRouterCommandHandlerRelayTest, TargetFiveIsForMeOnlyFromTheSessionsPeer) {
  MakeSession(IRemoteSession::Direction_Outgoing, IRemoteSession::SessionType_MainKeepAliveConnection);
  // The sender is 7777, the client ID that MakeSession gave the session, so target 5 means this
  // device.
  Receive(Pieces(2, kPeerClientId, 5, SerializedBuddy({1}), 0));
  EXPECT_EQ(handler->routed.size(), 1u);
  // From 99 the same target is treated like any other foreign ID on a keep-alive connection. Flag
  // 8 makes the refusal visible as a NoRoute, and routed stays at 1.
  Receive(Pieces(2, 99, 5, SerializedBuddy({1}), 8));
  EXPECT_EQ(handler->routed.size(), 1u);
  EXPECT_EQ(channel.Channel().Calls().size(), 1u) << "a NoRoute for the other sender";
}

}  // namespace

}  // namespace oxtest::c_router_command_handler_relay_test

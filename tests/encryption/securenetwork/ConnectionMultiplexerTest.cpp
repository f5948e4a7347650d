// The multiplexer over a recording transport and the real connection map over
// connection doubles: received class-15 commands reach the connection they
// belong to, a ClientHello makes one, unknown connections are answered with a
// reset.
#include "encryption/securenetwork/ConnectionMultiplexer.h"

#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/RecordingConnectionMapFactory.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::connection_multiplexer_test {
namespace {

using namespace oxtest::securechanneltest;
using oxencrypt::ISecureNetworkConnection;

// What an acknowledgement reported: its result code and its payload as hex text.
struct Answer {
  std::int32_t result = 0;
  std::string hex;
};

// Wires a real multiplexer between a transport the test feeds by hand and a factory whose
// connections only record what reaches them. Tests push commands in with Deliver, then look at the
// connections made, at the answer and at the log.
class ConnectionMultiplexerTest : public ::testing::Test {
 protected:
  // A ClientHello with the random (its other parameters do not matter here).
  static oxhelper::BCommand Hello(const std::string& random) {
    // Type 1 of class 15 is the ClientHello, and parameter 4 holds the random by which replays are
    // recognised.
    oxhelper::BCommand hello(1, 15, nullptr);
    hello.AddParam(4, random.data(), static_cast<std::uint32_t>(random.size()));
    return hello;
  }

  // Delivers the command from the sender; the acknowledgement's content lands in `answer`.
  void Deliver(const oxhelper::BCommand& command, std::uint32_t senderID) {
    // Clears the previous result, so a check after this call sees only the answer to this command.
    answer.reset();
    transport->Deliver({}, oxencrypt::CreateBCommandPayload(command), 0, senderID, AnswerRecorder(), context);
  }
  std::shared_ptr<oxhelper::CRCmdAck> AnswerRecorder() {
    return oxhelper::CRCmdAck::Create([this](const oxhelper::CRCmdAck::TContent& content) {
      answer = Answer{content.ackResult, HexText(content.payload)};
    });
  }
  // Connections are numbered in the order they were made; at() throws for one that was never made.
  std::shared_ptr<RecordingSecureNetworkConnection> Made(std::size_t index) {
    return factory->Connections()->Made().at(index);
  }
  std::size_t MadeCount() { return factory->Connections()->Made().size(); }

  // The device's own ID is 100, with no provider IDs.
  std::shared_ptr<RecordingSecureNetwork> network = std::make_shared<RecordingSecureNetwork>(
      std::make_shared<TestSecureNetworkPlattform>(100, std::vector<std::uint32_t>{}));
  oxencrypt::Context context = oxencrypt::MakeSecureNetworkContext(network);
  std::shared_ptr<RecordingSecureNetworkTransport> transport = RecordingSecureNetworkTransport::Create();
  std::shared_ptr<RecordingConnectionMapFactory> factory = std::make_shared<RecordingConnectionMapFactory>();
  // Has to stay declared after transport and factory, because members are initialised in
  // declaration order and Create uses both.
  std::shared_ptr<oxencrypt::ConnectionMultiplexer> multiplexer =
      oxencrypt::ConnectionMultiplexer::Create(transport, *factory);
  // Empty as long as the acknowledgement of the last delivery has reported nothing.
  std::optional<Answer> answer;
};

TEST_F(ConnectionMultiplexerTest, AClientHelloMakesANewAcceptingConnectionThatGetsTheCommand) {
  // Takes index 0, so the two hellos below must make connections 1 and 2 instead of reusing this
  // one for the same peer.
  multiplexer->GetConnection(700, network);  // a connection of the connecting side to the same peer
  const oxhelper::BCommand first = Hello("0123456789abcdef");
  const oxhelper::BCommand second = Hello("fedcba9876543210");
  Deliver(first, 700);
  Deliver(second, 700);
  ASSERT_EQ(MadeCount(), 3u);
  for (std::size_t i : {1u, 2u}) {
    const auto connection = Made(i);
    EXPECT_EQ(connection->RemoteID(), 700u);
    EXPECT_EQ(connection->GetRole(), ISecureNetworkConnection::kRoleAccepting);
    const auto received = connection->ReceivedCommands();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, i == 1 ? first : second);
    EXPECT_EQ(received[0].secureNetwork, network);
    // The connection receives the acknowledgement along with the command, so answering is up to
    // the connection.
    EXPECT_TRUE(received[0].acknowledgement);
  }
  EXPECT_TRUE(Made(0)->ReceivedCommands().empty());
}

// A ClientHello whose random was seen recently is a replay, from whichever
// sender: it makes no connection (which would sign an answer again). Past
// the cap of half-open connections a sender's hello is answered with a reset.
TEST_F(ConnectionMultiplexerTest, ReplayedClientHellosAndHellosPastTheSendersCapMakeNoConnection) {
  const oxhelper::BCommand hello = Hello("0123456789abcdef");
  Deliver(hello, 700);
  ASSERT_EQ(MadeCount(), 1u);
  LogCapture log;
  // 700 sent the hello first and 701 never did; both are refused, since the random alone is
  // remembered and not its sender.
  for (const std::uint32_t sender : {700u, 701u}) {
    Deliver(hello, sender);
    EXPECT_EQ(MadeCount(), 1u) << "a replayed hello made a connection";
    ASSERT_TRUE(answer);
    // A replay is dropped without a reset, so the sender only gets the default result.
    EXPECT_EQ(answer->result, oxrcmd::AckResult_NotHandled);
    EXPECT_TRUE(log.Contains(L"ConnectionMultiplexer::FindOrCreateConnection(): dropping a ClientHello whose random "
                             L"was seen recently: SenderID: " +
                                 std::to_wstring(sender),
                             200));
  }
  // Nor is the replay handed to the connection that the first hello made.
  EXPECT_TRUE(Made(0)->ReceivedCommands().size() == 1u);

  // The memory is bounded: the oldest random is forgotten first.
  for (std::size_t i = 0; i < oxencrypt::ConnectionMultiplexer::kRecentHelloRandoms; ++i) {
    // Every hello comes from a sender of its own, which keeps the cap per sender out of this part.
    // After the loop, as many new randoms have arrived as the memory holds, so the first one is
    // gone.
    Deliver(Hello("r" + std::to_string(i)), 900 + static_cast<std::uint32_t>(i));
  }
  const std::size_t made = MadeCount();
  // The same hello as at the start now counts as new and makes a connection.
  Deliver(hello, 702);
  EXPECT_EQ(MadeCount(), made + 1);

  // Past the sender's cap of connections in their handshake: the reset.
  for (std::size_t i = 1; i < oxencrypt::SecureNetworkConnectionMap::kMaxHalfOpenPerSender; ++i)
    Deliver(Hello("cap" + std::to_string(i)), 700);
  // Sender 700 now stands exactly at its cap: the first hello made one connection, and the loop,
  // which starts at 1, added the rest.
  const std::size_t capped = MadeCount();
  Deliver(Hello("one too many"), 700);
  EXPECT_EQ(MadeCount(), capped);
  ASSERT_TRUE(answer);
  // Result 1 comes with a payload, the critical reset with error code 7 whose bytes
  // ConnectionResetTest checks, unlike the bare default result of a replay.
  EXPECT_EQ(answer->result, 1);
  EXPECT_EQ(answer->hex, "0a03010100000001020400000007000000fe010000000f");
}

TEST_F(ConnectionMultiplexerTest, PacketsAndClientHandshakesReachTheConnectionOfTheSenderAndConnectionID) {
  multiplexer->GetConnection(700, network);
  // A second peer, whose connection must stay untouched, shows that the commands are not sent to
  // everyone.
  multiplexer->GetConnection(800, network);
  const auto connection = Made(0);
  const std::uint32_t connectionID = connection->GetConnectionID();

  // A packet of type 11 names its connection in parameter 2, a client handshake of type 4 in
  // parameter 1. The lookup pairs that ID with the sender reported by the transport.
  oxhelper::BCommand packet(11, 15, nullptr);
  packet.AddParamUInt(1, 999);  // the sender in the packet does not count
  packet.AddParamUInt(2, connectionID);
  oxhelper::BCommand handshake(4, 15, nullptr);
  handshake.AddParamUInt(1, connectionID);
  Deliver(packet, 700);
  Deliver(handshake, 700);

  const auto received = connection->ReceivedCommands();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].command, packet);
  EXPECT_EQ(received[1].command, handshake);
  EXPECT_TRUE(Made(1)->ReceivedCommands().empty());
  EXPECT_FALSE(answer);  // the connection holds the acknowledgement
}

TEST_F(ConnectionMultiplexerTest, APacketForAnUnknownConnectionIsAnsweredWithAReset) {
  LogCapture log;
  multiplexer->GetConnection(700, network);
  const std::uint32_t known = Made(0)->GetConnectionID();

  // The connection field is the ID expected in the log line, not something that is sent.
  struct Case {
    oxhelper::BCommand command;
    std::uint32_t sender;
    std::uint32_t connection;
  };
  oxhelper::BCommand unknownID(11, 15, nullptr);
  unknownID.AddParamUInt(2, known + 1);
  // The ID exists but belongs to peer 700; coming from 701 it must not reach that connection.
  oxhelper::BCommand otherSender(11, 15, nullptr);
  otherSender.AddParamUInt(2, known);
  oxhelper::BCommand handshake(4, 15, nullptr);
  handshake.AddParamUInt(1, known + 7);
  // The third command has no ID parameter, which reads as connection 0 and is unknown like the
  // others.
  const std::vector<Case> cases{{unknownID, 700, known + 1},
                                {otherSender, 701, known},
                                {oxhelper::BCommand(11, 15, nullptr), 700, 0},
                                {handshake, 700, known + 7}};
  for (const Case& c : cases) {
    Deliver(c.command, c.sender);
    // Stops here if no answer came, because the next lines read the optional.
    ASSERT_TRUE(answer) << c.sender;
    EXPECT_EQ(answer->result, 1);
    EXPECT_EQ(answer->hex, "0a03010100000001020400000007000000fe010000000f");
    EXPECT_TRUE(log.Contains(L"ConnectionMultiplexer::FindOrCreateConnection(): Sending Resetpacket for unknown "
                             L"connection: SenderID: " +
                                 std::to_wstring(c.sender) + L", Connection: " + std::to_wstring(c.connection),
                             100));
  }
  EXPECT_TRUE(Made(0)->ReceivedCommands().empty());
}

TEST_F(ConnectionMultiplexerTest, DropsWhatNoConnectionTakes) {
  // One delivery that must end without a connection, and the single log line with its level that
  // it leaves.
  struct Case {
    const char* name;
    oxencrypt::PayloadPtr payload;
    std::wstring line;  // empty: dropped silently
    int level;
  };
  // The cases go from the outer check to the inner one: first the payload, then whether it holds a
  // command, then the command's class, and last its type. A server hello is as unknown here as
  // type 5, since the multiplexer does not route it.
  const std::vector<Case> cases{
      {"no payload", nullptr, L"ConnectionMultiplexer::OnDataReceived(): Got empty payload", 200},
      {"raw bytes", oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")),
       L"ConnectionMultiplexer::OnDataReceived(): Payload is not a BCommand", 200},
      {"another class", oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1, 4, nullptr)),
       L"ConnectionMultiplexer::OnBCommandReceived(): Ignoring invalid Command: CC=4 CT=1", 200},
      {"type 5", oxencrypt::CreateBCommandPayload(oxhelper::BCommand(5, 15, nullptr)),
       L"ConnectionMultiplexer::FindOrCreateConnection(): received unknown packetType: CC=15 CT=5", 300},
      {"server hello", oxencrypt::CreateBCommandPayload(oxhelper::BCommand(2, 15, nullptr)),
       L"ConnectionMultiplexer::FindOrCreateConnection(): received unknown packetType: CC=15 CT=2", 300},
      {"reset", oxencrypt::CreateBCommandPayload(oxhelper::BCommand(10, 15, nullptr)), L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    answer.reset();
    transport->Deliver({}, c.payload, 0, 700, AnswerRecorder(), context);
    // Not answered: the sender hears the default result.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, oxrcmd::AckResult_NotHandled);
    // A received reset leaves no log line and, as checked above, gets no reset in return, so this
    // side does not answer a reset with another.
    if (c.line.empty()) {
      EXPECT_TRUE(log.Lines().empty());
    } else {
      // Exactly one line is expected; the assertion also guards the access to the first element
      // below.
      ASSERT_EQ(log.Lines().size(), 1u);
      EXPECT_EQ(log.Lines()[0], std::make_pair(c.level, c.line));
    }
  }
  EXPECT_EQ(MadeCount(), 0u);

  // A packet without the secure network it belongs to reaches no connection.
  LogCapture log;
  // Calls the transport directly because Deliver would supply the context. The command is a
  // ClientHello, so the empty context is what keeps it from making a connection.
  transport->Deliver({}, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1, 15, nullptr)), 0, 700, nullptr, {});
  EXPECT_EQ(MadeCount(), 0u);
  EXPECT_TRUE(log.Contains(L"ConnectionMultiplexer::OnDataReceived(): no secure network in the packet's context", 300));
}

TEST_F(ConnectionMultiplexerTest, ForwardsToItsMapAndStopsItWhenDestroyed) {
  const auto first = multiplexer->GetConnection(700, network);
  // Asking again for the same peer returns the existing connection, and the check below shows that
  // it was told to connect only once.
  EXPECT_EQ(multiplexer->GetConnection(700, network), first);
  multiplexer->GetConnection(800, network);
  EXPECT_EQ(Made(0)->Connects(), 1);
  EXPECT_EQ(multiplexer->GetAllConnections().size(), 2u);

  std::vector<std::uint32_t> senders;
  multiplexer->RegisterReceiver([&](const oxencrypt::ReceiveCallbackData& data) { senders.push_back(data.senderID); });
  // The packet travels from the connection through the map to the receiver registered at the
  // multiplexer.
  Made(0)->Deliver({.senderID = 55});
  EXPECT_EQ(senders, (std::vector<std::uint32_t>{55}));

  // Closing by peer resets the connection, while closing all of them closes each one in the
  // ordinary way; the doubles count the two separately.
  multiplexer->CloseConnectionsTo(800);
  EXPECT_EQ(Made(1)->Resets(), 1);
  multiplexer->CloseAllConnections();
  EXPECT_EQ(Made(0)->Closes(), 1);
  EXPECT_TRUE(multiplexer->GetAllConnections().empty());

  // Holds the map beyond the multiplexer's life, so that its state can still be read after the
  // reset below.
  const auto map = factory->Map();
  // The third connection made, index 2, is still open when the multiplexer goes; its destructor
  // has to close it.
  multiplexer->GetConnection(900, network);
  multiplexer.reset();
  EXPECT_EQ(Made(2)->Closes(), 1);
  EXPECT_TRUE(map->GetAllConnections().empty());
  // A receiver left at the transport would still be called for packets after its multiplexer is
  // gone.
  EXPECT_EQ(transport->Receivers(), 0u);
}

}  // namespace
}  // namespace oxtest::connection_multiplexer_test

// The secure network connection between two whole test devices: what travels
// on the wire, resets carried in acknowledgements, the accepting side's
// timeout, calls queued until the connection is ready, completions of sends
// whose connection is gone, and the reset that a failing connection sends.
#include "encryption/securenetwork/SecureNetworkConnection.h"

#include "encryption/securenetwork/ConnectionReset.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureNetworkTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace oxtest::secure_network_connection_test {
namespace {

using namespace oxtest::securenetworktest;
using oxencrypt::ConnectionReset;
using oxencrypt::ISecureNetworkConnection;
using oxencrypt::SecureNetworkConnection;

// Turns packets into their command types so that a whole exchange can be compared as one list. A
// payload that holds no command becomes -1 instead of being skipped, so the result is as long as
// the input and a stray packet shows up in the comparison.
std::vector<int> CommandTypes(const std::vector<InMemoryRouter::Packet>& packets) {
  std::vector<int> types;
  for (const auto& packet : packets) {
    const auto command = CommandOf(packet.payload);
    types.push_back(command ? command->GetCommandType() : -1);
  }
  return types;
}

// A connection of device A's own, outside its map, to device B.
std::shared_ptr<SecureNetworkConnection> StandaloneConnection(const std::shared_ptr<ManualStrand>& strand,
                                                              ISecureNetworkConnection::Role role) {
  // The strand factory and the completion poster share one manual strand, so handshake steps and
  // completions keep a fixed order and run when the test runs that strand, not on threads of their
  // own.
  SecureNetworkConnection::Options options;
  options.strands = [strand]() -> std::shared_ptr<oxencrypt::IStrand> { return strand; };
  options.poster = [strand](std::function<void()> completion) { strand->Post(std::move(completion)); };
  // The 77 comes back in the expected log lines as "connection: 77", and the peer kDeviceB as
  // "remoteID: 2000".
  return SecureNetworkConnection::Create(kDeviceB, 77, role, boost::posix_time::seconds(12), options);
}

// Adds two ways of reaching into the answers on the router between the devices: one records them
// unchanged, the other replaces them. Both install a tamper function, so it has to be set before
// the packets whose answers matter are sent.
class SecureNetworkConnectionTest : public TwoSecureNetworks {
 protected:
  // Records the command types of the answers coming back to device A.
  void TapAnswers() {
    router->SetAnswerTamper([this](const InMemoryRouter::Packet& packet, boost::system::error_code&,
                                   oxencrypt::PayloadPtr& reply) {
      // The packet is the request and the reply is what goes back for it, so a request sent by A
      // selects exactly the answers on their way to A. Error and reply are left as they are.
      if (packet.senderID != kDeviceA) return;
      const auto command = CommandOf(reply);
      answerTypes.push_back(command ? command->GetCommandType() : -1);
    });
  }
  // Replaces the answers to A's secure packets by the reset.
  void AnswerSecurePacketsWith(const oxhelper::BCommand& reset) {
    // The reset is captured by value because the tamper function runs long after this call has
    // returned, when the caller's temporary is gone.
    router->SetAnswerTamper([reset](const InMemoryRouter::Packet& packet, boost::system::error_code& error,
                                    oxencrypt::PayloadPtr& reply) {
      const auto sent = CommandOf(packet.payload);
      // Answers to the handshake commands (types 1 and 4) pass untouched. If they were replaced as
      // well, no connection would come up on which a type 11 packet could travel.
      if (packet.senderID != kDeviceA || !sent || sent->GetCommandType() != 11) return;
      // Clearing the error makes the reset arrive as an ordinary answer with content, whatever the
      // router had to report.
      error = {};
      reply = oxencrypt::CreateBCommandPayload(reset);
    });
  }

  // In the order the answers pass the router, and empty unless TapAnswers was called. An answer
  // without a command is recorded as -1.
  std::vector<int> answerTypes;
};

// The first command triggers the handshake and the second finds the connection ready. The exchange
// is therefore 1 answered by 2, 4 answered by 7, then one type 11 packet for each command,
// answered by type 11.
TEST_F(SecureNetworkConnectionTest, HandshakeThenOnlyEncryptedPacketsTravel) {
  TapAnswers();
  const auto first = SendFromA(UserCommand());
  const auto second = SendFromA(UserCommand());

  for (const auto& outcome : {first, second}) {
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->error) << outcome->error.message();
    EXPECT_EQ(outcome->reply.GetCommandType(), 2);
    EXPECT_EQ(outcome->reply.GetParamInt(1).second, 43);
  }
  EXPECT_EQ(CommandTypes(router->SentBetween(kDeviceA, kDeviceB)), (std::vector<int>{1, 4, 11, 11}));
  EXPECT_EQ(answerTypes, (std::vector<int>{2, 7, 11, 11}));
  // A user command that went round the connection would show its own command class here instead of
  // 15.
  for (const auto& packet : router->Sent()) {
    const auto command = CommandOf(packet.payload);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetCommandClass(), 15) << "a plain command on the wire";
  }
  // The accepting side armed its timeout once, for the first command only.
  const auto armed = b.plattform->TakeDelayedCalls();
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_EQ(armed[0].delay, boost::posix_time::seconds(12));
  // The flag is shared with whoever armed the call, so it can still be read after the call was
  // taken from the platform. Here it shows that finishing the handshake cancelled the timeout.
  EXPECT_TRUE(*armed[0].cancelled) << "an established connection's time-out still waits";
  EXPECT_TRUE(a.plattform->TakeDelayedCalls().empty()) << "the connecting side never times out by itself";
  const auto connections = a.multiplexer->GetAllConnections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0]->GetState(), ISecureNetworkConnection::Established);
}

// Anyone on the path may send a captured packet again: its command runs once,
// the copy is acknowledged (encrypted, as the first) and resets nothing.
TEST_F(SecureNetworkConnectionTest, AReplayedSecurePacketIsAcknowledgedButRunsOnce) {
  int delivered = 0;
  boost::signals2::scoped_connection counting = b.network->RegisterCommandClassReceiver(
      kUserClass, [&delivered](const oxencrypt::SecureNetworkData&) { ++delivered; });
  // This first send does two jobs: it brings the connection up and it leaves one type 11 packet on
  // the router to be captured.
  ASSERT_FALSE(SendFromA(UserCommand())->error);
  ASSERT_EQ(delivered, 1);
  std::optional<InMemoryRouter::Packet> captured;
  for (const auto& packet : router->SentBetween(kDeviceA, kDeviceB))
    if (CommandOf(packet.payload).value_or(oxhelper::BCommand()).GetCommandType() == 11) captured = packet;
  ASSERT_TRUE(captured);
  // The number of B's own packets before the replay. A reset by B would travel as a packet of its
  // own and raise it, while acknowledgements do not count as packets from B.
  const auto sentByB = router->SentBetween(kDeviceB, kDeviceA).size();

  std::vector<oxencrypt::PayloadPtr> answers;
  for (int copy = 0; copy < 3; ++copy) {
    // The packet is handed to the router directly, below A's network and connection. A's next
    // serial therefore stays where it was, and B receives the same payload as the first time.
    router->Send(kDeviceB, kDeviceA, captured->payload,
                 [&answers](const boost::system::error_code& error, const oxencrypt::PayloadPtr& answer,
                            const oxencrypt::Context&) {
                   EXPECT_FALSE(error) << error.message();
                   answers.push_back(answer);
                 },
                 oxencrypt::MakeSecureNetworkContext(a.network));
    Run();
  }

  EXPECT_EQ(delivered, 1) << "a replayed packet ran its command again";
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers)
    EXPECT_EQ(CommandOf(answer).value_or(oxhelper::BCommand()).GetCommandType(), 11) << "not an encrypted answer";
  EXPECT_EQ(router->SentBetween(kDeviceB, kDeviceA).size(), sentByB) << "the copy made B reset";
  const auto accepting = b.multiplexer->GetAllConnections();
  ASSERT_EQ(accepting.size(), 1u);
  EXPECT_EQ(accepting[0]->GetState(), ISecureNetworkConnection::Established);
  // A new command still gets through after three copies, taking the count from 1 to 2. The replay
  // has neither moved nor blocked what B accepts next from A.
  EXPECT_FALSE(SendFromA(UserCommand())->error);
  EXPECT_EQ(delivered, 2);
}

// A connection closed while its handshake runs (by its map's stop or a
// logout, by a reset) stays closed when the handshake finishes after all: no
// encryption is installed, and what waited to be sent never leaves.
TEST_F(SecureNetworkConnectionTest, AConnectionClosedDuringItsHandshakeStaysClosed) {
  struct Case {
    const char* name;
    // Runs on device A between the start of the handshake and its end.
    std::function<void()> close;
  };
  const std::vector<Case> cases = {
      {"all connections closed", [this] { a.implementation->CloseAllConnections(); }},
      {"connections to the peer reset", [this] { a.multiplexer->CloseConnectionsTo(kDeviceB); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int delivered = 0;
    boost::signals2::scoped_connection counting = b.network->RegisterCommandClassReceiver(
        kUserClass, [&delivered](const oxencrypt::SecureNetworkData&) { ++delivered; });
    const auto outcome = std::make_shared<CommandOutcome>();
    a.network->SendCommand(kDeviceB, UserCommand(), Record(outcome));
    // This strong reference is needed: closing removes the connection from the map, and without
    // the reference the object could be gone before the late end of the handshake reaches it.
    auto connection = a.multiplexer->GetAllConnections().at(0);
    ASSERT_NE(connection->GetState(), ISecureNetworkConnection::Closed);
    LogCapture log;

    // Nothing has been run since the send, so the handshake is still under way when the connection
    // closes. The Run() that follows lets the remaining handshake messages arrive at a closed
    // connection.
    c.close();
    Run();

    EXPECT_EQ(connection->GetState(), ISecureNetworkConnection::Closed) << "came back as established";
    EXPECT_TRUE(a.multiplexer->GetAllConnections().empty());
    EXPECT_TRUE(connection->GetPeerIDs().empty());
    EXPECT_EQ(delivered, 0) << "a command left on a connection closed before it was ready";
    // Shows that the encryption settings did arrive after the close. Without this check the test
    // would also pass if the handshake had simply stopped, which proves nothing about a late
    // finish.
    EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::EncryptionSettingsReceived: [ remoteID: 2000", 100));
    // The test gives up its own reference before it looks at the waiting send, which must have
    // completed exactly once and with an error by the time the connection is let go.
    connection.reset();
    Run();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->error);
  }
}

// How the sending side treats a reset that comes in place of an encrypted answer. A critical one
// closes the connection and gives the caller the reset's code, or 5 if it has none. One that is
// not critical is no reset at all here: the encryption finds no SecurePacket, the send fails with
// transport error 3 and the connection stays.
TEST_F(SecureNetworkConnectionTest, ResetInAnAcknowledgement) {
  struct Case {
    const char* name;
    // In both optional fields an empty value leaves the parameter out of the reset, which is not
    // the same as sending false or 0.
    std::optional<bool> critical;
    std::optional<std::int32_t> code;
    boost::system::error_code expected;
    bool connectionStays;
    std::wstring line;
    int level;
  };
  const std::vector<Case> cases = {
      {"critical, no code", true, std::nullopt, oxencrypt::MakeSecureNetworkError(5), false,
       L"SecureNetworkConnection::SendCallbackHandler(): [ remoteID: 2000", 100},
      {"critical, not found", true, 7, oxencrypt::MakeSecureNetworkError(7), false,
       L"Error: SecureNetwork (Connection not found)", 100},
      {"not critical", false, 6, oxencrypt::MakeSecureNetworkTransportError(3), true,
       L"SecureNetworkEncryption::ReceiveAckCallback: payload is not a SecurePacket in", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before closed A's connections, so this send performs a new handshake. It has to
    // succeed before the tamper is installed, so that the next send goes straight out as a type 11
    // packet.
    ASSERT_FALSE(SendFromA(UserCommand())->error);
    ConnectionReset::Builder builder;
    if (c.critical) builder.SetIsCritical(*c.critical);
    if (c.code) builder.SetErrorCode(*c.code);
    AnswerSecurePacketsWith(builder.Build());
    LogCapture log;

    const auto outcome = SendFromA(UserCommand());

    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->error, c.expected) << outcome->error.category().name() << " " << outcome->error.message();
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(a.multiplexer->GetAllConnections().size(), c.connectionStays ? 1u : 0u);
    // With the tamper left in place, the opening send of the next case would be answered by this
    // case's reset.
    router->SetAnswerTamper({});
    a.implementation->CloseAllConnections();
  }
}

TEST_F(SecureNetworkConnectionTest, AcceptingSideTimesOutWhileHandshaking) {
  // Device B never sees A's ClientHandshake, so its connection stays in the handshake.
  router->SetInterceptor(kDeviceB, [](const InMemoryRouter::Packet& packet, const auto&) {
    // Returning true keeps the packet from B. Type 1 still passes, so B creates its connection,
    // arms the timeout and then waits for a message that does not come.
    const auto command = CommandOf(packet.payload);
    return command && command->GetCommandType() == 4;
  });
  const auto outcome = SendFromA(UserCommand());
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_TRUE(outcome->error);
  const auto accepting = b.multiplexer->GetAllConnections();
  ASSERT_EQ(accepting.size(), 1u);
  ASSERT_EQ(accepting[0]->GetState(), ISecureNetworkConnection::Handshaking);
  const auto sentByB = router->SentBetween(kDeviceB, kDeviceA).size();
  // The test takes the armed call and runs it by hand further down, so the twelve seconds need not
  // pass.
  auto armed = b.plattform->TakeDelayedCalls();
  ASSERT_EQ(armed.size(), 1u);
  LogCapture log;

  armed[0].function();
  Run();

  // State 3 is the Handshaking asserted above. The connection ID is read from the object because B
  // chose it, and the remote ID is still 0 because the handshake did not get far enough to set it.
  EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=3 [ remoteID: 1000 "
                           L"connection: " +
                               std::to_wstring(accepting[0]->GetConnectionID()) + L" remoteConnection: 0 ]",
                           100));
  EXPECT_EQ(accepting[0]->GetState(), ISecureNetworkConnection::Closed);
  EXPECT_TRUE(b.multiplexer->GetAllConnections().empty());
  EXPECT_EQ(router->SentBetween(kDeviceB, kDeviceA).size(), sentByB) << "the timeout sends the peer nothing";
  EXPECT_TRUE(a.plattform->TakeDelayedCalls().empty());
}

TEST_F(SecureNetworkConnectionTest, QueuedCallsRunOnceInOrderAfterTheStateChange) {
  // Nothing happens on this connection before Connect, so the two calls registered below are
  // certain to be queued rather than run at once.
  const auto connection = StandaloneConnection(strand, ISecureNetworkConnection::kRoleConnecting);
  std::vector<std::string> events;
  connection->SetStateChangedCallback([&events](const oxencrypt::SecureNetworkConnectionPtr& changed) {
    events.push_back("state " + std::to_string(changed->GetState()));
  });
  connection->CallWhenReady([&events] { events.push_back("first"); });
  connection->CallWhenReady([&events] { events.push_back("second"); });
  EXPECT_EQ(connection->Describe(), L"[ remoteID: 2000 connection: 77 remoteConnection: 0 ]");

  connection->Connect(a.network);
  Run();

  // One state event, ahead of the queued calls: the callback does not hear of the steps on the way
  // to state 4, and a queued call can rely on the owner already knowing that the connection is
  // ready.
  EXPECT_EQ(events, (std::vector<std::string>{"state 4", "first", "second"}));
  EXPECT_NE(connection->GetRemoteConnectionID(), 0u);
  EXPECT_EQ(connection->GetPeerIDs(), (std::vector<std::uint32_t>{kDeviceB}));
  // On a ready connection the call runs inside CallWhenReady, as there is no Run() before the
  // check. The total of four also shows that the two earlier calls did not run a second time.
  connection->CallWhenReady([&events] { events.push_back("later"); });
  EXPECT_EQ(events.back(), "later");
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(SecureNetworkConnectionTest, CompletionOfASendWhoseConnectionIsGone) {
  ASSERT_FALSE(SendFromA(UserCommand())->error);
  // Held weakly so that the test itself does not keep the connection alive, since the second
  // answer has to find it gone.
  std::weak_ptr<ISecureNetworkConnection> connection = a.multiplexer->GetAllConnections().at(0);
  // The first answer resets the connection while the second command is in flight.
  int secureAnswers = 0;
  router->SetAnswerTamper([&secureAnswers](const InMemoryRouter::Packet& packet, boost::system::error_code& error,
                                           oxencrypt::PayloadPtr& reply) {
    const auto sent = CommandOf(packet.payload);
    // The counter stands last in the condition, so it grows for A's type 11 packets alone. The
    // first sees 0 and gets the reset; the second sees 1 and keeps its real answer.
    if (packet.senderID != kDeviceA || !sent || sent->GetCommandType() != 11 || secureAnswers++ != 0) return;
    error = {};
    reply = oxencrypt::CreateBCommandPayload(ConnectionReset::Builder().SetIsCritical(true).Build());
  });
  const auto first = std::make_shared<CommandOutcome>();
  const auto second = std::make_shared<CommandOutcome>();
  // Both commands leave on the established connection before anything runs, so the second is in
  // flight when the reset that answers the first arrives.
  a.network->SendCommand(kDeviceB, UserCommand(), Record(first));
  a.network->SendCommand(kDeviceB, UserCommand(), Record(second));

  Run();

  ASSERT_TRUE(connection.expired()) << "the connection must be gone for the second answer";
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(first->error, oxencrypt::MakeSecureNetworkError(5));
  EXPECT_EQ(second->calls, 1) << "the completion of a send whose connection is gone was lost";
  EXPECT_TRUE(second->error);
}

// A command of the right class but an unknown type closes the local side and tells the peer so
// with a critical reset of code 6, sent as a packet of its own. BCommand takes the type before the
// class, hence "CC=15 CT=99" in the log.
TEST_F(SecureNetworkConnectionTest, UnhandledCommandResetsBothSides) {
  const auto connection = StandaloneConnection(strand, ISecureNetworkConnection::kRoleAccepting);
  int changes = 0;
  connection->SetStateChangedCallback([&changes](const auto&) { ++changes; });
  LogCapture log;

  connection->ReceiveCommand(oxhelper::BCommand(99, 15, nullptr), a.network, nullptr);
  Run();

  EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::HandleUnknownPacket: [ remoteID: 2000 connection: 77 "
                           L"remoteConnection: 0 ] received unhandled command",
                           300));
  EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::Fail(): Resetting connection [ remoteID: 2000 connection: 77 "
                           L"remoteConnection: 0 ] due to Command CC=15 CT=99",
                           70));
  EXPECT_EQ(connection->GetState(), ISecureNetworkConnection::Closed);
  EXPECT_EQ(changes, 1);
  const auto resets = router->SentBetween(kDeviceA, kDeviceB);
  ASSERT_EQ(resets.size(), 1u);
  const auto reset = ConnectionReset::FromBCommand(CommandOf(resets[0].payload).value_or(oxhelper::BCommand()));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->GetIsCritical(), true);
  EXPECT_EQ(reset->GetErrorCode(), 6);
}

// The negotiation's connection runs its handshake on strands of its own, so
// the test waits for what a command out of turn leads to instead of looking
// at the state right after handing it over.
TEST_F(SecureNetworkConnectionTest, SessionNegotiationConnection) {
  const auto accepting = SecureNetworkConnection::Create(kDeviceB, 1, true, nullptr);
  const auto connecting = SecureNetworkConnection::Create(kDeviceB, 1, false, nullptr);
  EXPECT_EQ(accepting->GetRole(), ISecureNetworkConnection::kRoleAccepting);
  EXPECT_EQ(connecting->GetRole(), ISecureNetworkConnection::kRoleConnecting);
  EXPECT_EQ(accepting->GetConnectionID(), 1u);
  // Atomic because the callback runs on one of the connection's own strands while the test thread
  // polls the flag.
  std::atomic<bool> acceptingReady{false};
  accepting->AddFinalStateCallback([&acceptingReady] { acceptingReady = true; });

  // Not a client's first handshake message: the accepting side fails the handshake and closes.
  accepting->ProcessHandshakeCommand(oxhelper::BCommand(4, 15, nullptr), a.network, nullptr);
  // The delayed call is already there when the hand-over returns, although the handshake itself
  // goes on elsewhere. This way of creating a connection takes no timeout, and 30 seconds is what
  // it arms.
  const auto armed = a.plattform->TakeDelayedCalls();
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_EQ(armed[0].delay, boost::posix_time::seconds(30));
  // The close stores the state first, then runs the callbacks.
  ASSERT_TRUE(oxtest::Eventually([&] { return acceptingReady.load(); })) << static_cast<int>(accepting->GetState());
  EXPECT_EQ(accepting->GetState(), ISecureNetworkConnection::Closed);
  EXPECT_TRUE(*armed[0].cancelled) << "a closed connection's time-out still waits";

  // Closing runs the final-state callbacks too.
  bool connectingReady = false;
  // A plain bool is enough here: Close runs the callback before it returns, on the calling thread,
  // even though this connection was never started.
  connecting->AddFinalStateCallback([&connectingReady] { connectingReady = true; });
  EXPECT_FALSE(connectingReady);
  connecting->Close();
  EXPECT_TRUE(connectingReady);
}

}  // namespace
}  // namespace oxtest::secure_network_connection_test

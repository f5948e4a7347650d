/*
 * Drives a NegotiateEncryptionV2 through its outcomes with a scripted connection, recorded
 * services and a hand-advanced clock, so that no real handshake or waiting takes place. Make wires
 * these into the negotiation's environment, Deliver feeds commands in through the session record's
 * receiver, and Establish or the connection's Finish supplies the final state. Results are read
 * back from the completion's outcomes, the session record, the commands sent, the session ends and
 * the log. Posted work runs only when Run polls the io_context, so a check on posted effects has
 * to come after it. Loops over cases call Fresh before Make, because the negotiation is bound to
 * the session end that exists at that moment.
 */
#include "network/session/NegotiateEncryptionV2.h"

#include "encryption/crypto/CAESEncryption.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "network/session/NegotiateEncryptionV2Transport.h"
#include "network/session/SecureNetworkNegotiateEncryption.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

namespace oxtest::negotiate_encryption_v2_test {
namespace {

using negotiationtest::NegotiationEnd;
using negotiationtest::Outcomes;
using negotiationtest::RecordingNegotiationServices;
using negotiationtest::ScriptedNegotiationConnection;
using oxnetwork::NegotiateEncryptionBase;
using oxnetwork::NegotiateEncryptionV2;
using oxnetwork::NegotiateEncryptionV2Transport;
using oxnetwork::OXSessionInformation;

// The expected log line in AConnectionThatIsNotEstablishedEndsTheNegotiation spells this number
// out, so the two must change together.
constexpr std::uint32_t kPartner = 7002;

// Class 15 is the one the transport passes on to the connection; the handshake test passes 16 to
// see a message of another class dropped.
oxhelper::BCommand HandshakeCommand(std::uint8_t type, std::uint8_t commandClass = 15) {
  oxhelper::BCommand command(type);
  command.SetCommandClass(commandClass);
  return command;
}

// Wraps the serialized handshake command as the body of a carrier command 114, the form in which
// both directions of the handshake travel. The tests compare a sent 114 byte for byte with what
// this builds.
oxhelper::CCommand Carried(const oxhelper::BCommand& command) {
  const oxhelper::CByteArrayWrapper bytes(command.Serialize(), 1);
  return oxhelper::CCommand(114, bytes.GetBuffer().get(), static_cast<std::uint32_t>(bytes.GetSize()));
}

// Exports one direction's 48-byte key block from the cipher. A failed export is recorded but does
// not stop the test, and the block starts zeroed, so the caller still compares defined bytes.
std::array<std::uint8_t, 48> KeyOf(oxhelper::CAESEncryption& cipher, bool encryption) {
  std::array<std::uint8_t, 48> key{};
  std::uint32_t length = 48;
  EXPECT_TRUE(encryption ? cipher.WriteEncryptionSessionKey(key.data(), length)
                         : cipher.WriteDecryptionSessionKey(key.data(), length));
  return key;
}

// The environment's callbacks capture the fixture itself, so a negotiation must not outlive it.
// The tests keep theirs in local variables, which go before the fixture's members do.
class NegotiateEncryptionV2Test : public ::testing::Test {
 protected:
  // With `certificate` the negotiation asks for the machine certificate, which is held or not.
  std::shared_ptr<NegotiateEncryptionV2> Make(std::int32_t role, std::optional<bool> certificate = std::nullopt) {
    oxnetwork::NegotiationEnvironment environment;
    environment.services = services;
    environment.timers = clock->Factory();
    // An absent value leaves the certificate callback unset, which is not the same as false: false
    // means the negotiation asks and is told that there is none.
    if (certificate) {
      // The flag is copied into the callback because the parameter is gone once Make returns. The
      // answer is given inside the request, before the request returns.
      environment.certificate = [this, held = *certificate](std::function<void(bool)> answer) {
        ++certificateRequests;
        answer(held);
      };
    }
    // Keeps the connection most recently handed out, so after a second Make the tests steer the
    // second negotiation's connection. The tests read it straight after Make, so Create has to ask
    // for it before returning.
    environment.connections = [this](std::uint32_t partner,
                                     bool server) -> std::shared_ptr<oxnetwork::INegotiationConnection> {
      connection = std::make_shared<ScriptedNegotiationConnection>(partner, server);
      return connection;
    };
    return NegotiateEncryptionV2::Create(outcomes.Completion(), end->record, role, end->remote->GetStrand(),
                                         environment);
  }
  // A new session, its services and outcomes.
  void Fresh() {
    // The session number 505 appears in the expected log lines. The clock, the certificate request
    // count and the last connection are not renewed here; a test that counts requests per case
    // must zero the counter itself.
    end = std::make_unique<NegotiationEnd>(io, 505, kPartner);
    services->texts.clear();
    outcomes.results.clear();
    log.Clear();
  }
  void Run() {
    // A poll that runs out of work leaves the io_context stopped, and a later poll would return
    // without running anything; restart clears that state.
    io.restart();
    io.poll();
  }
  bool Deliver(const oxhelper::CCommand& command) {
    // The result is taken before Run, so it tells what the receiver decided on arrival, while the
    // effects of posted work show only afterwards.
    const bool consumed = end->record->carrierCommandReceiver->ReceiveCCommand(command);
    Run();
    return consumed;
  }
  void Establish(std::vector<std::uint8_t> material, std::vector<std::uint32_t> peers = {kPartner}) {
    // The material and peer IDs must be in place before Finish, since the negotiation reads them
    // when it learns of the established state. The default peer list holds the partner, without
    // which the connection would be refused.
    connection->keyMaterial = std::move(material);
    connection->peerIDs = std::move(peers);
    connection->Finish(ScriptedNegotiationConnection::kStateEstablished);
    Run();
  }
  std::vector<std::uint8_t> SessionMode() const {
    return std::vector<std::uint8_t>(end->record->sessionMode.begin(), end->record->sessionMode.end());
  }

  // Declared before the session end, which is built on it, and therefore destroyed after it.
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<RecordingNegotiationServices> services = std::make_shared<RecordingNegotiationServices>();
  std::unique_ptr<NegotiationEnd> end = std::make_unique<NegotiationEnd>(io, 505, kPartner);
  Outcomes outcomes;
  std::shared_ptr<ScriptedNegotiationConnection> connection;
  int certificateRequests = 0;
  LogCapture log;
};

TEST_F(NegotiateEncryptionV2Test, TheConnectionIsMadeForThePartnerInTheRolesSide) {
  auto requester = Make(NegotiateEncryptionBase::kRoleRequester);
  EXPECT_EQ(connection->partner, kPartner);
  EXPECT_FALSE(connection->server);
  EXPECT_EQ(end->record->encryptionStatus.load(), OXSessionInformation::kEncryptionRequested);
  // Creating the negotiation marks the session as requested but does not connect; that waits for
  // Start.
  EXPECT_EQ(connection->connects, 0);
  requester->Start();
  EXPECT_EQ(connection->connects, 1);
  EXPECT_EQ(connection->connectedOver, requester->GetAdapter());
  EXPECT_EQ(requester->GetAdapter()->GetTransport(), requester->GetAdapter()->GetNegotiationTransport());

  // The requester is still alive on the same session; only the side chosen for the new connection
  // is looked at here.
  auto responder = Make(NegotiateEncryptionBase::kRoleResponder);
  EXPECT_TRUE(connection->server);
}

// One length of key material and how it should be split. The halves start at 0 and at length / 2,
// rounded down, and each gives at most 48 bytes to its block.
struct KeyCase {
  std::size_t length;
  std::int32_t role;
  std::size_t half;    // bytes taken into each block
  std::size_t second;  // where block B starts in the material
};

// The key material in two 48-byte blocks, the requester sending under A.
TEST_F(NegotiateEncryptionV2Test, TheKeyMaterialBecomesMirroredSessionKeys) {
  // For 63 bytes the half is 31: A takes bytes 0 to 30, B bytes 31 to 61, the last byte is unused
  // and each block ends in 17 zeros. For 100 bytes the half is 50 but only 48 fit: A takes 0 to
  // 47, B 50 to 97, and bytes 48, 49, 98 and 99 are left out.
  const KeyCase cases[] = {
      {96, NegotiateEncryptionBase::kRoleRequester, 48, 48},
      {96, NegotiateEncryptionBase::kRoleResponder, 48, 48},
      {63, NegotiateEncryptionBase::kRoleRequester, 31, 31},
      {100, NegotiateEncryptionBase::kRoleResponder, 48, 50},
      {64, NegotiateEncryptionBase::kRoleResponder, 32, 32},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, role " << c.role);
    Fresh();
    auto negotiation = Make(c.role);
    std::vector<std::uint8_t> material(c.length);
    // Counting from 1 keeps every byte distinct and different from the zero padding, so a shifted
    // block or a wrong fill shows up.
    std::iota(material.begin(), material.end(), 1);
    Establish(material);

    std::array<std::uint8_t, 48> a{};
    std::array<std::uint8_t, 48> b{};
    std::copy_n(material.begin(), c.half, a.begin());
    std::copy_n(material.begin() + c.second, c.half, b.begin());
    ASSERT_TRUE(end->record->sessionEncryption);
    // The responder's directions are swapped: it sends under B and receives under A, so what one
    // side encrypts the other can decrypt.
    const bool requester = c.role == NegotiateEncryptionBase::kRoleRequester;
    EXPECT_EQ(KeyOf(*end->record->sessionEncryption, true), requester ? a : b);
    EXPECT_EQ(KeyOf(*end->record->sessionEncryption, false), requester ? b : a);
    EXPECT_EQ(end->record->encryptionStatus.load(), OXSessionInformation::kEncryptionActive);
    EXPECT_EQ(outcomes.results, std::vector<bool>{true});
    const std::vector<oxhelper::CCommand> sent = end->TakeSent();
    // Only the responder confirms, with an empty command 94; the requester sends nothing on
    // success.
    if (requester) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].GetCommandType(), 94);
      EXPECT_EQ(sent[0].GetLength(), 0u);
    }
  }
}

TEST_F(NegotiateEncryptionV2Test, SplitKeyMaterialNeverOverrunsItsBlocks) {
  std::vector<std::uint8_t> material(200);
  std::iota(material.begin(), material.end(), 0);
  // With 200 bytes each half is 100, more than a block holds: A must be bytes 0 to 47 and B bytes
  // 100 to 147. B starts at the half, not right behind the bytes A took.
  const auto [a, b] = NegotiateEncryptionV2::SplitKeyMaterial(material.data(), material.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), material.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), material.begin() + 100));
  // Null with length 0 is accepted and gives two blocks of zeros.
  const auto [emptyA, emptyB] = NegotiateEncryptionV2::SplitKeyMaterial(nullptr, 0);
  EXPECT_EQ(emptyA, (std::array<std::uint8_t, 48>{}));
  EXPECT_EQ(emptyB, (std::array<std::uint8_t, 48>{}));
}

// One final state of the connection and its expected trace. The peer list matters only for an
// established state, where it must contain the partner.
struct EndCase {
  const char* name;
  int state;
  std::vector<std::uint32_t> peers;
  const wchar_t* line;  // nullptr: none
  // Whether the session itself is ended with code 24 and a text is shown; the completion hears
  // false either way.
  bool ended;
};

// Whatever the outcome, the held commands are let through and the
// completion hears once.
TEST_F(NegotiateEncryptionV2Test, AConnectionThatIsNotEstablishedEndsTheNegotiation) {
  // State 2 is the odd one out: the completion hears false and the held command is released, yet
  // the session is neither ended nor given a text. The foreign certificate logs its own line and
  // then takes the same way out as a lost connection, hence both lines are expected for it.
  const EndCase cases[] = {
      {"not connected", ScriptedNegotiationConnection::kStateNotConnected, {},
       L"NegotiateEncryptionV2[505]::CheckState() STATE_NOTCONNECTED", true},
      {"still connecting", 2, {}, nullptr, false},
      {"certificate of another device", ScriptedNegotiationConnection::kStateEstablished, {7003},
       L"NegotiateEncryptionV2[505]::CheckState() partner 7002 not among the peer IDs", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    auto negotiation = Make(NegotiateEncryptionBase::kRoleResponder);
    std::vector<std::uint8_t> mode(20, 0x11);
    // The command is consumed, but the mode stays at its 28 zeros because the command is held
    // until the negotiation ends.
    EXPECT_TRUE(Deliver(oxhelper::CCommand(23, mode.data(), 20)));
    EXPECT_EQ(SessionMode(), std::vector<std::uint8_t>(28, 0));

    // Usable key material is supplied in every case, so a missing cipher below comes from the
    // state or the peer check and not from missing keys.
    connection->keyMaterial.assign(96, 1);
    connection->peerIDs = c.peers;
    connection->Finish(c.state);
    Run();
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 300));
    if (c.state == ScriptedNegotiationConnection::kStateNotConnected || !c.peers.empty()) {
      EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[505]::CheckState() STATE_NOTCONNECTED", 300));
    }
    EXPECT_EQ(end->Ends(), c.ended ? std::vector<std::int32_t>{24} : std::vector<std::int32_t>{});
    if (c.ended) {
      ASSERT_EQ(services->texts.size(), 1u);
      EXPECT_TRUE(services->texts[0].error);
      EXPECT_EQ(services->texts[0].textId, L"IDS_STATUS_MSG_NOROUTE_Unknown");
      EXPECT_EQ(services->texts[0].osSession, 3);
      EXPECT_TRUE(services->texts[0].first.empty());
      EXPECT_TRUE(services->texts[0].second.empty());
    } else {
      EXPECT_TRUE(services->texts.empty());
    }
    EXPECT_FALSE(end->record->sessionEncryption);
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    // The released command carried 20 bytes; the session mode takes them and fills the remaining 8
    // with zeros.
    std::vector<std::uint8_t> padded(28, 0);
    std::fill_n(padded.begin(), 20, 0x11);
    EXPECT_EQ(SessionMode(), padded);
    // A later final state changes nothing.
    connection->Finish(ScriptedNegotiationConnection::kStateEstablished);
    Run();
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
  }
}

// Only the commands the session's receiver serves wait for the end of the
// negotiation, in arrival order; carrier-level commands pass at once.
TEST_F(NegotiateEncryptionV2Test, HeldCommandsReachTheReceiverAfterTheNegotiationInOrder) {
  auto negotiation = Make(NegotiateEncryptionBase::kRoleRequester);
  std::vector<std::uint8_t> first(28, 0x01);
  std::vector<std::uint8_t> second(28, 0x02);
  EXPECT_TRUE(Deliver(oxhelper::CCommand(23, first.data(), 28)));
  // A result of false means the command was not consumed here and is left to the caller. These
  // eight do not count as held, so the count below is 2 and not 10.
  for (std::uint16_t type : {13, 21, 53, 54, 55, 58, 60, 64}) {
    EXPECT_FALSE(Deliver(oxhelper::CCommand(type))) << type;
  }
  EXPECT_TRUE(Deliver(oxhelper::CCommand(23, second.data(), 28)));
  EXPECT_EQ(negotiation->GetAdapter()->GetNegotiationTransport()->HeldCommands(), 2u);
  EXPECT_EQ(SessionMode(), std::vector<std::uint8_t>(28, 0));
  Establish(std::vector<std::uint8_t>(96, 7));
  // Both held commands write the same field, so finding the second one's bytes proves the order:
  // released in reverse, the first would have been left standing.
  EXPECT_EQ(SessionMode(), second);
  EXPECT_FALSE(negotiation->GetAdapter()->GetNegotiationTransport()->IsHolding());
  // Afterwards nothing is held.
  EXPECT_TRUE(Deliver(oxhelper::CCommand(23, first.data(), 28)));
  EXPECT_EQ(SessionMode(), first);
}

TEST_F(NegotiateEncryptionV2Test, HeldCommandsPastTheCapEndTheSession) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t size;
    const wchar_t* line;
  };
  // The command that breaks the limit is included in the logged totals. The first case trips on
  // count alone, with empty commands. In the second each command has 2097153 bytes: one is still
  // held, two make 4194306, which is 2 bytes over 4 MiB.
  const Case cases[] = {
      {"commands", 1025, 0,
       L"NegotiateEncryptionV2Transport[505]: held commands over the cap (1025 commands, 0 bytes), session ended"},
      {"bytes", 2, 2 * 1024 * 1024 + 1,
       L"NegotiateEncryptionV2Transport[505]: held commands over the cap (2 commands, 4194306 bytes), session ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    auto negotiation = Make(NegotiateEncryptionBase::kRoleResponder);
    std::vector<std::uint8_t> data(c.size, 0);
    for (std::size_t i = 0; i < c.count; ++i) {
      // Even the command that breaks the limit is reported as consumed, so it does not travel on
      // to another handler.
      EXPECT_TRUE(Deliver(oxhelper::CCommand(99, data.data(), static_cast<std::uint32_t>(data.size()))));
    }
    EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_EQ(end->Ends(), std::vector<std::int32_t>{24});
    // The commands held so far are discarded when the limit is broken, not released to the
    // receiver.
    EXPECT_EQ(negotiation->GetAdapter()->GetNegotiationTransport()->HeldCommands(), 0u);
    // More arrivals are dropped without ending the session again.
    EXPECT_TRUE(Deliver(oxhelper::CCommand(99)));
    EXPECT_EQ(end->Ends(), std::vector<std::int32_t>{24});
  }
}

TEST_F(NegotiateEncryptionV2Test, HandshakeMessagesInCarrierCommand114) {
  auto negotiation = Make(NegotiateEncryptionBase::kRoleResponder);
  const std::shared_ptr<NegotiateEncryptionV2Transport> transport =
      negotiation->GetAdapter()->GetNegotiationTransport();

  // Not a parameter command, or not of the handshake's class: consumed and dropped.
  const std::uint8_t garbage[] = {1, 2, 3};
  EXPECT_TRUE(Deliver(oxhelper::CCommand(114, garbage, 3)));
  EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2Transport[505]::ReceivedCommand(): Deserialize failed!", 300));
  EXPECT_TRUE(Deliver(Carried(HandshakeCommand(1, 16))));
  EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2Transport[505]::ReceivedCommand(): Unknown CommandClass 16", 300));
  EXPECT_TRUE(connection->received.empty());

  // The partner's first message goes to the connection over the adapter.
  EXPECT_TRUE(Deliver(Carried(HandshakeCommand(1))));
  ASSERT_EQ(connection->received.size(), 1u);
  EXPECT_EQ(connection->received[0].command.GetCommandType(), 1);
  EXPECT_EQ(connection->received[0].secureNetwork, negotiation->GetAdapter());

  // Its answer goes back as a 114.
  const oxhelper::BCommand answer = HandshakeCommand(2);
  // Completing the acknowledgement with a serialized command is how the connection replies; the
  // transport turns it into an outgoing 114.
  connection->received[0].acknowledgement->SetResult(oxhelper::CByteArrayWrapper(answer.Serialize(), 1), 1);
  Run();
  std::vector<oxhelper::CCommand> sent = end->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 114);
  const oxhelper::CCommand expected = Carried(answer);
  ASSERT_EQ(sent[0].GetLength(), expected.GetLength());
  EXPECT_EQ(std::memcmp(sent[0].GetData(), expected.GetData(), expected.GetLength()), 0);

  // A send's answer is the partner's next 114, taken once.
  int answers = 0;
  // The callback stays pending after the send. The next 114 to arrive completes it, here type 4,
  // instead of going to the connection.
  transport->SendPacket(kPartner, 1, oxencrypt::CreateBCommandPayload(HandshakeCommand(3)),
                        [&answers](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload,
                                   const oxencrypt::Context&) {
                          EXPECT_FALSE(error);
                          EXPECT_EQ(oxencrypt::GetBCommandFromPayload(payload)->GetCommandType(), 4);
                          ++answers;
                        },
                        oxencrypt::Context());
  Run();
  sent = end->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 114);
  EXPECT_TRUE(Deliver(Carried(HandshakeCommand(4))));
  // With no send waiting any more, type 5 is treated as a new message from the partner. The
  // connection has therefore seen types 1 and 5, but not 4.
  EXPECT_TRUE(Deliver(Carried(HandshakeCommand(5))));
  EXPECT_EQ(answers, 1);
  ASSERT_EQ(connection->received.size(), 2u);
  EXPECT_EQ(connection->received[1].command.GetCommandType(), 5);
}

// What the transport sends to another device takes the process-wide road,
// and a send to the partner once the session has gone fails, posted.
TEST_F(NegotiateEncryptionV2Test, ASendToThePartnerAfterTheSessionHasGoneFails) {
  // A session of its own, so that dropping its record leaves the fixture's session untouched.
  NegotiationEnd session(io, 606, kPartner);
  auto transport = NegotiateEncryptionV2Transport::Create(session.record, nullptr, session.remote->GetStrand());
  // Gives up the test's reference before the send; a transport that kept the record alive would
  // still find a session to send on.
  session.record.reset();
  std::optional<boost::system::error_code> result;
  bool returned = false;
  oxencrypt::Context context;
  context.Set(oxnetwork::CommandTypeKey(), static_cast<unsigned short>(94));
  transport->SendPacket(kPartner, 1, oxencrypt::CreateCCommandPayload(oxhelper::CCommand(94)),
                        [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr&,
                            const oxencrypt::Context&) {
                          // The flag is set only after SendPacket has returned, so a callback made
                          // from inside the call would fail here. Callers can thus rely on not
                          // being re-entered.
                          EXPECT_TRUE(returned);
                          result = error;
                        },
                        context);
  returned = true;
  Run();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, oxencrypt::MakeSecureNetworkTransportError(
                         oxencrypt::SecureNetworkTransportErrorCategory::FailedToSend));
}

// The partner's refusal or failure ends the negotiation and is acknowledged;
// a confirmation is not the requester's to handle here.
TEST_F(NegotiateEncryptionV2Test, ThePartnersEncryptionCommandsThroughTheSecureNetwork) {
  struct Case {
    std::uint16_t type;
    bool handled;
  };
  // 95 and 96 end the requester's negotiation. 94 is what a responder sends on success, and on
  // this path it is left alone: the acknowledgement stays open and the completion hears nothing.
  for (const Case c : {Case{95, true}, Case{96, true}, Case{94, false}}) {
    SCOPED_TRACE(c.type);
    Fresh();
    auto negotiation = Make(NegotiateEncryptionBase::kRoleRequester);
    std::optional<std::int32_t> ackResult;
    auto acknowledgement =
        oxhelper::CRCmdAck::Create([&ackResult](const oxhelper::CRCmdAck::TContent& content) {
          ackResult = content.ackResult;
        });
    oxencrypt::Context context;
    context.Set(oxnetwork::CommandTypeKey(), c.type);
    // There is no Run before the checks, so the acknowledgement and the completion have to happen
    // within this call.
    negotiation->ReceivedPacket({}, oxencrypt::CreateCCommandPayload(oxhelper::CCommand(c.type)), 0, kPartner,
                                acknowledgement, context);
    if (c.handled) {
      EXPECT_EQ(ackResult, std::optional<std::int32_t>(1));
      EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    } else {
      EXPECT_FALSE(acknowledgement->IsCompleted());
      EXPECT_TRUE(outcomes.results.empty());
    }
    // Through the session's receiver the same.
    if (c.handled) {
      // The first negotiation is let go and its result cleared before a second is made on the same
      // session, so the false found below can only come from the second.
      negotiation.reset();
      outcomes.results.clear();
      auto other = Make(NegotiateEncryptionBase::kRoleRequester);
      EXPECT_TRUE(Deliver(oxhelper::CCommand(c.type)));
      EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    }
  }
}

// A partner that never answers does not hang the session.
TEST_F(NegotiateEncryptionV2Test, ASilentPartnerEndsTheNegotiationAfter30Seconds) {
  struct Case {
    const char* name;
    std::int32_t role;
    bool partnerSpeaks;  // the responder hears a first 114 at 10 s
    bool reset;
  };
  // The time-out covers the wait for the handshake to begin: a responder that hears a first
  // message at 10 s is not reset at 30 s, and its negotiation stays open.
  const Case cases[] = {
      {"requester", NegotiateEncryptionBase::kRoleRequester, false, true},
      {"responder before any message", NegotiateEncryptionBase::kRoleResponder, false, true},
      {"responder after the first message", NegotiateEncryptionBase::kRoleResponder, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    auto negotiation = Make(c.role);
    // The responder is not started, yet it is reset as well, so its time-out does not depend on
    // Start.
    if (c.role == NegotiateEncryptionBase::kRoleRequester) negotiation->Start();
    clock->Advance(boost::posix_time::seconds(10));
    Run();
    if (c.partnerSpeaks) Deliver(Carried(HandshakeCommand(1)));
    // 10 + 19 = 29 s, one second short, where no reset may have happened yet; the next step
    // reaches exactly 30 s.
    clock->Advance(boost::posix_time::seconds(19));
    Run();
    EXPECT_EQ(connection->resets, 0);
    clock->Advance(boost::posix_time::seconds(1));
    Run();
    EXPECT_EQ(connection->resets, c.reset ? 1 : 0);
    EXPECT_EQ(log.Contains(L"NegotiateEncryptionV2[505]: no handshake within 30 s, resetting", 300), c.reset);
    if (c.reset) {
      // The reset itself leads to the not-connected state, so the session ends the same way as
      // after a failed connection.
      EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[505]::CheckState() STATE_NOTCONNECTED", 300));
      EXPECT_EQ(end->Ends(), std::vector<std::int32_t>{24});
      EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    } else {
      EXPECT_TRUE(outcomes.results.empty());
    }
  }
}

// Without a machine certificate no handshake can start: instead of waiting
// silently for the 30-s reset the session ends at once, saying why. With one
// (provisioned when missing) the requester connects once it is there.
TEST_F(NegotiateEncryptionV2Test, WithoutAMachineCertificateTheSessionEndsAtOnce) {
  struct Case {
    const char* name;
    std::int32_t role;
    bool held;
  };
  for (const Case& c : {Case{"requester, none", NegotiateEncryptionBase::kRoleRequester, false},
                        Case{"responder, none", NegotiateEncryptionBase::kRoleResponder, false},
                        Case{"requester, one", NegotiateEncryptionBase::kRoleRequester, true}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Fresh leaves this counter alone, and each case expects exactly one request, whichever role
    // asks and whether or not Start was called.
    certificateRequests = 0;
    std::vector<std::uint8_t> mode(20, 0x22);
    auto negotiation = Make(c.role, c.held);
    if (c.role == NegotiateEncryptionBase::kRoleRequester) negotiation->Start();
    EXPECT_TRUE(Deliver(oxhelper::CCommand(23, mode.data(), 20)));
    Run();
    EXPECT_EQ(certificateRequests, 1);
    EXPECT_EQ(log.Contains(L"NegotiateEncryptionV2[505]: no machine certificate, the handshake cannot start", 300),
              !c.held);
    // With a certificate the negotiation is still open: the requester has connected and one wait,
    // its time-out, is pending. The checks after this block are for a negotiation that has ended.
    if (c.held) {
      EXPECT_EQ(connection->connects, 1);
      EXPECT_TRUE(outcomes.results.empty());
      EXPECT_EQ(clock->PendingWaits(), 1u);
      continue;
    }
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    EXPECT_EQ(end->Ends(), std::vector<std::int32_t>{24});
    EXPECT_EQ(connection->connects, 0);
    // The early end must leave no time-out behind that could reset the connection later.
    EXPECT_EQ(clock->PendingWaits(), 0u);
    // The partner's handshake finds nothing to answer it.
    Deliver(Carried(HandshakeCommand(1)));
    EXPECT_TRUE(connection->received.empty());
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
  }
}

// A partner that announced the second version and then offers the first
// one's request gets no session cipher from it: there is no way back to the
// first version.
TEST_F(NegotiateEncryptionV2Test, AFirstVersionRequestNeverTakesTheSecondsPlace) {
  // The request is offered twice, during the negotiation and after it has failed, since the
  // fallback must not open at either moment. Whether the command counts as consumed is not
  // checked.
  auto negotiation = Make(NegotiateEncryptionBase::kRoleResponder);
  const std::vector<std::uint8_t> request(532, 0);
  Deliver(oxhelper::CCommand(93, request.data(), 532));
  connection->Finish(ScriptedNegotiationConnection::kStateNotConnected);
  Run();
  Deliver(oxhelper::CCommand(93, request.data(), 532));
  EXPECT_EQ(outcomes.results, std::vector<bool>{false});
  EXPECT_EQ(end->Ends(), std::vector<std::int32_t>{24});
  EXPECT_NE(end->record->encryptionStatus.load(), OXSessionInformation::kEncryptionActive);
  // A 94 is the responder's confirmation that encryption is active, so sending one would tell the
  // partner that its request had been accepted.
  for (const oxhelper::CCommand& sent : end->TakeSent()) EXPECT_NE(sent.GetCommandType(), 94);
}

// An established negotiation keeps no timer that could reset it later.
TEST_F(NegotiateEncryptionV2Test, TheTimeOutEndsWithTheNegotiation) {
  auto negotiation = Make(NegotiateEncryptionBase::kRoleRequester);
  negotiation->Start();
  Establish(std::vector<std::uint8_t>(96, 3));
  // Twice the 30 s limit, counted after the connection was established: a wait left over from
  // Start would have fired by now.
  clock->Advance(boost::posix_time::seconds(60));
  Run();
  EXPECT_EQ(connection->resets, 0);
  EXPECT_EQ(outcomes.results, std::vector<bool>{true});
}

}  // namespace
}  // namespace oxtest::negotiate_encryption_v2_test

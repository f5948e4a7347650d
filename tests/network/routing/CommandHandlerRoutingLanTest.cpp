/*
 * Checks how the handler of a local-network connection answers a partner's identify and connect
 * request, and how such a connection is opened outward. The first fixture builds a remote session
 * over a Router carrier and feeds it commands as if the partner had sent them; results are read
 * from the session record, the recorded session control, the carrier and the log. The second calls
 * CreateOutgoing, offline and against a real listening socket, and waits for its completion.
 * Looping tests replace the record before calling Accepted, which ties the new handler to the
 * record held at that moment. The fixtures' destructors clear the process-wide settings or proxy
 * configuration.
 */
#include "network/routing/CommandHandlerRoutingLan.h"

#include "core/commands/CCommand.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/LegacyBuiltInKeys.h"
#include "network/routing/RouteRecords.h"
#include "network/session/OXSessionInformation.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "tests/network/routing/RoutingTestDoubles.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "transport/session/RemoteSession.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::command_handler_routing_lan_test {
namespace {

using oxhelper::CarrierType;
using oxhelper::CCommand;
using oxnetwork::CommandHandlerRoutingLan;

// Without data the command is built from its type alone, since data() of an empty vector may be
// null.
CCommand LanCommand(std::uint16_t type, const std::vector<std::uint8_t>& data) {
  return data.empty() ? CCommand(type) : CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

// Writes the lowest byte first whatever the host's byte order: 77 becomes 4D 00 00 00. There is no
// bounds check, so offset + 4 must not exceed the size of the vector.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The partner's CMD_IDENTIFY: its ID at 0, its minor version at 16.
CCommand LanIdentify(std::uint32_t id, std::uint32_t version) {
  std::vector<std::uint8_t> record(32, 0);
  PutWord(record, 0, id);
  PutWord(record, 12, 2);
  PutWord(record, 16, version);
  PutWord(record, 20, 0x679B);
  return LanCommand(10, record);
}

// The source ID is at 0, the addressed ID at 4 and the connection number at 44, so 48 bytes is the
// shortest request that holds all three. The 0xEE filler makes a field read from a wrong offset
// show up as a strange value instead of a zero.
CCommand RequestConnect(std::uint32_t source, std::uint32_t remote, std::uint32_t number, std::size_t size = 48) {
  // At least 48 bytes are allocated even for a shorter request, so that the word at 44 can be
  // written in bounds. The resize below then cuts it: with size 47 the last byte of the number is
  // lost, while with size 60 twelve filler bytes follow it.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 48), 0xEE);
  PutWord(bytes, 0, source);
  PutWord(bytes, 4, remote);
  PutWord(bytes, 44, number);
  bytes.resize(size);
  return LanCommand(11, bytes);
}

// An accepted LAN connection: a remote session of the world with its Router
// carrier, the handler the incoming factory made, and a record of the table.
class CommandHandlerRoutingLanTest : public ::testing::Test {
 protected:
  CommandHandlerRoutingLanTest() {
    // The settings are global to the process, so the destructor takes them away again before the
    // world that supplied them is destroyed.
    oxnetwork::SetGlobalMachineSettings(world.settings);
    parts.createNegotiation = negotiations.Factory();
    parts.remote = std::make_shared<routingtest::RecordingRoutingOperations>();
  }
  ~CommandHandlerRoutingLanTest() override { oxnetwork::SetGlobalMachineSettings(nullptr); }

  // Makes a new connection for the current record and leaves it in the member remote. The returned
  // handler belongs to that remote session, so the reference must not be used after the session is
  // gone.
  CommandHandlerRoutingLan& Accepted(
      CommandHandlerRoutingLan::Direction direction = CommandHandlerRoutingLan::Direction::Accepted) {
    oxasiolib::ConnectCallbacks callbacks;
    // Inside the factory, remote is the parameter, the session under construction, and not the
    // fixture's member, which is assigned only when world.Remote returns.
    callbacks.commandHandlerFactory = [this, direction](oxasiolib::IRemoteSession& remote) {
      return std::unique_ptr<oxasiolib::IProcessCommandHandler>(new CommandHandlerRoutingLan(remote, parts, direction));
    };
    remote = world.Remote(*session, {CarrierType::Router}, callbacks);
    // Not yet known to the record: the identify stores it.
    session->remoteSession.reset();
    session->remoteSessionId = 0;
    // The cast holds because the factory above makes no other kind of handler.
    auto& handler = static_cast<CommandHandlerRoutingLan&>(*remote->GetCommandHandler());
    handler.AttachSessionInformation(session);
    return handler;
  }
  // Pumps the world after each command, so that work the command queued there has run before a
  // test looks at the results.
  void Receive(const CCommand& command) {
    remote->ProcessCommand(command, CarrierType::Router);
    world.Pump();
  }
  // Returns a copy of what the carrier accepted, in order. The carrier must still exist, so this
  // is for connections that were not closed; ConnectionEnding also copes with a missing one.
  std::vector<CCommand> SentToPartner() {
    return streamstest::StreamsWorld::CarrierOf(*remote, CarrierType::Router)->accepted;
  }
  // A carrier that is already gone counts as ending, just like one that is still shutting down, so
  // the answer does not depend on how far the closing has come.
  bool ConnectionEnding() {
    auto carrier = streamstest::StreamsWorld::CarrierOf(*remote, CarrierType::Router);
    return !carrier || carrier->IsEnding();
  }
  std::size_t Starts() {
    std::lock_guard lock(control.mutex);
    return control.starts.size();
  }

  // The order of these members matters: the record is made by the world, and the control is looked
  // up from the record.
  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  sessiontest::RecordingSessionControl& control = streamstest::SessionControlOf(*session);
  routingtest::NegotiationRecorder negotiations;
  oxnetwork::RoutingHandlerParts parts;
  std::shared_ptr<oxasiolib::RemoteSession> remote;
  LogCapture log;
};

TEST_F(CommandHandlerRoutingLanTest, ThePartnersIdentifyIsAnsweredUnderTheLanClientId) {
  Accepted();
  Receive(LanIdentify(123456789, 33));
  // 77 is the client ID the device goes by on the local network in these tests; valid connect
  // requests below are addressed to it too.
  EXPECT_EQ(session->ownDeviceId, 77u);
  EXPECT_EQ(session->remoteSessionId, remote->GetID());
  EXPECT_EQ(session->LockRemoteSessionObject(), remote);
  const std::vector<CCommand> sent = SentToPartner();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().GetCommandType(), 10) << "the own identify goes first";
  ASSERT_GE(sent.front().GetLength(), 4u);
  const std::uint8_t* own = sent.front().GetData();
  // Reads the little-endian ID back from the payload. The top byte is widened to unsigned before
  // the shift, because shifting a value of 128 or more by 24 would not fit a signed int.
  EXPECT_EQ(own[0] | own[1] << 8 | own[2] << 16 | static_cast<std::uint32_t>(own[3]) << 24, 77u);
  EXPECT_EQ(session->partnerClientId[0], 123456789u);
  EXPECT_EQ(session->partnerIdentifyWords[0], 33u);
  EXPECT_TRUE(negotiations.Made().empty()) << "no negotiation on the local network";

  // A record that has its own ID keeps it.
  session = world.Session();
  session->ownDeviceId = 555;
  Accepted();
  Receive(LanIdentify(123456789, 33));
  EXPECT_EQ(session->ownDeviceId, 555u);
}

// Versions 32 and 33 sit on either side of the limit, and 40 shows that later versions pass too.
// Below the limit the session is ended with code 24 and the legacy sender is not started.
TEST_F(CommandHandlerRoutingLanTest, ThePartnersVersionDecidesTheEncryptionWithTheLanKeyBlock) {
  struct Case {
    std::uint32_t version;
    bool encrypted;
  };
  for (const Case c : {Case{32, false}, Case{33, true}, Case{40, true}}) {
    SCOPED_TRACE(c.version);
    session = world.Session();
    // The fixture's control member stays bound to the first record, so the control of each new
    // record has to be fetched again.
    auto& recorded = streamstest::SessionControlOf(*session);
    log.Clear();
    Accepted();
    Receive(LanIdentify(123456789, c.version));
    EXPECT_EQ(session->encryptionStatus.load(), c.encrypted ? oxnetwork::OXSessionInformation::kEncryptionActive
                                                            : oxnetwork::OXSessionInformation::kEncryptionNone);
    // Compares the whole list, so a session ended twice, or with another code, fails as well.
    EXPECT_EQ(recorded.ends, c.encrypted ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{24});
    EXPECT_EQ(log.Contains(L"::EncryptLANConnection(): EncryptLANConnection: remote version too low", 300),
              !c.encrypted);
    EXPECT_EQ(log.Contains(L"CommandHandlerRoutingLan[" + std::to_wstring(remote->GetID()) +
                               L"]::EncryptLANConnection(): Encryption started",
                           100),
              c.encrypted);
    EXPECT_EQ(streamstest::LegacySender(*session).Starts(), c.encrypted ? 1 : 0);
    if (!c.encrypted) continue;
    // Both directions use the block: what one copy enciphers, another reads.
    ASSERT_TRUE(session->sessionEncryption);
    // Plays the far end: it gets the same 48 bytes for both directions and has to read what the
    // session enciphered.
    oxhelper::CAESEncryption partner;
    const auto& block = CommandHandlerRoutingLan::LanKeyBlock();
    ASSERT_TRUE(partner.ReadDecryptionSessionKey(block.data(), 48));
    ASSERT_TRUE(partner.ReadEncryptionSessionKey(block.data(), 48));
    std::vector<std::uint8_t> text(32, 0x5A);
    auto cipher = text;
    // Encryption works in place, so the plain text is kept in a second vector. The check that the
    // bytes changed comes before decryption; without it, a cipher that did nothing would pass the
    // round trip.
    ASSERT_TRUE(session->sessionEncryption->Encrypt(cipher.data(), 32, 0));
    EXPECT_NE(cipher, text);
    ASSERT_TRUE(partner.Decrypt(cipher.data(), 32, 0));
    EXPECT_EQ(cipher, text);
  }
}

// A request that is short or addressed to another ID closes the connection:
// left open, any host could hold sockets and records of the device.
TEST_F(CommandHandlerRoutingLanTest, TheRequestToConnectMustBeWholeAndAddressedToTheLanClientId) {
  // A null line marks a request that must be taken; for it the record's fields are checked instead
  // of the log.
  struct Case {
    const char* name;
    CCommand command;
    const wchar_t* line;
    int level;
    bool starts;
  };
  // The length is judged with level 400 and the address with level 300. The device's own ID
  // 555000111 is refused like 0, since only 77 counts here. Longer requests pass: at 60 bytes the
  // 12 extra ones do no harm.
  const Case cases[] = {
      {"47 bytes", RequestConnect(123456789, 77, 5, 47), L"CMD_REQUESTCONNECT invalid length", 400, false},
      {"none", LanCommand(11, {}), L"CMD_REQUESTCONNECT invalid length", 400, false},
      {"to 0", RequestConnect(123456789, 0, 5), L"unexpected SourceClientID=123456789 RemoteClientID=0", 300, false},
      {"to the device's own ID", RequestConnect(123456789, 555000111, 5),
       L"unexpected SourceClientID=123456789 RemoteClientID=555000111", 300, false},
      {"48 bytes to 77", RequestConnect(123456789, 77, 5), nullptr, 0, true},
      {"60 bytes to 77", RequestConnect(123456789, 77, 5, 60), nullptr, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session = world.Session();
    auto& recorded = streamstest::SessionControlOf(*session);
    log.Clear();
    Accepted();
    // The identify already fills the first partner ID, so after a refusal only the second one
    // tells that the request was not taken.
    Receive(LanIdentify(123456789, 33));
    Receive(c.command);
    {
      // The lock is held only for reading the recorded starts and is released before the
      // connection is looked at.
      std::lock_guard lock(recorded.mutex);
      EXPECT_EQ(recorded.starts.size(), c.starts ? 1u : 0u);
      if (c.starts && !recorded.starts.empty()) {
        EXPECT_FALSE(recorded.starts[0].second.has_value());
      }
    }
    EXPECT_EQ(ConnectionEnding(), !c.starts);
    if (c.line) {
      EXPECT_TRUE(log.Contains(L"CommandHandlerRoutingLan[" + std::to_wstring(remote->GetID()) +
                                   L"]::CmdRequestConnect(): " + c.line,
                               c.level));
      EXPECT_EQ(session->partnerClientId[1], 0u);
    } else {
      // Both places hold the source ID after a good request: the first was set by the identify,
      // the second comes with the request.
      EXPECT_EQ(session->partnerClientId, (std::array<std::uint32_t, 2>{123456789, 123456789}));
      EXPECT_EQ(session->routeConnectionNumber, 5u);
    }
  }
}

// The far end of a connection this device made is the host the user
// connected to: its request would turn the user's outgoing session into an
// incoming one under an ID it chose. On an accepted connection a second
// request would start the session again and rename the partner. Neither
// starts anything.
TEST_F(CommandHandlerRoutingLanTest, OnlyTheFirstRequestOfAnAcceptedConnectionStartsASession) {
  // The field closed tells the two refusals apart: a request on an outgoing connection ends it,
  // while a repeated one on an accepted connection is dropped and the running session stays open.
  struct Case {
    const char* name;
    CommandHandlerRoutingLan::Direction direction;
    std::vector<CCommand> requests;
    const wchar_t* line;
    std::size_t starts;
    bool closed;
    std::uint32_t partner;
  };
  // In the accepted cases the last request carries another source ID and number 6, so a record
  // that still shows 123456789 and 5 proves that it changed nothing. The third case also repeats
  // the first request unchanged, which must not start a second session either.
  const Case cases[] = {
      {"outgoing", CommandHandlerRoutingLan::Direction::Outgoing, {RequestConnect(123456789, 77, 5)},
       L"CMD_REQUESTCONNECT on an outgoing connection refused", 0, true, 0},
      {"outgoing, to the device's own ID", CommandHandlerRoutingLan::Direction::Outgoing,
       {RequestConnect(123456789, 555000111, 5)}, L"CMD_REQUESTCONNECT on an outgoing connection refused", 0, true, 0},
      {"accepted, twice", CommandHandlerRoutingLan::Direction::Accepted,
       {RequestConnect(123456789, 77, 5), RequestConnect(987654321, 77, 6)},
       L"CMD_REQUESTCONNECT after the first refused", 1, false, 123456789},
      {"accepted, three times", CommandHandlerRoutingLan::Direction::Accepted,
       {RequestConnect(123456789, 77, 5), RequestConnect(123456789, 77, 5), RequestConnect(987654321, 77, 6)},
       L"CMD_REQUESTCONNECT after the first refused", 1, false, 123456789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session = world.Session();
    auto& recorded = streamstest::SessionControlOf(*session);
    // Clears both fields, so that a zero after the refusal on an outgoing connection really means
    // nothing was written.
    session->partnerClientId = {};
    session->routeConnectionNumber = 0;
    log.Clear();
    Accepted(c.direction);
    for (const CCommand& request : c.requests) Receive(request);
    {
      std::lock_guard lock(recorded.mutex);
      EXPECT_EQ(recorded.starts.size(), c.starts);
    }
    EXPECT_EQ(ConnectionEnding(), c.closed);
    // No identify is sent in this test, so the expected prefix uses the ID held by the record and
    // not the remote session's own.
    EXPECT_TRUE(log.Contains(L"CommandHandlerRoutingLan[" + std::to_wstring(session->remoteSessionId) +
                                 L"]::CmdRequestConnect(): " + c.line,
                             300));
    EXPECT_EQ(session->partnerClientId[0], c.partner);
    EXPECT_EQ(session->routeConnectionNumber, c.starts != 0 ? 5u : 0u);
  }
}

// Each accepted connection holds a descriptor and a record until its
// request comes: a LAN host that connects and says nothing would run the
// device out of descriptors. Past the cap of connections without a session a
// new one is closed at once; a connection that starts its session makes room.
TEST_F(CommandHandlerRoutingLanTest, AcceptedConnectionsWithoutASessionAreCapped) {
  // Uses the callbacks made for real incoming connections instead of the fixture's factory,
  // because the cap is applied on that road.
  const oxasiolib::ConnectCallbacks callbacks = CommandHandlerRoutingLan::MakeIncomingCallbacks(world.sessions->manager);
  const auto accept = [&]() {
    auto accepted = world.Remote(*world.Session(), {CarrierType::Router}, callbacks);
    world.Pump();
    return accepted;
  };
  // Does the same as ConnectionEnding, but for a given session, as several connections are open at
  // once here.
  const auto ending = [](const std::shared_ptr<oxasiolib::RemoteSession>& accepted) {
    auto carrier = streamstest::StreamsWorld::CarrierOf(*accepted, CarrierType::Router);
    return !carrier || carrier->IsEnding();
  };
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> waiting;
  for (std::size_t i = 0; i < CommandHandlerRoutingLan::kMaxWithoutSession; ++i) waiting.push_back(accept());
  // The cap is inclusive: the connection that reaches it stays open, and the next one is refused.
  for (const auto& accepted : waiting) EXPECT_FALSE(ending(accepted));
  const std::size_t refusedLines = log.Lines().size();
  const auto refused = accept();
  EXPECT_TRUE(ending(refused));
  EXPECT_TRUE(log.Contains(L"CommandHandlerRoutingLan::RefuseAtStart(): " +
                               std::to_wstring(CommandHandlerRoutingLan::kMaxWithoutSession) +
                               L" accepted connections have not started a session, connection refused",
                           300));
  EXPECT_GT(log.Lines().size(), refusedLines);
  auto& first = static_cast<CommandHandlerRoutingLan&>(*waiting.front()->GetCommandHandler());
  ASSERT_TRUE(first.GetSessionInformation());
  // The commands go straight to this session, because Receive serves only the fixture's member
  // remote.
  waiting.front()->ProcessCommand(LanIdentify(123456789, 33), CarrierType::Router);
  waiting.front()->ProcessCommand(RequestConnect(123456789, 77, 5), CarrierType::Router);
  world.Pump();
  EXPECT_FALSE(ending(waiting.front()));
  // The refused connection took no place. With a cap of N, one start leaves N - 1 waiting and this
  // accept makes it N again; had the refused one counted, this accept would be refused too.
  EXPECT_FALSE(ending(accept())) << "the started session made room for one";
  EXPECT_TRUE(ending(accept()));
}

// A session of the local network is direct, as the GUI side's login took
// it (it was given the partner's address): the session information the GUI
// side is told each second says so. Told otherwise, the GUI side named the
// device's own participant by an ID from the master, which a device reached
// on the local network need not have ([0, session]): its own streams were
// then nobody's, and a remote-support stream registered after that never
// reached its session.
TEST_F(CommandHandlerRoutingLanTest, TheSessionOfAnAcceptedConnectionIsDirect) {
  const oxasiolib::ConnectCallbacks callbacks = CommandHandlerRoutingLan::MakeIncomingCallbacks(world.sessions->manager);
  const auto accepted = world.Remote(*world.Session(), {CarrierType::Router}, callbacks);
  world.Pump();
  auto& handler = static_cast<CommandHandlerRoutingLan&>(*accepted->GetCommandHandler());
  // The test attaches no record itself; the handler must already have one from the incoming
  // callbacks. It has to be marked local and direct before the first command arrives.
  const std::shared_ptr<oxnetwork::OXSessionInformation> record = handler.GetSessionInformation();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->localNetwork, 1);
  EXPECT_TRUE(record->direct);
  accepted->ProcessCommand(LanIdentify(123456789, 33), CarrierType::Router);
  accepted->ProcessCommand(RequestConnect(123456789, 77, 5), CarrierType::Router);
  world.Pump();
  EXPECT_TRUE(record->direct) << "still direct once the session started";
}

// What the outgoing road's completion was given, on whichever thread.
struct LanCompletion {
  std::promise<std::pair<CommandHandlerRoutingLan*, oxasiolib::ConnectResult>> result;
  std::atomic<int> calls{0};
  // The callback shares ownership of the probe, so a call that comes after the test has ended
  // still finds it alive.
  static oxnetwork::CommandHandlerRouting::Completion Of(const std::shared_ptr<LanCompletion>& probe) {
    return [probe](oxnetwork::CommandHandlerRouting* handler, oxasiolib::ConnectResult connect) {
      // fetch_add returns the old count, so only the first call sets the promise; setting it twice
      // would throw. Later calls just raise the count, which a test can compare with 1.
      if (probe->calls.fetch_add(1) == 0) {
        probe->result.set_value({dynamic_cast<CommandHandlerRoutingLan*>(handler), connect});
      }
    };
  }
  // May be called once per probe, as a promise hands out its future a single time. A completion
  // that never comes is reported as a failure after 60 seconds instead of blocking the run.
  std::pair<CommandHandlerRoutingLan*, oxasiolib::ConnectResult> Wait() {
    auto future = result.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {nullptr, oxasiolib::ConnectResult::Failed};
    }
    return future.get();
  }
};

class CommandHandlerRoutingLanOutgoingTest : public ::testing::Test {
 protected:
  CommandHandlerRoutingLanOutgoingTest() { oxasiolib::RemoteSession::InstallFactoryHook(); }
  // The proxy configuration is process-wide, so one set by a test must not reach the next.
  ~CommandHandlerRoutingLanOutgoingTest() override { oxnetwork::SetCurrentProxyConfiguration(nullptr); }
  streamstest::StreamsWorld world;
  LogCapture log;
};

// A null proxy configuration is what makes the device offline here. The caller gets no session
// back, yet the completion still runs, once, with no handler and the result Failed.
TEST_F(CommandHandlerRoutingLanOutgoingTest, OfflineNoConnectionIsMade) {
  oxnetwork::SetCurrentProxyConfiguration(nullptr);
  auto session = world.Session();
  auto probe = std::make_shared<LanCompletion>();
  EXPECT_FALSE(CommandHandlerRoutingLan::CreateOutgoing(L"127.0.0.1", session, LanCompletion::Of(probe)));
  EXPECT_EQ(probe->Wait(), std::make_pair(static_cast<CommandHandlerRoutingLan*>(nullptr),
                                          oxasiolib::ConnectResult::Failed));
  EXPECT_EQ(probe->calls.load(), 1);
  EXPECT_TRUE(log.Contains(L"CommandHandlerRoutingLan::CreateOutgoing: Oxbrindle is offline", 400));
  EXPECT_TRUE(session->remoteSession.expired());
}

// The partner's address on port 5938: the connection's session carries an
// outgoing local-network handler with the record.
TEST_F(CommandHandlerRoutingLanOutgoingTest, TheConnectGoesToPort5938OfThePartnersAddress) {
  // With a configuration present, CreateOutgoing gets past its offline check.
  oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
  peers::LoopbackBlock block;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor partner(io);
  // Listen returns something that is false on success, such as an empty error code, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(block.Listen(partner, 7, 5938, 4));
  const std::string address = partner.local_endpoint().address().to_string();
  auto session = world.Session(true);
  auto probe = std::make_shared<LanCompletion>();
  // The address is plain ASCII, so widening it character by character is enough.
  const auto remote = CommandHandlerRoutingLan::CreateOutgoing(std::wstring(address.begin(), address.end()), session,
                                                               LanCompletion::Of(probe));
  ASSERT_TRUE(remote);
  EXPECT_EQ(session->LockRemoteSessionObject(), remote);
  boost::asio::ip::tcp::socket accepted(io);
  // Blocks until a connection arrives at this listener, so a connect to another address or port
  // would leave the test waiting here.
  partner.accept(accepted);
  const auto [handler, result] = probe->Wait();
  EXPECT_EQ(result, oxasiolib::ConnectResult::Connected);
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(handler->IsOutgoing());
  EXPECT_TRUE(handler->IsActive());
  EXPECT_EQ(handler->GetSessionInformation(), session);
  // Ends the connection while the world and the listening side still exist.
  remote->EndLiveCarriers(false);
}

// Fixes the layout of the block: the key from byte 0 and the vector from byte 16. The encryption
// test above uses the same block at both ends, so it would not notice if these bytes changed.
TEST_F(CommandHandlerRoutingLanTest, TheKeyBlockBeginsWithTheLegacyBuiltInKeyAndVector) {
  const auto& block = CommandHandlerRoutingLan::LanKeyBlock();
  EXPECT_TRUE(std::equal(oxhelper::legacykeys::kBuiltInAESKey.begin(), oxhelper::legacykeys::kBuiltInAESKey.end(),
                         block.begin()));
  EXPECT_TRUE(std::equal(oxhelper::legacykeys::kBuiltInAESIV.begin(), oxhelper::legacykeys::kBuiltInAESIV.end(),
                         block.begin() + 16));
}

}  // namespace
}  // namespace oxtest::command_handler_routing_lan_test

// The handshake driver: two drivers with the real client and server of the
// handshake test PKI over an in-memory transport pair (on strands the test
// runs, and on real strands), and one driver over a recording transport for
// its failures.
#include "encryption/securenetwork/SecureNetworkHandshake.h"

#include "encryption/securenetwork/AsioStrand.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkEncryption.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"
#include "tests/peers/securenetwork/InMemoryTransportPair.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest::secure_network_handshake_test {
namespace {

using namespace oxtest::securechanneltest;
using oxencrypt::ISecureNetworkConnection;
using oxencrypt::KeepAliveEncryptionSettings;
using oxencrypt::SecureNetworkHandshake;

// Passes sends on to the transport beneath and records the command types of
// the answers that come back in their acknowledgements.
class AnswerTap : public oxencrypt::ISecureNetworkTransport {
 public:
  explicit AnswerTap(std::shared_ptr<oxencrypt::ISecureNetworkTransport> lower) : m_lower(std::move(lower)) {}
  std::uint32_t NextPacketID() override { return m_lower->NextPacketID(); }
  // Wraps the callback and leaves everything else as it came, so the driver above cannot tell the
  // tap from the transport. The wrapper captures a bare this, so the tap must outlive every send
  // still waiting for its acknowledgement.
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override {
    m_lower->SendPacket(targetID, senderID, payload,
                        [this, sendCallback](const boost::system::error_code& error,
                                             const oxencrypt::PayloadPtr& answer, const oxencrypt::Context& c) {
                          // An acknowledgement without a payload, or with one that is not a
                          // BCommand, records nothing but is still passed on.
                          if (const auto command = answer ? oxencrypt::GetBCommandFromPayload(answer) : std::nullopt) {
                            std::lock_guard lock(m_mutex);
                            m_answerTypes.push_back(command->GetCommandType());
                          }
                          // Runs after the lock's scope has ended, so the callback may send again
                          // through the tap or read AnswerTypes without deadlocking. The answer is
                          // recorded first, so it is already listed when the driver acts on it.
                          if (sendCallback) sendCallback(error, answer, c);
                        },
                        context);
  }
  // Incoming packets are not recorded; the tap looks at acknowledgements alone.
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override {
    return m_lower->RegisterForPackets(std::move(callback));
  }
  void SetFlag(bool flag) override { m_lower->SetFlag(flag); }
  // Returns a copy made under the lock, because answers may arrive on another thread while a test
  // reads the list.
  std::vector<int> AnswerTypes() const {
    std::lock_guard lock(m_mutex);
    return m_answerTypes;
  }

 private:
  const std::shared_ptr<oxencrypt::ISecureNetworkTransport> m_lower;
  mutable std::mutex m_mutex;
  std::vector<int> m_answerTypes;
};

// Expects every packet sent so far to hold a BCommand: the result of the decoding is dereferenced
// without a check.
std::vector<int> SentTypes(const InMemoryTransport& transport) {
  std::vector<int> types;
  for (const auto& sent : transport.SentPackets())
    types.push_back(oxencrypt::GetBCommandFromPayload(sent.payload)->GetCommandType());
  return types;
}

// One side: its device, its driver, the finished signals it emitted.
struct DriverSide {
  std::shared_ptr<SecureNetworkHandshake> driver;
  // Shared with the callback in Watch, so the counter stays valid when a DriverSide is replaced or
  // its driver outlives it. It is atomic because on real strands the signal comes from another
  // thread.
  std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);

  // Needs driver to be set, and belongs before Start so that no signal is missed. Call it once per
  // driver, since a second registration would count each signal twice.
  void Watch() {
    driver->RegisterFinished([finished = finished](oxencrypt::IHandshake::RenegotiationState state) {
      EXPECT_EQ(state, oxencrypt::IHandshake::Ended);
      ++*finished;
    });
  }
};

// The device is captured by reference and must outlive the driver that holds the factory; the
// options are copied, so a temporary will do.
SecureNetworkHandshake::ClientFactory ClientFactoryOf(const HandshakeDevice& device,
                                                      const HandshakeDevice::Options& options = {}) {
  return [&device, options](const oxencrypt::HandshakeIdentifiers& identifiers) {
    return std::shared_ptr<oxencrypt::IHandshakeConnectHandler>(
        device.MakeClient(identifiers.remoteID, identifiers.ownConnectionID, options));
  };
}

// Same lifetime rule as for the client's factory. The server is made without the remote ID; its
// own connection ID is enough here.
SecureNetworkHandshake::ServerFactory ServerFactoryOf(const HandshakeDevice& device,
                                                      const HandshakeDevice::Options& options = {}) {
  return [&device, options](const oxencrypt::HandshakeIdentifiers& identifiers) {
    return std::shared_ptr<oxencrypt::IHandshakeHandler>(device.MakeServer(identifiers.ownConnectionID, options));
  };
}

// The settings the driver reports; waits on real strands.
std::pair<std::shared_ptr<const KeepAliveEncryptionSettings>, bool> SettingsOf(SecureNetworkHandshake& driver,
                                                                               const std::function<void()>& run) {
  // A promise can be moved but not copied, so it sits behind a shared pointer to keep the lambda
  // copyable. That also lets a callback arriving after the timeout set its value without harm.
  auto promise = std::make_shared<std::promise<std::pair<std::shared_ptr<const oxencrypt::IEncryptionSettings>, bool>>>();
  auto future = promise->get_future();
  driver.RequestEncryptionSettings(
      [promise](const std::shared_ptr<const oxencrypt::IEncryptionSettings>& settings, bool running) {
        promise->set_value({settings, running});
      });
  // Manual strands move only when the test runs them, so the request would stay queued without
  // this call. Tests on real strands pass an empty function.
  run();
  // The limit turns a lost callback into null settings, which the callers' assertions report,
  // instead of a test that hangs.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {nullptr, false};
  const auto [settings, running] = future.get();
  EXPECT_TRUE(settings);
  // The cast yields null for settings of another type, so a caller that needs the keys has to
  // check the pointer first.
  return {std::dynamic_pointer_cast<const KeepAliveEncryptionSettings>(settings), running};
}

// Checks that what one side holds as its own is what the other holds as its peer's. Requires
// drivers created with connection ID 1 for the client and 2 for the server, as those numbers are
// fixed below.
void ExpectCrossed(const KeepAliveEncryptionSettings& client, const KeepAliveEncryptionSettings& server,
                   const HandshakeDevice& clientDevice, const HandshakeDevice& serverDevice) {
  EXPECT_EQ(client.GetRemoteID(), serverDevice.ownID);
  EXPECT_EQ(server.GetRemoteID(), clientDevice.ownID);
  EXPECT_EQ(client.GetRemoteConnectionID(), 2u);
  EXPECT_EQ(server.GetRemoteConnectionID(), 1u);
  // Each side has two start serials, and they must match crosswise: a swap on one side would leave
  // sender and receiver counting from different numbers.
  EXPECT_EQ(client.GetOwnStartSerial(), server.GetPeerStartSerial());
  EXPECT_EQ(client.GetPeerStartSerial(), server.GetOwnStartSerial());
  EXPECT_EQ(client.GetCipherID(), server.GetCipherID());
  EXPECT_EQ(client.GetKeyMaterial(), server.GetKeyMaterial());
  // Two empty keys would also compare equal, so the equality above proves agreement only together
  // with this check.
  EXPECT_FALSE(client.GetKeyMaterial().IsEmpty());
}

class SecureNetworkHandshakeTest : public ::testing::Test {
 protected:
  // Runs every strand of the test until none has work.
  void Run() {
    // The sum has no short circuit, so each pass runs all six strands. Work on one strand may post
    // to another that was already visited, so the loop stops only after a pass in which none of
    // them ran anything.
    while (clientStrand->RunAll() + serverStrand->RunAll() + clientDevice.strand->RunAll() +
               serverDevice.strand->RunAll() + clientWire->RunAll() + serverWire->RunAll() >
           0) {
    }
  }

  HandshakeDevice clientDevice = HandshakeDevice::HandshakePkiClient();
  HandshakeDevice serverDevice = HandshakeDevice::HandshakePkiServer();
  std::shared_ptr<ManualStrand> clientStrand = ManualStrand::Create();
  std::shared_ptr<ManualStrand> serverStrand = ManualStrand::Create();
  std::shared_ptr<ManualStrand> clientWire = ManualStrand::Create();
  std::shared_ptr<ManualStrand> serverWire = ManualStrand::Create();
};

// Takes the handshake to its real purpose: the settings of both drivers must be good enough for
// two packet encryptions to understand each other in both directions. All work happens inside Run,
// on the test's own thread, so the order of events is repeatable.
TEST_F(SecureNetworkHandshakeTest, TwoDriversEndWithCrossedSettingsAndTheirEncryptionsExchangePackets) {
  LogCapture log;
  const auto pair = InMemoryTransportPair::Create(clientWire, clientDevice.context, serverWire, serverDevice.context);
  // Sits on the client's side because the server's messages come back as acknowledgements of the
  // client's sends and would not show up among the sent packets of either transport.
  const auto tap = std::make_shared<AnswerTap>(pair.first);
  // The three identifiers are the own ID, the remote ID and the own connection ID; the server
  // below has the first two swapped. Each driver gets the factory for its role and null for the
  // other.
  DriverSide client{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleConnecting, clientStrand, tap,
                                                   {clientDevice.ownID, serverDevice.ownID, 1}, nullptr,
                                                   ClientFactoryOf(clientDevice))};
  DriverSide server{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleAccepting, serverStrand, pair.second,
                                                   {serverDevice.ownID, clientDevice.ownID, 2},
                                                   ServerFactoryOf(serverDevice), nullptr)};
  client.Watch();
  server.Watch();
  EXPECT_FALSE(SettingsOf(*client.driver, [&] { Run(); }).second);  // no handler before the start

  // The accepting side goes first because it ignores packets that reach it before its start, and a
  // ClientHello lost that way would leave both drivers unfinished.
  server.driver->Start(serverDevice.context);
  client.driver->Start(clientDevice.context);
  Run();

  EXPECT_TRUE(handshaketest::Errors(log).empty());
  EXPECT_EQ(*client.finished, 1);
  EXPECT_EQ(*server.finished, 1);
  EXPECT_EQ(client.driver->GetState(), SecureNetworkHandshake::kFinished);
  EXPECT_EQ(server.driver->GetState(), SecureNetworkHandshake::kFinished);
  // Request and answer: the accepting side answers only in acknowledgements.
  EXPECT_EQ(SentTypes(*pair.first), (std::vector<int>{1, 4}));
  EXPECT_TRUE(pair.second->SentPackets().empty());
  // Matched by position with the sent types: packet 1 was acknowledged with a command of type 2,
  // packet 4 with one of type 7.
  EXPECT_EQ(tap->AnswerTypes(), (std::vector<int>{2, 7}));

  const auto [clientSettings, clientRunning] = SettingsOf(*client.driver, [&] { Run(); });
  const auto [serverSettings, serverRunning] = SettingsOf(*server.driver, [&] { Run(); });
  ASSERT_TRUE(clientSettings);
  ASSERT_TRUE(serverSettings);
  EXPECT_FALSE(clientRunning);
  EXPECT_FALSE(serverRunning);
  ExpectCrossed(*clientSettings, *serverSettings, clientDevice, serverDevice);

  // Two packet encryptions made from the settings, over a second pair.
  const auto wire = InMemoryTransportPair::Create(clientWire, clientDevice.context, serverWire, serverDevice.context);
  const auto random = oxencrypt::CreateRandomSource();
  // Each encryption is made from its own side's settings. They share the key material, while the
  // start serials are crossed.
  const auto atClient = oxencrypt::SecureNetworkEncryption::Create(wire.first, *clientSettings, random);
  const auto atServer = oxencrypt::SecureNetworkEncryption::Create(wire.second, *serverSettings, random);
  const auto receivedByServer = std::make_shared<PacketRecorder>();
  const auto receivedByClient = std::make_shared<PacketRecorder>();
  atServer->RegisterForPackets(receivedByServer->Callback());
  atClient->RegisterForPackets(receivedByClient->Callback());
  const auto completions = std::make_shared<CompletionRecorder>();

  // The types 30, 31 and 32 tell the packets apart, so a lost, repeated or reordered one shows at
  // the receiver.
  for (int i = 0; i < 3; ++i) {
    atClient->SendPacket(serverDevice.ownID, clientDevice.ownID,
                         oxencrypt::CreateBCommandPayload(oxhelper::BCommand(static_cast<std::uint8_t>(30 + i), 12,
                                                                             nullptr)),
                         completions->Callback(), clientDevice.context);
  }
  Run();
  ASSERT_EQ(receivedByServer->Count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ReceivedPacket packet = receivedByServer->At(i);
    EXPECT_FALSE(packet.error);
    EXPECT_EQ(packet.senderID, clientDevice.ownID);
    // The receiver's own start serial numbers the packets it receives: with a start of s the three
    // arrive as s, s + 1 and s + 2. The client holds the same number as its peer's start serial.
    EXPECT_EQ(packet.packetID, serverSettings->GetOwnStartSerial() + i);
    EXPECT_EQ(oxencrypt::GetBCommandFromPayload(packet.payload)->GetCommandType(), 30 + i);
    // The answers have types 40 to 42, in step with the requests, so each completion below can be
    // tied to the packet it belongs to.
    oxencrypt::SecureNetworkHelper::AnswerRCmdAck(
        packet.acknowledgement, oxhelper::CByteArrayWrapper(oxhelper::BCommand(40 + i, 12, nullptr).Serialize(), 1));
  }
  // Releases the acknowledgements the recorder still holds. These packets were answered already,
  // so the completions must carry those answers and not the default one seen further down.
  receivedByServer->DropAcknowledgements();
  Run();
  ASSERT_EQ(completions->Count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(completions->At(i).error);
    EXPECT_EQ(oxencrypt::GetBCommandFromPayload(completions->At(i).payload)->GetCommandType(), 40 + i);
  }

  // The opposite direction, this time with raw bytes instead of a command. It reports to the same
  // completion recorder, so its result is the fourth entry, index 3.
  atServer->SendPacket(clientDevice.ownID, serverDevice.ownID,
                       oxencrypt::CreatePayloadFromPayloadType(1, Bytes("to the client")), completions->Callback(),
                       serverDevice.context);
  Run();
  ASSERT_EQ(receivedByClient->Count(), 1u);
  EXPECT_EQ(Str(oxencrypt::PayloadToByteArray(receivedByClient->At(0).payload)), "to the client");
  // Letting go of the acknowledgement without having answered is what brings about the default
  // answer checked below.
  receivedByClient->DropAcknowledgements();
  Run();
  ASSERT_EQ(completions->Count(), 4u);
  // Unanswered: the receiver's default answer travels back encrypted.
  EXPECT_EQ(completions->At(3).error.message(), "Command not handled by receiver");
  EXPECT_TRUE(handshaketest::Errors(log).empty());
}

// Repeats the agreement with real threads. Drivers, devices and both ends of the wire have a
// strand each, six in all, so callbacks cross between strands that may run at the same time.
TEST_F(SecureNetworkHandshakeTest, DriversOnTheIOServiceAgreeWithAnswersComingBackFromOtherThreads) {
  const HandshakeDevice::Options clientOptions{.strand = oxencrypt::AsioStrand::Create()};
  const HandshakeDevice::Options serverOptions{.strand = oxencrypt::AsioStrand::Create()};
  const auto pair = InMemoryTransportPair::Create(oxencrypt::AsioStrand::Create(), clientDevice.context,
                                                  oxencrypt::AsioStrand::Create(), serverDevice.context);
  DriverSide client{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleConnecting,
                                                   oxencrypt::AsioStrand::Create(), pair.first,
                                                   {clientDevice.ownID, serverDevice.ownID, 1}, nullptr,
                                                   ClientFactoryOf(clientDevice, clientOptions))};
  DriverSide server{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleAccepting,
                                                   oxencrypt::AsioStrand::Create(), pair.second,
                                                   {serverDevice.ownID, clientDevice.ownID, 2},
                                                   ServerFactoryOf(serverDevice, serverOptions), nullptr)};
  client.Watch();
  server.Watch();
  server.driver->Start(serverDevice.context);
  // The server runs before the client's ClientHello can arrive.
  ASSERT_TRUE(Eventually([&] { return server.driver->GetState() == SecureNetworkHandshake::kRunning; }));
  client.driver->Start(clientDevice.context);
  // Waits for both sides, since they finish on different strands and in no fixed order. Settings
  // are requested only after that.
  ASSERT_TRUE(Eventually([&] { return *client.finished == 1 && *server.finished == 1; }));

  const auto clientSettings = SettingsOf(*client.driver, [] {}).first;
  const auto serverSettings = SettingsOf(*server.driver, [] {}).first;
  ASSERT_TRUE(clientSettings);
  ASSERT_TRUE(serverSettings);
  ExpectCrossed(*clientSettings, *serverSettings, clientDevice, serverDevice);
  // Checked again after the settings were fetched, so that a second finished signal arriving in
  // the meantime is noticed.
  EXPECT_EQ(*client.finished, 1);
  EXPECT_EQ(*server.finished, 1);
}

// One connecting driver over a recording transport.
class SecureNetworkHandshakeFailureTest : public SecureNetworkHandshakeTest {
 protected:
  // The members are built before this body runs, so the driver exists and is watched before a test
  // can start it.
  SecureNetworkHandshakeFailureTest() { side.Watch(); }

  // Runs just the strands of the driver and its device. The recording transport has no peer, so
  // there is no wire to run, and answers come from the test by hand.
  void RunClient() {
    while (clientStrand->RunAll() + clientDevice.strand->RunAll() > 0) {
    }
  }
  // Starts and runs until the ClientHello went out.
  void StartUntilHello() {
    // Start takes effect on the driver's strand, so nothing is sent until RunClient. The ASSERT
    // below leaves this helper but not the calling test, which carries on after a failure.
    side.driver->Start(clientDevice.context);
    RunClient();
    ASSERT_EQ(transport->SentPackets().size(), 1u);
  }
  // The callback writes to a local by reference. That works because RunClient executes it before
  // the function returns; the request must not be left queued.
  std::shared_ptr<const oxencrypt::IEncryptionSettings> Settings() {
    std::shared_ptr<const oxencrypt::IEncryptionSettings> result;
    side.driver->RequestEncryptionSettings(
        [&](const std::shared_ptr<const oxencrypt::IEncryptionSettings>& settings, bool) { result = settings; });
    RunClient();
    return result;
  }
  // Plays the transport's part by calling the callback kept from the first sent packet, with the
  // context it was sent with. Needs a sent ClientHello: at(0) throws when nothing was recorded.
  void AnswerHello(const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload) {
    const auto sent = transport->SentPackets().at(0);
    sent.callback(error, payload, sent.context);
    RunClient();
  }
  // The part of the driver's log lines that names the connection: the remote ID and the driver's
  // own connection ID, 1 in this fixture.
  std::wstring Identifiers() const {
    return L"[remote ID: " + std::to_wstring(serverDevice.ownID) + L", connection ID: 1]";
  }

  // Must stay declared before side, whose initializer passes it to the driver; members are
  // initialized in the order of their declaration.
  std::shared_ptr<RecordingSecureNetworkTransport> transport = RecordingSecureNetworkTransport::Create();
  DriverSide side{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleConnecting, clientStrand, transport,
                                                 {clientDevice.ownID, serverDevice.ownID, 1}, nullptr,
                                                 ClientFactoryOf(clientDevice))};
};

TEST_F(SecureNetworkHandshakeFailureTest, TheConnectingSideSendsItsHelloAsAPacketFromItsOwnID) {
  StartUntilHello();
  const auto sent = transport->SentPackets().at(0);
  EXPECT_EQ(sent.targetID, serverDevice.ownID);
  EXPECT_EQ(sent.senderID, clientDevice.ownID);
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(sent.payload)->GetCommandType(), 1);
  // The context given to Start must travel with the packet, as the transport finds the network in
  // it.
  EXPECT_EQ(sent.context.Get(oxencrypt::SecureNetworkKey()), clientDevice.network);
  EXPECT_EQ(side.driver->GetState(), SecureNetworkHandshake::kRunning);
  EXPECT_EQ(*side.finished, 0);
}

// A second Start while the handshake runs is an error that ends it, not a call that is ignored.
// After the end, Stop and Start change nothing.
TEST_F(SecureNetworkHandshakeFailureTest, ASecondStartFailsTheHandshakeOnce) {
  LogCapture log;
  StartUntilHello();
  side.driver->Start(clientDevice.context);
  RunClient();
  EXPECT_EQ(handshaketest::LastError(log),
            L"SecureNetworkHandshake::StartInternal: " + Identifiers() + L" invalid state (1)");
  EXPECT_EQ(*side.finished, 1);
  // A failed handshake still reports settings, but invalid ones, so the pointer alone does not
  // mean success.
  EXPECT_FALSE(Settings()->IsValid());

  // Stopped or started after the end: no second signal.
  side.driver->Stop();
  side.driver->Start(clientDevice.context);
  RunClient();
  EXPECT_EQ(*side.finished, 1);
  EXPECT_EQ(side.driver->GetState(), SecureNetworkHandshake::kFinished);
}

// Stop ends the handshake with the same finished signal as any other end and logs no error. The
// send callback may still arrive afterwards, because the transport keeps it.
TEST_F(SecureNetworkHandshakeFailureTest, StopEndsARunningHandshakeAndLaterAnswersAreIgnored) {
  LogCapture log;
  StartUntilHello();
  side.driver->Stop();
  RunClient();
  EXPECT_EQ(*side.finished, 1);
  EXPECT_FALSE(Settings()->IsValid());
  // On a running driver this same empty answer logs "received empty payload" and fails the
  // handshake, so the empty log shows that the ended driver did not process it.
  AnswerHello({}, nullptr);  // after the end: not looked at
  EXPECT_TRUE(handshaketest::Errors(log).empty());
  EXPECT_EQ(*side.finished, 1);
}

TEST_F(SecureNetworkHandshakeFailureTest, FailsOnAnAcknowledgementItCannotUse) {
  struct Case {
    const char* name;
    boost::system::error_code error;
    oxencrypt::PayloadPtr payload;
    std::wstring line;
  };
  // The "error" row has no payload either, yet its line names the error code, so the error is
  // looked at before the payload. In the last row the single byte "x" appears as its Base64 form,
  // eA==.
  const std::vector<Case> cases{
      {"empty", {}, nullptr, L"SecureNetworkHandshake::ReceiveAckCallback: received empty payload"},
      {"error", TransportError(4), nullptr,
       L"SecureNetworkHandshake::ReceiveAckCallback: " + Identifiers() + L" errorcode: Failed to Send(4)"},
      {"raw bytes", {}, oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")),
       L"SecureNetworkHandshake::ReceiveAckCallback: " + Identifiers() +
           L" received packet is not a BCommand. Size=1 Base64 data: eA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transport for each row, made before the driver that uses it, so that the count of
    // one sent packet and at(0) refer to this row's ClientHello.
    transport = RecordingSecureNetworkTransport::Create();
    // Replaces the whole side, counter included, so finished starts at 0 again. The new driver has
    // no callback yet and has to be watched anew.
    side = DriverSide{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleConnecting, clientStrand, transport,
                                                     {clientDevice.ownID, serverDevice.ownID, 1}, nullptr,
                                                     ClientFactoryOf(clientDevice))};
    side.Watch();
    // Created inside the loop so that each row sees just its own log lines.
    LogCapture log;
    StartUntilHello();
    AnswerHello(c.error, c.payload);
    handshaketest::ExpectOnlyError(log, c.line, c.name);
    EXPECT_EQ(*side.finished, 1);
    EXPECT_FALSE(Settings()->IsValid());
  }
}

// Makes the same faulty delivery twice, before and after Start, so the driver's state is the one
// thing that can explain the different outcomes.
TEST_F(SecureNetworkHandshakeFailureTest, TheAcceptingSideFailsOnAReceiveErrorAndIgnoresPacketsBeforeItsStart) {
  LogCapture log;
  const auto packets = RecordingSecureNetworkTransport::Create();
  DriverSide server{SecureNetworkHandshake::Create(ISecureNetworkConnection::kRoleAccepting, serverStrand, packets,
                                                   {serverDevice.ownID, clientDevice.ownID, 2},
                                                   ServerFactoryOf(serverDevice), nullptr)};
  server.Watch();
  // The accepting driver registers when it is created, not when it is started, so packets do reach
  // it early and it has to drop them itself.
  EXPECT_EQ(packets->Receivers(), 1u);
  packets->Deliver(TransportError(3), nullptr, 0, 0, oxencrypt::SecureNetworkHelper::CreateNopRCmdAck(), {});
  Run();
  EXPECT_EQ(*server.finished, 0);

  server.driver->Start(serverDevice.context);
  Run();
  packets->Deliver(TransportError(3), nullptr, 0, 0, oxencrypt::SecureNetworkHelper::CreateNopRCmdAck(), {});
  Run();
  // Expecting a single error covers both deliveries: had the early one been processed, it would
  // have left a line of its own.
  handshaketest::ExpectOnlyError(log,
                                 L"SecureNetworkHandshake::ReceivePacketCallback: [remote ID: " +
                                     std::to_wstring(clientDevice.ownID) +
                                     L", connection ID: 2] errorcode: Invalid Data(3)",
                                 "receive error");
  EXPECT_EQ(*server.finished, 1);
  // The failure is not reported to the peer; the accepting side sends no packet of its own here
  // either.
  EXPECT_TRUE(packets->SentPackets().empty());

  // Its registration ends with it.
  server.driver.reset();
  EXPECT_EQ(packets->Receivers(), 0u);
}

}  // namespace
}  // namespace oxtest::secure_network_handshake_test

// The handshake client and server against each other, in memory: what both
// sides agree on, read back independently from the recorded messages, and the
// checks that tie the two hellos and the connecting side's request together.
#include "encryption/securenetwork/AsioStrand.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/handshake/HandshakeData.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/crypto/CryptoKey.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::handshake_test {
namespace {

using handshaketest::Errors;
using oxencrypt::IHandshakeHandler;
using oxencrypt::KeepAliveEncryptionSettings;
using Result = IHandshakeHandler::Result;

// The cast yields null when the handler holds another kind of settings, so a caller must know the
// handshake finished, or check the pointer, before it reads through it.
std::shared_ptr<const KeepAliveEncryptionSettings> SettingsOf(const oxencrypt::IHandshakeHandler& handler) {
  return std::dynamic_pointer_cast<const KeepAliveEncryptionSettings>(handler.GetEncryptionSettings());
}

// Drops bytes and peer IDs and keeps the order of the reports, so a whole run can be compared with
// one expected sequence.
std::vector<Result> ResultsOf(const HandshakeRecorder& recorder) {
  std::vector<Result> results;
  for (const auto& outcome : recorder.Outcomes()) results.push_back(outcome.result);
  return results;
}

// Types on the wire are 1 and 2 for the hellos, 4 for ClientHandshake and 7 for ServerHandshake.
// The messages inside them, such as the ServerHelloInner of type 3 or the server's finish of type
// 8, travel encrypted and so do not show up here.
std::vector<int> TypesOf(const std::vector<oxhelper::BCommand>& wire) {
  std::vector<int> types;
  for (const auto& command : wire) types.push_back(command.GetCommandType());
  return types;
}

// Looks at the latest report alone: a side that has reported Continue is not established yet.
bool Established(const HandshakeRecorder& recorder) { return recorder.Last() == IHandshakeHandler::Finished; }

TEST(HandshakeTest, BothSidesAgreeOnCrossedSettingsAndOneKey) {
  HandshakeDevice clientDevice = HandshakeDevice::HandshakePkiClient();
  HandshakeDevice serverDevice = HandshakeDevice::HandshakePkiServer();
  // The two connection IDs differ on purpose. The client is 11 and the server 22, so a side that
  // stored its own ID as the remote one would be caught below.
  const auto client = clientDevice.MakeClient(serverDevice.ownID, 11);
  const auto server = serverDevice.MakeServer(22);
  InMemoryHandshake handshake(clientDevice, client, serverDevice, server);
  // Capturing starts before the first message, so an error line from any step of the exchange
  // fails the test.
  LogCapture log;
  handshake.Start();
  handshake.Run();

  EXPECT_TRUE(Errors(log).empty());
  const auto wire = handshake.Wire();
  EXPECT_EQ(TypesOf(wire), (std::vector<int>{1, 2, 4, 7}));
  // The client reports three times and the server twice, although each sends two messages: the
  // client's end comes with the receipt of the last message, the server's with the sending of it.
  EXPECT_EQ(
      ResultsOf(handshake.ClientResults()),
      (std::vector<Result>{IHandshakeHandler::Continue, IHandshakeHandler::Continue, IHandshakeHandler::Finished}));
  EXPECT_EQ(ResultsOf(handshake.ServerResults()),
            (std::vector<Result>{IHandshakeHandler::Continue, IHandshakeHandler::Finished}));
  // The server counts as established when its last message leaves: its
  // Finished carries the ServerHandshake.
  const auto serverFinished = handshake.ServerResults().Outcomes().back();
  ASSERT_TRUE(serverFinished.bytes);
  EXPECT_EQ(handshaketest::WireOf(wire[3]), *serverFinished.bytes);
  // The client has nothing left to send once it accepts the ServerHandshake, so its Finished has
  // no bytes.
  EXPECT_FALSE(handshake.ClientResults().Outcomes().back().bytes);
  // Every report names the peer as its certificate does.
  for (const auto& outcome : handshake.ClientResults().Outcomes()) EXPECT_EQ(outcome.peerID, serverDevice.ownID);
  for (const auto& outcome : handshake.ServerResults().Outcomes()) EXPECT_EQ(outcome.peerID, clientDevice.ownID);

  const auto clientSettings = SettingsOf(*client);
  const auto serverSettings = SettingsOf(*server);
  // Both pointers are read from here on, so a failed cast has to end the test rather than crash
  // it.
  ASSERT_TRUE(clientSettings && serverSettings);
  EXPECT_EQ(clientSettings->GetCipherID(), 3u);
  EXPECT_EQ(serverSettings->GetCipherID(), 3u);
  EXPECT_EQ(clientSettings->GetRemoteID(), serverDevice.ownID);
  EXPECT_EQ(serverSettings->GetRemoteID(), clientDevice.ownID);
  EXPECT_EQ(clientSettings->GetRemoteConnectionID(), 22u);
  EXPECT_EQ(serverSettings->GetRemoteConnectionID(), 11u);
  // The start serials are not set by this test, so there is no fixed number to expect. What must
  // hold is the crossing: what one side calls its own is what the other side calls its peer's.
  EXPECT_EQ(clientSettings->GetOwnStartSerial(), serverSettings->GetPeerStartSerial());
  EXPECT_EQ(clientSettings->GetPeerStartSerial(), serverSettings->GetOwnStartSerial());
  // The client ends up with the one ID it asked for.
  EXPECT_EQ(clientSettings->GetAllowedPeerIDs(), (std::vector<std::uint32_t>{serverDevice.ownID}));
  // Nothing announced: the client's certificate ID and its provider IDs.
  EXPECT_EQ(serverSettings->GetAllowedPeerIDs(), (std::vector<std::uint32_t>{7, 9, clientDevice.ownID}));
  // Equal key material on both ends is the core of the agreement. The session keys are compared by
  // their exported bytes, since each side holds a key object of its own.
  EXPECT_EQ(clientSettings->GetKeyMaterial().GetSize(), 64);
  EXPECT_EQ(clientSettings->GetKeyMaterial(), serverSettings->GetKeyMaterial());
  EXPECT_EQ(clientSettings->GetSessionKey()->ExportKey(), serverSettings->GetSessionKey()->ExportKey());

  // The skip comes after the in-process checks, so those still run, and can still fail, on a
  // machine without the Python package.
  if (!handshaketest::HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is missing";
  // The script gets the recorded messages and the private keys, and nothing that the two handlers
  // computed. The order of the arguments matters: the client's key follows the ServerHello, which
  // is encrypted for it, and the server's key follows the ClientHandshake.
  const std::string clientHello = handshaketest::WriteTestFile("client_hello", handshaketest::WireOf(wire[0]));
  const std::string serverHello = handshaketest::WriteTestFile("server_hello", handshaketest::WireOf(wire[1]));
  const std::string clientHandshake = handshaketest::WriteTestFile("client_handshake", handshaketest::WireOf(wire[2]));
  const std::string clientKey =
      handshaketest::WriteTestFile("client_key", clientDevice.certificate.privateKey->ExportKey());
  const std::string serverKey =
      handshaketest::WriteTestFile("server_key", serverDevice.certificate.privateKey->ExportKey());
  EXPECT_EQ(handshaketest::RunHandshakeCheck("keymaterial " + clientHello + " " + serverHello + " " + clientKey + " " +
                                             clientHandshake + " " + serverKey),
            "hash=2 cipher=3\n" + Hex(clientSettings->GetKeyMaterial()) + "\n");
}

TEST(HandshakeTest, RunsOnStrandsOfTheSharedService) {
  HandshakeDevice clientDevice = HandshakeDevice::HandshakePkiClient();
  HandshakeDevice serverDevice = HandshakeDevice::HandshakePkiServer();
  // Each handler gets a strand of its own, so the two sides do not share one queue.
  const auto client = clientDevice.MakeClient(serverDevice.ownID, 1, {.strand = oxencrypt::AsioStrand::Create()});
  const auto server = serverDevice.MakeServer(2, {.strand = oxencrypt::AsioStrand::Create()});
  InMemoryHandshake handshake(clientDevice, client, serverDevice, server);
  handshake.Start();
  // There is no Run() here: the strands do the work in the background and the test waits for it.
  // Both sides must be waited for, because the server already counts as finished when its last
  // message leaves, before the client has handled it.
  ASSERT_TRUE(
      Eventually([&] { return Established(handshake.ClientResults()) && Established(handshake.ServerResults()); }));
  EXPECT_EQ(SettingsOf(*client)->GetKeyMaterial(), SettingsOf(*server)->GetKeyMaterial());
}

// Provider IDs let one machine answer for a service ID: a client asking for
// 14 accepts the machine 5000 that is certified for 14 and announces it.
TEST(HandshakeTest, ClientAcceptsAServerAnsweringForOneOfItsProviderIDs) {
  HandshakeDevice clientDevice = HandshakeDevice::FromTestPki(1001, {}, 0);
  HandshakeDevice serverDevice = HandshakeDevice::FromTestPki(5000, {14}, 1);
  // The request names 14, an ID that differs from the machine's own 5000.
  const auto client = clientDevice.MakeClient(14, 3);
  const auto server = serverDevice.MakeServer(4);
  InMemoryHandshake handshake(clientDevice, client, serverDevice, server);
  handshake.Start();
  handshake.Run();

  // The settings read below belong to a finished handshake, so both sides must have got there
  // first.
  ASSERT_TRUE(Established(handshake.ClientResults()));
  ASSERT_TRUE(Established(handshake.ServerResults()));
  // The server names the target the client asked for as its sender.
  EXPECT_EQ(oxencrypt::ServerHello(handshake.Wire()[1]).GetSenderID(), 14u);
  // The remote ID is the machine's own from its certificate, 5000, not the 14 that was asked for.
  // The allowed IDs go the other way: the certificate covers 14 and 5000, and the server's
  // announcement narrows that to 14.
  EXPECT_EQ(SettingsOf(*client)->GetRemoteID(), 5000u);
  EXPECT_EQ(SettingsOf(*client)->GetAllowedPeerIDs(), (std::vector<std::uint32_t>{14}));
}

// A machine with a valid certificate of its own that answers a request for
// another ID under its own ID is no answer from the ID asked for.
TEST(HandshakeTest, ClientRefusesAServerAnsweringUnderItsOwnIDForAnotherOne) {
  HandshakeDevice clientDevice = HandshakeDevice::FromTestPki(1001, {}, 0);
  HandshakeDevice impostorDevice = HandshakeDevice::FromTestPki(4004, {}, 1);
  const auto client = clientDevice.MakeClient(2002, 3);
  const auto impostor = impostorDevice.MakeServer(4);
  InMemoryHandshake handshake(clientDevice, client, impostorDevice, impostor);
  // Left alone, the server would name the requested 2002 as its sender, as the test above shows
  // for 14. The hook therefore rewrites the sender on the way to the client.
  handshake.SetTamperToClient([](oxhelper::BCommand& command) {
    if (command.GetCommandType() == oxencrypt::HandshakeMessageType::ServerHello) {
      command.RemoveParam(oxencrypt::ServerHello::kSenderID);
      command.AddParamUInt(oxencrypt::ServerHello::kSenderID, 4004);
    }
    // True lets the command through; false would hold it back, as the next test does.
    return true;
  });
  LogCapture log;
  handshake.Start();
  handshake.Run();

  EXPECT_EQ(handshake.ClientResults().Last(), IHandshakeHandler::Failed);
  // One line is expected in total. The remote connection ID in it is still 0 although the other
  // side uses 4, so the refusal comes before the client takes over that value.
  EXPECT_EQ(Errors(log),
            (std::vector<std::wstring>{L"HandshakeClient::ReceivedServerHello: [remote ID: 4004, connection "
                                       L"ID: 3, remote connection ID: 0] invalid sender (4004)"}));
  // A failed handler still returns a settings object, one that reports itself as invalid, so
  // callers have to ask IsValid() and cannot rely on a null pointer.
  EXPECT_FALSE(client->GetEncryptionSettings()->IsValid());
}

// Each side's digest covers both hellos (and, the server's, the client's
// second message): a finish from another handshake between the same two
// devices decrypts and verifies, and fails the check.
TEST(HandshakeTest, FinishOfAnotherHandshakeFailsTheHashCheck) {
  HandshakeDevice clientDevice = HandshakeDevice::HandshakePkiClient();
  HandshakeDevice serverDevice = HandshakeDevice::HandshakePkiServer();
  // Lets the hellos pass and returns false for types 4 and 7, which leaves both sides waiting for
  // a finish.
  const auto holdBack = [](oxhelper::BCommand& command) {
    return command.GetCommandType() != oxencrypt::HandshakeMessageType::ClientHandshake &&
           command.GetCommandType() != oxencrypt::HandshakeMessageType::ServerHandshake;
  };
  const auto stopped = clientDevice.MakeClient(serverDevice.ownID, 1);
  const auto stoppedServer = serverDevice.MakeServer(2);
  InMemoryHandshake held(clientDevice, stopped, serverDevice, stoppedServer);
  // Filtering the direction to the server is enough: without the ClientHandshake the server never
  // gets to send its ServerHandshake.
  held.SetTamperToServer(holdBack);
  held.Start();
  held.Run();
  // The same devices and the same connection IDs 1 and 2 are used again, so neither identity nor
  // IDs tell the two handshakes apart. What differs is the content of the hellos, and with it the
  // digest.
  InMemoryHandshake other(clientDevice, clientDevice.MakeClient(serverDevice.ownID, 1), serverDevice,
                          serverDevice.MakeServer(2));
  other.Start();
  other.Run();
  // Makes sure that the entries 2 and 3 taken from this recording below are the ClientHandshake
  // and the ServerHandshake.
  ASSERT_EQ(TypesOf(other.Wire()), (std::vector<int>{1, 2, 4, 7}));

  LogCapture log;
  // The foreign commands go straight to the stopped handlers, with new recorders, so their results
  // do not mix with the reports of the held exchange.
  const auto clientResults = std::make_shared<HandshakeRecorder>();
  const auto serverResults = std::make_shared<HandshakeRecorder>();
  stoppedServer->HandleCommand(other.Wire()[2], serverResults->Handler(), serverDevice.context);
  stopped->HandleCommand(other.Wire()[3], clientResults->Handler(), clientDevice.context);
  // The results are read after this run, which works off what the two calls above set going.
  held.Run();

  EXPECT_EQ(clientResults->Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(serverResults->Last(), IHandshakeHandler::Failed);
  EXPECT_TRUE(
      log.Contains(L"HandshakeServer::ReceivedClientHandshake: [remote ID: 1000001, connection ID: 2, remote "
                   L"connection ID: 1] hash check failed",
                   300));
  EXPECT_TRUE(
      log.Contains(L"HandshakeClient::ReceivedServerHandshake: [remote ID: 2000002, connection ID: 1, remote "
                   L"connection ID: 2] hash check failed",
                   300));
  // Two lines in total, one per side: no decryption or signature error came before the hash check,
  // so it is the digest that refused the messages.
  EXPECT_EQ(Errors(log).size(), 2u);
}

TEST(HandshakeTest, RecordDescriptionsAndAllowedIDs) {
  // The second number is the remote ID and the third the connection ID. The first, 5, does not
  // appear in the description.
  const oxencrypt::HandshakeIdentifiers identifiers{5, 1001, 7};
  EXPECT_EQ(identifiers.Describe(), L"[remote ID: 1001, connection ID: 7]");
  oxencrypt::HandshakeData data(identifiers);
  EXPECT_EQ(data.Describe(), L"[remote ID: 1001, connection ID: 7, remote connection ID: 0]");

  const oxencrypt::CertificateData certificate = TestPki::Get().MachineCertificate(4711, {14, 20, 30});
  // The certificate overrules what was known before: the remote ID changes from 1001 to 4711, and
  // the allowed IDs become the provider IDs plus the machine's own.
  data.SetPeerCertificate(oxencrypt::CertificateMachine(certificate.certificate));
  data.remoteConnectionID = 9;
  EXPECT_EQ(data.Describe(), L"[remote ID: 4711, connection ID: 7, remote connection ID: 9]");
  EXPECT_EQ(data.allowedPeerIDs, (std::set<std::uint32_t>{14, 20, 30, 4711}));
  // Reducing is an intersection. Of 30, 14 and 99 the first two are in the certificate's set and
  // stay, 20 and 4711 drop out, and 99 is not added, so a peer cannot announce itself more than
  // its certificate grants.
  data.ReduceAllowedPeerIDs({30, 14, 99});
  EXPECT_EQ(data.allowedPeerIDs, (std::set<std::uint32_t>{14, 30}));
  // An empty list allows nobody. That differs from no announcement at all, after which the first
  // test's server keeps the full set from the certificate.
  data.ReduceAllowedPeerIDs({});
  EXPECT_TRUE(data.allowedPeerIDs.empty());
}

}  // namespace
}  // namespace oxtest::handshake_test

// The accepting side of the handshake against ClientHellos written here with
// the message builders; its answers are opened with the client's key.
#include "encryption/handshake/ClientHandshake.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/handshake/ServerHelloInner.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::handshake_server_test {
namespace {

using handshaketest::Errors;
using oxencrypt::IHandshakeHandler;

constexpr std::uint32_t kClientID = 1001;
constexpr std::uint32_t kServerID = 2002;
constexpr std::uint32_t kClientConnection = 11;
constexpr std::uint32_t kServerConnection = 7;
// The prefix of a refusal that comes once the client's ID is known but before its connection ID 11
// has been stored. Refusals before the hello has been checked show remote ID 0 instead.
const std::wstring kFreshRecord = L"[remote ID: 1001, connection ID: 7, remote connection ID: 0]";

// What the scripted client offers.
struct ClientHelloScript {
  // The order is the client's own and does not decide the result: the server goes by its own
  // preference.
  std::vector<std::uint32_t> ciphers{3, 1, 2};
  std::vector<std::uint32_t> hashes{2, 1};
  std::uint32_t version = 1;
  // Parameter 12; an empty list is written as an empty parameter.
  std::optional<std::vector<std::uint32_t>> announced;
  std::uint32_t sender = kClientID;
  std::uint32_t target = kServerID;
};

// Builds a hello signed with the client's private key. The scripted values are set before signing,
// so a hello with an odd sender, version or list still has a valid signature and reaches the check
// that the test is about.
oxhelper::BCommand ScriptedClientHello(const HandshakeDevice& client, const ClientHelloScript& script) {
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(client.certificate.privateKey);
  oxencrypt::ClientHello::Builder builder;
  builder.SetTargetID(script.target)
      .SetSenderID(script.sender)
      .SetCertificate(client.certificate.certificate, client.proof)
      .SetRandom(handshaketest::Filled(16, 0xC3))
      .SetSupportedCiphers(script.ciphers)
      .SetSupportedHashes(script.hashes)
      .SetProtocolVersion(script.version)
      .SetConnectionID(kClientConnection);
  // A list with entries is written and signed here. The builder writes nothing for an empty one,
  // so that parameter is added after the build.
  if (script.announced) builder.SetProviderIDs(*script.announced);
  oxhelper::BCommand hello = builder.Build(signer, random).value();
  // Parameter 12 is signed whether present or not: an empty one keeps the signature.
  if (script.announced && script.announced->empty()) hello.AddEmptyParam(oxencrypt::ClientHello::kProviderIDs);
  return hello;
}

// Drives one server by hand: Feed delivers a message and runs the strand until its work is done,
// the recorder keeps the outcomes, and Answer opens the latest one. A server handles a single
// handshake, so tests with several cases call Restart between them.
class HandshakeServerTest : public ::testing::Test {
 public:
  void Feed(const oxhelper::BCommand& command) {
    server->HandleCommand(command, results->Handler(), serverDevice.context);
    serverDevice.strand->RunAll();
  }

  // Replaces the server, the recorder and the captured log but not the devices, so holds, times
  // and certificates set on the network stay in force.
  void Restart() {
    server = serverDevice.MakeServer(kServerConnection);
    results = std::make_shared<HandshakeRecorder>();
    log.Clear();
  }

  std::optional<IHandshakeHandler::Result> Last() const { return results->Last(); }

  // The server's answer and its inner message, opened and checked as the client does.
  std::pair<oxencrypt::ServerHello, oxencrypt::ServerHelloInner> Answer() const {
    const auto outcomes = results->Outcomes();
    EXPECT_FALSE(outcomes.empty());
    oxhelper::BCommand command;
    EXPECT_TRUE(outcomes.back().bytes && command.DeserializeComplete(*outcomes.back().bytes));
    const oxencrypt::ServerHello hello(command);
    oxencrypt::RandomSource random;
    // The server encrypted the inner message for the key in the client's certificate, so the
    // matching private key is needed to open it.
    const oxencrypt::CommandAsymDecryptor::Factory decryptors(clientDevice.certificate.privateKey,
                                                              oxencrypt::GetSupportedCiphers());
    oxencrypt::CommandCertificateVerifier certificates(TestPki::Get().CA());
    oxencrypt::CommandSignatureVerifier::Factory signatures;
    const auto inner = hello.DecryptPayload(decryptors, certificates, signatures, random, HandshakeTestPki::Time());
    EXPECT_TRUE(inner);
    // If the inner message did not open, an empty one is returned, so the test goes on to report
    // failed expectations and does not read an empty optional.
    return {hello, inner.value_or(oxencrypt::ServerHelloInner(oxhelper::BCommand()))};
  }

  // The lists are the provider IDs in the certificates: 30 and 40 for the client, 14 for the
  // server. They are further IDs a device may act under besides its certificate ID. The devices
  // are declared before the server because it is made from serverDevice.
  HandshakeDevice clientDevice = HandshakeDevice::FromTestPki(kClientID, {30, 40}, 0);
  HandshakeDevice serverDevice = HandshakeDevice::FromTestPki(kServerID, {14}, 1);
  std::shared_ptr<oxencrypt::HandshakeServer> server = serverDevice.MakeServer(kServerConnection);
  std::shared_ptr<HandshakeRecorder> results = std::make_shared<HandshakeRecorder>();
  LogCapture log;
};

TEST_F(HandshakeServerTest, AnswersUnderTheTargetAskedForWithItsChoices) {
  ClientHelloScript script;
  // 14 is a provider ID of the server. The outer answer comes from 14, the ID the client asked
  // for, while the inner server ID stays 2002, the ID of the certificate.
  script.target = 14;
  Feed(ScriptedClientHello(clientDevice, script));
  ASSERT_EQ(Last(), IHandshakeHandler::Continue);
  EXPECT_TRUE(Errors(log).empty());
  EXPECT_EQ(results->Outcomes().back().peerID, kClientID);
  const auto [hello, inner] = Answer();
  EXPECT_EQ(hello.GetSenderID(), 14u);
  EXPECT_EQ(hello.GetTargetID(), kClientID);
  EXPECT_EQ(hello.GetClientConnectionID(), kClientConnection);
  EXPECT_EQ(hello.GetServerConnectionID(), kServerConnection);
  EXPECT_EQ(hello.GetCipherID(), 3u);
  EXPECT_EQ(inner.GetClientID(), kClientID);
  EXPECT_EQ(inner.GetServerID(), kServerID);
  EXPECT_EQ(inner.GetHashID(), 2u);
  EXPECT_EQ(inner.GetCipherID(), 3u);
  EXPECT_EQ(inner.GetProtocolVersion(), 1u);
  EXPECT_EQ(inner.GetRandom().GetSize(), 16);
  EXPECT_EQ(inner.GetProviderIDs(), (std::vector<std::uint32_t>{14}));
  EXPECT_EQ(inner.GetCertificateValidity(), serverDevice.proof);
  EXPECT_EQ(serverDevice.network->CertificateRequests(), 1);
  EXPECT_EQ(serverDevice.network->TimeRequests(), 1);
  // The server still waits for the ClientHandshake, so the settings are not valid yet.
  EXPECT_FALSE(server->GetEncryptionSettings()->IsValid());
}

TEST_F(HandshakeServerTest, ChoosesItsFirstPreferenceThatTheClientOffersHashFirst) {
  struct Case {
    std::vector<std::uint32_t> hashes;
    std::vector<std::uint32_t> ciphers;
    std::uint32_t hash;  // 0: refused with `line`
    std::uint32_t cipher;
    std::wstring line;
  };
  // The server's order is 2, 1 for hashes and 3, 1, 2 for ciphers. Offered ciphers {2, 1}
  // therefore give 1, and offered hashes {1, 2} give 2. With hashes {3} and ciphers {9} neither
  // side matches, and the line names the hash because it is chosen first.
  for (const Case& c :
       {Case{{3}, {3, 1, 2}, 0, 0, L"no common hash choice"}, Case{{3}, {9}, 0, 0, L"no common hash choice"},
        Case{{1, 2}, {9, 8}, 0, 0, L"no common cipher choice"}, Case{{1}, {2, 1}, 1, 1, L""},
        Case{{1, 2}, {2}, 2, 2, L""}}) {
    Restart();
    ClientHelloScript script;
    script.hashes = c.hashes;
    script.ciphers = c.ciphers;
    Feed(ScriptedClientHello(clientDevice, script));
    if (c.hash == 0) {
      EXPECT_EQ(Last(), IHandshakeHandler::Failed) << c.line;
      EXPECT_EQ(Errors(log),
                (std::vector<std::wstring>{L"HandshakeServer::ReceivedClientHello: " + kFreshRecord + L" " + c.line}));
      EXPECT_FALSE(server->GetEncryptionSettings()->IsValid());
    } else {
      ASSERT_EQ(Last(), IHandshakeHandler::Continue);
      const auto [hello, inner] = Answer();
      EXPECT_EQ(inner.GetHashID(), c.hash);
      EXPECT_EQ(inner.GetCipherID(), c.cipher);
      EXPECT_EQ(hello.GetCipherID(), c.cipher);
    }
  }
}

TEST_F(HandshakeServerTest, AnswersTheClientsVersionUpToOne) {
  // The answer is the smaller of the client's version and 1, so 7 is answered with 1 and not
  // refused. The client, in contrast, refuses a ServerHello above 1.
  for (const auto& [asked, answered] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {7, 1}}) {
    Restart();
    ClientHelloScript script;
    script.version = asked;
    Feed(ScriptedClientHello(clientDevice, script));
    ASSERT_EQ(Last(), IHandshakeHandler::Continue) << asked;
    EXPECT_EQ(Answer().second.GetProtocolVersion(), answered) << asked;
  }
}

TEST_F(HandshakeServerTest, SenderMustBeAllowedByTheCertificateAndTheAnnouncedList) {
  struct Case {
    const char* name;
    std::uint32_t sender;
    std::optional<std::vector<std::uint32_t>> announced;
    bool accepted;
  };
  // The certificate must carry the sender and, if a list was announced, the list must hold it too.
  // 30 is in the certificate but not in {40}; 50 is in its list but not in the certificate. An
  // empty list refuses even the certificate's own ID.
  for (const Case& c :
       {Case{"certificate ID", kClientID, std::nullopt, true}, Case{"provider ID", 30, std::nullopt, true},
        Case{"announced provider ID", 40, std::vector<std::uint32_t>{40}, true},
        Case{"provider ID not announced", 30, std::vector<std::uint32_t>{40}, false},
        Case{"empty announced list", kClientID, std::vector<std::uint32_t>{}, false},
        Case{"ID the certificate does not carry", 50, std::vector<std::uint32_t>{50}, false}}) {
    Restart();
    ClientHelloScript script;
    script.sender = c.sender;
    script.announced = c.announced;
    Feed(ScriptedClientHello(clientDevice, script));
    EXPECT_EQ(Last(), c.accepted ? IHandshakeHandler::Continue : IHandshakeHandler::Failed) << c.name;
    if (!c.accepted)
      EXPECT_EQ(Errors(log), (std::vector<std::wstring>{L"HandshakeServer::ReceivedClientHello: " + kFreshRecord +
                                                        L" invalid sender (" + std::to_wstring(c.sender) + L")"}))
          << c.name;
  }
}

TEST_F(HandshakeServerTest, ClientHandshakeBeforeTheServerHelloWentOutFails) {
  // The server needs its own certificate and the time before it can answer. One pass holds back
  // the first and the other the second, and in both the server is still in state 2 when the
  // ClientHandshake arrives.
  for (bool holdCertificate : {true, false}) {
    Restart();
    serverDevice.network->HoldCertificateAnswers(holdCertificate);
    serverDevice.network->HoldTimeAnswers(!holdCertificate);
    Feed(ScriptedClientHello(clientDevice, {}));
    EXPECT_TRUE(results->Outcomes().empty());
    Feed(oxencrypt::handshakewire::NewMessage(oxencrypt::HandshakeMessageType::ClientHandshake));
    EXPECT_EQ(Last(), IHandshakeHandler::Failed);
    // The remote ID is 0 because the ClientHello, though received, has not been checked yet.
    EXPECT_EQ(Errors(log),
              (std::vector<std::wstring>{L"HandshakeServer::ReceivedClientHandshake: [remote ID: 0, "
                                         L"connection ID: 7, remote connection ID: 0] invalid state (2)"}));
    // The answers that come after the end find the handshake failed.
    log.Clear();
    serverDevice.network->HoldCertificateAnswers(false);
    serverDevice.network->HoldTimeAnswers(false);
    // The held answers now arrive for a handshake that has already ended. RunAll runs the work
    // they queue, which has to stop at the failed state 1 and must not send a ServerHello.
    serverDevice.network->ReleaseCertificateAnswers();
    serverDevice.network->ReleaseTimeAnswers();
    serverDevice.strand->RunAll();
    EXPECT_EQ(Last(), IHandshakeHandler::Failed);
    EXPECT_EQ(handshaketest::LastError(log),
              L"HandshakeServer::ReceivedClientHello: [remote ID: 0, connection ID: 7, remote connection ID: 0] "
              L"invalid state (1)");
    EXPECT_FALSE(server->GetEncryptionSettings()->IsValid());
  }
}

TEST_F(HandshakeServerTest, SecondClientHelloAndOtherTypesFail) {
  // Delivered twice unchanged. The first delivery is answered, which moves the server to state 3
  // and stores the client's connection ID 11, so the second one fails on the state.
  const oxhelper::BCommand hello = ScriptedClientHello(clientDevice, {});
  Feed(hello);
  ASSERT_EQ(Last(), IHandshakeHandler::Continue);
  Feed(hello);
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(Errors(log), (std::vector<std::wstring>{L"HandshakeServer::ReceivedClientHello: [remote ID: 1001, "
                                                    L"connection ID: 7, remote connection ID: 11] invalid state (3)"}));
  log.Clear();
  // Types 1, 4, 6 and 8 are left out. The others go to a new server that has not seen a
  // ClientHello.
  for (std::uint8_t type : {0, 2, 3, 5, 7, 9, 10, 11}) {
    Restart();
    Feed(oxencrypt::handshakewire::NewMessage(type));
    EXPECT_EQ(Last(), IHandshakeHandler::Failed) << int(type);
  }
  EXPECT_TRUE(Errors(log).empty());
}

TEST_F(HandshakeServerTest, RefusesHellosItCannotCheckAndCertificatesWithoutKey) {
  struct Case {
    const char* name;
    std::function<void(HandshakeServerTest&)> arrange;
    std::wstring line;
  };
  // All three cases are refused before the client's ID is taken over, so the lines show remote ID
  // 0. CC=15 CT=1 are the class and type of the refused ClientHello; a missing time and a missing
  // CA give the same line.
  for (const Case& c : {
           Case{"own certificate without private key",
                [](HandshakeServerTest& t) {
                  t.serverDevice.network->SetCertificateAnswer(
                      oxencrypt::CertificateData(t.serverDevice.certificate.certificate, nullptr),
                      t.serverDevice.proof);
                },
                L"HandshakeServer::ReceivedClientHello: [remote ID: 0, connection ID: 7, remote connection ID: 0] "
                L"invalid private key"},
           Case{"no time to check the certificate at",
                [](HandshakeServerTest& t) { t.serverDevice.network->SetTime(boost::posix_time::not_a_date_time); },
                L"HandshakeServer::ReceivedClientHello: [remote ID: 0, connection ID: 7, remote connection ID: 0] "
                L"invalid BCommand (CC=15 CT=1)"},
           Case{"no CA to check the certificate with",
                [](HandshakeServerTest& t) { t.serverDevice.plattform->SetCACertificate({}); },
                L"HandshakeServer::ReceivedClientHello: [remote ID: 0, connection ID: 7, remote connection ID: 0] "
                L"invalid BCommand (CC=15 CT=1)"},
       }) {
    // Puts certificate, time and CA back to good values before the next fault is arranged, because
    // they live on the device and outlast Restart. Without this a case could fail because of the
    // one before it.
    serverDevice.network->SetCertificateAnswer(serverDevice.certificate, serverDevice.proof);
    serverDevice.network->SetTime(HandshakeTestPki::Time());
    serverDevice.plattform->SetCACertificate(TestPki::Get().CA());
    c.arrange(*this);
    Restart();
    Feed(ScriptedClientHello(clientDevice, {}));
    EXPECT_EQ(Last(), IHandshakeHandler::Failed) << c.name;
    EXPECT_EQ(handshaketest::LastError(log), c.line) << c.name;
  }
}

}  // namespace
}  // namespace oxtest::handshake_server_test

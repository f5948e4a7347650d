// The connecting side of the handshake against ServerHellos written here with
// the message builders, so that each check of the client meets exactly the
// answer that should pass or fail it.
#include "encryption/handshake/ClientHandshake.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/ServerHello.h"
#include "encryption/handshake/ServerHelloInner.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"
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

namespace oxtest::handshake_client_test {
namespace {

using handshaketest::Errors;
using oxencrypt::IHandshakeHandler;

// The expected log lines spell out 2002, 11 and 77 as text, so changing one of these constants
// means changing those strings too.
constexpr std::uint32_t kClientID = 1001;
constexpr std::uint32_t kServerID = 2002;
constexpr std::uint32_t kClientConnection = 11;
constexpr std::uint32_t kServerConnection = 77;

// What the scripted server answers.
struct ServerHelloScript {
  // The defaults make an answer the client accepts: version 1, with a hash and a cipher from the
  // lists {2, 1} and {3, 1, 2} that it offers. A test changes one field, so a refusal can be
  // traced to that field.
  std::uint32_t version = 1;
  std::uint32_t hashID = 2;
  std::uint32_t cipherID = 3;
  // Inner parameter 11; an empty list is written as an empty parameter.
  std::optional<std::vector<std::uint32_t>> announced;
  std::optional<std::uint32_t> sender;  // default: the ClientHello's target
  std::optional<std::uint32_t> target;  // default: the client's certificate ID
};

// Builds the answer in two layers: the inner message is signed with the server's private key, then
// encrypted for the public key in the client's certificate and wrapped in the outer message. Key,
// target and connection ID come from the hello, so it has to be the one this client just sent.
oxhelper::BCommand ScriptedServerHello(const HandshakeDevice& server, const oxencrypt::ClientHello& hello,
                                       const ServerHelloScript& script) {
  oxencrypt::RandomSource random;
  oxencrypt::SignatureRSA_SHA2_512 signer(server.certificate.privateKey);
  // Read from the certificate and not from the hello's sender field, so the inner client ID and
  // the default target are both the certificate's ID.
  const std::uint32_t clientID = hello.GetCertificate().GetWendrakeID().first;
  oxencrypt::ServerHelloInner::Builder builder;
  builder.SetClientID(clientID)
      .SetServerID(server.ownID)
      .SetCertificate(server.certificate.certificate, server.proof)
      .SetCipherID(script.cipherID)
      .SetHashID(script.hashID)
      .SetRandom(handshaketest::Filled(16, 0x5A))
      .SetProtocolVersion(script.version);
  if (script.announced) builder.SetProviderIDs(*script.announced);
  oxhelper::BCommand inner = builder.Build(signer, random).value();
  // Parameter 11 is signed whether present or not: an empty one keeps the signature.
  if (script.announced && script.announced->empty()) inner.AddEmptyParam(oxencrypt::ServerHelloInner::kProviderIDs);
  const oxencrypt::CommandAsymEncryptor::Factory encryptors(hello.GetCertificate().GetPublicKey().first,
                                                            oxencrypt::GetSupportedCiphers());
  // The script's sender and target change the outer fields alone. The inner message keeps the real
  // server and client IDs and a valid signature, so what fails is the client's check of the outer
  // field.
  return oxencrypt::ServerHello::Builder()
      .SetSenderID(script.sender.value_or(hello.GetTargetID()))
      .SetTargetID(script.target.value_or(clientID))
      .SetInner(inner)
      .SetClientConnectionID(hello.GetConnectionID())
      .SetServerConnectionID(kServerConnection)
      .Build(encryptors, random)
      .value();
}

// Drives one client by hand: calls queue work on the device's strand, RunAll runs it, and the
// recorder collects what the handler was told. Connect comes first, then Feed with an answer made
// from the hello that Connect returned.
class HandshakeClientTest : public ::testing::Test {
 public:
  // The client's hello, after Connect and the certificate answer.
  oxencrypt::ClientHello Connect() {
    client->Connect(results->Handler(), clientDevice.context);
    clientDevice.strand->RunAll();
    const auto outcomes = results->Outcomes();
    // Exactly one outcome needs a fresh recorder, so a test that connects again has to call
    // Restart first. These are EXPECT checks because gtest's ASSERT macros do not work in a
    // function that returns a value.
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.back().result, IHandshakeHandler::Continue);
    oxhelper::BCommand command;
    EXPECT_TRUE(outcomes.back().bytes && command.DeserializeComplete(*outcomes.back().bytes));
    return oxencrypt::ClientHello(command);
  }

  void Feed(const oxhelper::BCommand& command) {
    client->HandleCommand(command, results->Handler(), clientDevice.context);
    clientDevice.strand->RunAll();
  }

  std::optional<IHandshakeHandler::Result> Last() const { return results->Last(); }

  // A new client, recorder and capture.
  void Restart() {
    // The devices stay as they are. Held answers, a set time or a replaced certificate on the
    // network carry over to the next client, so a test that changed them has to set them back
    // itself.
    client = clientDevice.MakeClient(kServerID, kClientConnection);
    results = std::make_shared<HandshakeRecorder>();
    log.Clear();
  }

  // Members are built in the order of declaration and the client is made from clientDevice, so the
  // device has to stay above it.
  HandshakeDevice clientDevice = HandshakeDevice::FromTestPki(kClientID, {}, 0);
  HandshakeDevice serverDevice = HandshakeDevice::FromTestPki(kServerID, {}, 1);
  std::shared_ptr<oxencrypt::HandshakeClient> client = clientDevice.MakeClient(kServerID, kClientConnection);
  std::shared_ptr<HandshakeRecorder> results = std::make_shared<HandshakeRecorder>();
  LogCapture log;
};

TEST_F(HandshakeClientTest, HelloAsksForTheRemoteIDWithEverythingTheClientOffers) {
  clientDevice.plattform->SetOwnProviderIDs({kClientID, 30});
  const oxencrypt::ClientHello hello = Connect();
  EXPECT_EQ(hello.GetTargetID(), kServerID);
  EXPECT_EQ(hello.GetSenderID(), kClientID);
  EXPECT_EQ(hello.GetConnectionID(), kClientConnection);
  EXPECT_EQ(hello.GetProtocolVersion(), 1u);
  // Vectors compare in order, so this fixes the order of the offered IDs as well as the IDs
  // themselves.
  EXPECT_EQ(hello.GetSupportedCiphers(), (std::vector<std::uint32_t>{3, 1, 2}));
  EXPECT_EQ(hello.GetSupportedHashes(), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(hello.GetProviderIDs(), (std::vector<std::uint32_t>{kClientID, 30}));
  EXPECT_EQ(hello.GetRandom().GetSize(), 16);
  EXPECT_EQ(hello.GetCertificateValidity(), clientDevice.proof);
  // Reading the hello back with the test CA and the PKI's time checks its certificate and
  // signature, not just its fields.
  oxencrypt::CommandCertificateVerifier certificates(TestPki::Get().CA());
  oxencrypt::CommandSignatureVerifier::Factory signatures;
  EXPECT_TRUE(
      oxencrypt::ClientHello::FromBCommand(hello.GetCommand(), certificates, signatures, HandshakeTestPki::Time()));
  EXPECT_EQ(clientDevice.network->CertificateRequests(), 1);
  EXPECT_TRUE(Errors(log).empty());
}

TEST_F(HandshakeClientTest, VersionsAboveOneAreRefusedAfterTheTranscriptsStarted) {
  struct Case {
    std::uint32_t version;
    IHandshakeHandler::Result result;
  };
  // 2 is the first value over the limit. The version is part of the signed inner message, so the
  // refusal comes from the version check and not from a broken signature.
  for (const Case& c : {Case{0, IHandshakeHandler::Continue}, Case{1, IHandshakeHandler::Continue},
                        Case{2, IHandshakeHandler::Failed}, Case{7, IHandshakeHandler::Failed}}) {
    Restart();
    ServerHelloScript script;
    script.version = c.version;
    Feed(ScriptedServerHello(serverDevice, Connect(), script));
    EXPECT_EQ(Last(), c.result) << c.version;
    if (c.result == IHandshakeHandler::Failed) {
      // The remote connection ID is still 0 here although the answer carried 77: the refusal comes
      // before the client has stored it.
      EXPECT_EQ(Errors(log), (std::vector<std::wstring>{
                                 L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, connection ID: 11, remote "
                                 L"connection ID: 0] invalid version (" +
                                 std::to_wstring(c.version) + L")"}));
    } else {
      EXPECT_TRUE(Errors(log).empty()) << c.version;
    }
    // An accepted ServerHello does not finish the handshake, so the settings are not valid in the
    // passing cases either.
    EXPECT_FALSE(client->GetEncryptionSettings()->IsValid());
  }
}

TEST_F(HandshakeClientTest, ClientHandshakeGoesToTheServersConnection) {
  Feed(ScriptedServerHello(serverDevice, Connect(), {}));
  const auto outcomes = results->Outcomes();
  // Outcome 0 is the ClientHello and outcome 1 the ClientHandshake; the fatal check keeps the
  // index below in range.
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_EQ(outcomes[1].result, IHandshakeHandler::Continue);
  oxhelper::BCommand command;
  ASSERT_TRUE(command.DeserializeComplete(*outcomes[1].bytes));
  EXPECT_EQ(command.GetCommandType(), oxencrypt::HandshakeMessageType::ClientHandshake);
  EXPECT_EQ(oxencrypt::ClientHandshake(command).GetServerConnectionID(), kServerConnection);
  EXPECT_EQ(outcomes[1].peerID, kServerID);
  EXPECT_EQ(clientDevice.network->TimeRequests(), 1);
}

// A sender has two limits to pass: the certificate must carry the ID and, if a list was announced,
// the list must hold it too. With {9} the sender 2002 passes the first and fails the second; 3003
// already fails the first.
TEST_F(HandshakeClientTest, SenderMustBeAllowedAndTheIDAskedFor) {
  struct Case {
    const char* name;
    ServerHelloScript script;
    std::uint32_t reported;
  };
  ServerHelloScript notAnnounced;
  notAnnounced.announced = std::vector<std::uint32_t>{9};
  ServerHelloScript emptyAnnouncement;
  // An empty list is not the same as none: it allows nobody, so even the certificate's own ID is
  // refused.
  emptyAnnouncement.announced = std::vector<std::uint32_t>{};
  ServerHelloScript otherSender;
  otherSender.sender = 3003;
  for (const Case& c : {Case{"certificate ID missing from the announced list", notAnnounced, kServerID},
                        Case{"empty announced list", emptyAnnouncement, kServerID},
                        Case{"sender the certificate does not allow", otherSender, 3003}}) {
    Restart();
    Feed(ScriptedServerHello(serverDevice, Connect(), c.script));
    EXPECT_EQ(Last(), IHandshakeHandler::Failed) << c.name;
    EXPECT_EQ(handshaketest::LastError(log),
              L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, connection ID: 11, remote connection ID: 0] "
              L"invalid sender (" +
                  std::to_wstring(c.reported) + L")")
        << c.name;
  }
}

TEST_F(HandshakeClientTest, DestinationIsTheRecordsOwnIDOrThePlatforms) {
  struct Case {
    std::uint32_t recordOwnID;
    std::uint32_t target;
    bool accepted;
  };
  // With 555 in the record, target 1001 passes through the platform's ID and 555 through the
  // record's, while 999 is neither and fails.
  for (const Case& c :
       {Case{kClientID, kClientID, true}, Case{555, kClientID, true}, Case{555, 555, true}, Case{555, 999, false}}) {
    // MakeClient takes no own ID for the record, so the client is built directly. Restart would
    // replace it, which is why its other two steps are repeated here.
    client = std::make_shared<oxencrypt::HandshakeClient>(
        oxencrypt::HandshakeIdentifiers{c.recordOwnID, kServerID, kClientConnection}, clientDevice.strand,
        clientDevice.plattform, oxencrypt::GetSupportedHashes(), oxencrypt::GetSupportedCiphers(),
        oxencrypt::CreateRandomSource());
    results = std::make_shared<HandshakeRecorder>();
    log.Clear();
    ServerHelloScript script;
    script.target = c.target;
    Feed(ScriptedServerHello(serverDevice, Connect(), script));
    EXPECT_EQ(Last(), c.accepted ? IHandshakeHandler::Continue : IHandshakeHandler::Failed) << c.target;
    if (!c.accepted)
      EXPECT_EQ(handshaketest::LastError(log),
                L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, connection ID: 11, remote connection ID: "
                L"0] invalid destination (999)");
  }
}

TEST_F(HandshakeClientTest, HashChoiceMustBeOneTheClientSupports) {
  ServerHelloScript script;
  // Hash 3 is not in the offered {2, 1}. It is signed with the rest of the inner message, so the
  // answer fails on the choice alone.
  script.hashID = 3;
  Feed(ScriptedServerHello(serverDevice, Connect(), script));
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(Errors(log), (std::vector<std::wstring>{L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, "
                                                    L"connection ID: 11, remote connection ID: 0] invalid hash choice "
                                                    L"(3)"}));
}

TEST_F(HandshakeClientTest, StepsInAnotherStateFailTheHandshakeForGood) {
  // The same message is delivered twice. The first delivery moves the client to state 5 and stores
  // connection ID 77, so the second one is out of turn although its content is unchanged.
  const oxhelper::BCommand serverHello = ScriptedServerHello(serverDevice, Connect(), {});
  Feed(serverHello);
  ASSERT_EQ(Last(), IHandshakeHandler::Continue);
  Feed(serverHello);
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(Errors(log),
            (std::vector<std::wstring>{L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, "
                                       L"connection ID: 11, remote connection ID: 77] invalid state (5)"}));
  // Failed is final.
  log.Clear();
  // State 1 is the failed state, and Connect is refused in it, so another attempt needs a new
  // client object.
  client->Connect(results->Handler(), clientDevice.context);
  clientDevice.strand->RunAll();
  EXPECT_EQ(Errors(log), (std::vector<std::wstring>{L"HandshakeClient::Connect: [remote ID: 2002, connection ID: 11, "
                                                    L"remote connection ID: 77] invalid state (1)"}));
  EXPECT_FALSE(client->GetEncryptionSettings()->IsValid());
}

TEST_F(HandshakeClientTest, MessagesBeforeTheirTurnFail) {
  // A ServerHello before the ClientHello went out (the certificate held back).
  clientDevice.network->HoldCertificateAnswers(true);
  client->Connect(results->Handler(), clientDevice.context);
  clientDevice.strand->RunAll();
  EXPECT_TRUE(results->Outcomes().empty());
  // The message has no parameters, yet it fails on state 2 and not as an invalid payload: the
  // state is checked before the content.
  Feed(oxencrypt::handshakewire::NewMessage(oxencrypt::HandshakeMessageType::ServerHello));
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(handshaketest::LastError(log),
            L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, connection ID: 11, remote connection ID: 0] "
            L"invalid state (2)");

  // A ServerHandshake while the client waits for the time.
  Restart();
  // Restart leaves the network's settings alone, so the hold on the certificate has to be lifted
  // here before the next Connect.
  clientDevice.network->HoldCertificateAnswers(false);
  clientDevice.network->HoldTimeAnswers(true);
  Feed(ScriptedServerHello(serverDevice, Connect(), {}));
  // The one outcome is the ClientHello. The ServerHello gives none until the time arrives, and the
  // client waits for it in state 4.
  EXPECT_EQ(results->Outcomes().size(), 1u);
  Feed(oxencrypt::handshakewire::NewMessage(oxencrypt::HandshakeMessageType::ServerHandshake));
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(handshaketest::LastError(log),
            L"HandshakeClient::ReceivedServerHandshake: [remote ID: 2002, connection ID: 11, remote connection ID: 0] "
            L"invalid state (4)");
}

TEST_F(HandshakeClientTest, OtherCommandTypesFailWithoutALine) {
  // Types 2, 5, 7 and 9 are left out. The hello has gone out before the message arrives, so it is
  // the type that fails the handshake.
  for (std::uint8_t type : {0, 1, 3, 4, 6, 8, 10, 11}) {
    Restart();
    Connect();
    Feed(oxencrypt::handshakewire::NewMessage(type));
    EXPECT_EQ(Last(), IHandshakeHandler::Failed) << int(type);
  }
  EXPECT_TRUE(Errors(log).empty());
}

TEST_F(HandshakeClientTest, RefusesWhatItCannotWorkWith) {
  struct Case {
    const char* name;
    std::function<void(HandshakeClientTest&)> arrange;
    std::wstring line;
  };
  const std::wstring record = L"[remote ID: 2002, connection ID: 11, remote connection ID: 0]";
  for (const Case& c : {
           Case{"certificate without private key",
                [](HandshakeClientTest& t) {
                  t.clientDevice.network->SetCertificateAnswer(
                      oxencrypt::CertificateData(t.clientDevice.certificate.certificate, nullptr),
                      t.clientDevice.proof);
                },
                L"HandshakeClient::Connect: " + record + L" invalid private key"},
           Case{"invalid certificate",
                [](HandshakeClientTest& t) {
                  // The key is present and passes the check that the case above fails; the empty
                  // certificate is noticed when the hello is built.
                  t.clientDevice.network->SetCertificateAnswer(
                      oxencrypt::CertificateData({}, t.clientDevice.certificate.privateKey), t.clientDevice.proof);
                },
                L"HandshakeClient::Connect: " + record + L" response creation failed"},
           Case{"no secure network in the Context",
                [](HandshakeClientTest& t) { t.clientDevice.context = oxencrypt::Context(); },
                L"HandshakeClient::Connect: " + record + L" no secure network"},
       }) {
    HandshakeClientTest& self = *this;
    // Puts the good certificate and context back first, because the previous case changed them on
    // the same device and its fault would reach this one.
    clientDevice.network->SetCertificateAnswer(clientDevice.certificate, clientDevice.proof);
    clientDevice.context = oxencrypt::MakeSecureNetworkContext(clientDevice.network);
    c.arrange(self);
    Restart();
    client->Connect(results->Handler(), clientDevice.context);
    clientDevice.strand->RunAll();
    EXPECT_EQ(Last(), IHandshakeHandler::Failed) << c.name;
    EXPECT_EQ(handshaketest::LastError(log), c.line) << c.name;
  }
}

TEST_F(HandshakeClientTest, ServerHelloUncheckableWithoutTheTimeIsAnInvalidPayload) {
  // The hello needs no time, so Connect still works. The server's certificate cannot be checked at
  // not_a_date_time, and the client reports this as a payload it does not accept.
  clientDevice.network->SetTime(boost::posix_time::not_a_date_time);
  Feed(ScriptedServerHello(serverDevice, Connect(), {}));
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(handshaketest::LastError(log),
            L"HandshakeClient::ReceivedServerHello: [remote ID: 2002, connection ID: 11, remote connection ID: 0] "
            L"invalid payload");
}

TEST_F(HandshakeClientTest, ObjectNotOwnedBySharedPointerRefusesAtOnce) {
  // No shared_ptr owns an object on the stack, so it could not keep itself alive for work queued
  // on the strand.
  oxencrypt::HandshakeClient unowned(oxencrypt::HandshakeIdentifiers{kClientID, kServerID, kClientConnection},
                                     clientDevice.strand, clientDevice.plattform, oxencrypt::GetSupportedHashes(),
                                     oxencrypt::GetSupportedCiphers(), oxencrypt::CreateRandomSource());
  unowned.Connect(results->Handler(), clientDevice.context);
  // Checked without RunAll: the refusal comes from inside Connect, and nothing is left on the
  // strand that could use the object later.
  EXPECT_EQ(Last(), IHandshakeHandler::Failed);
  EXPECT_EQ(clientDevice.strand->Pending(), 0u);
  EXPECT_EQ(handshaketest::LastError(log),
            L"HandshakeClient::Connect: [remote ID: 2002, connection ID: 11] not owned by a shared pointer");
}

}  // namespace
}  // namespace oxtest::handshake_client_test

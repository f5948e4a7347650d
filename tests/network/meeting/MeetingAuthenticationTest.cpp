#include "network/meeting/MeetingAuthentication.h"

#include <gtest/gtest.h>

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "network/meeting/CSignedAndCryptedSessionKey.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/participants/QuorrelPersistentParticipantManager.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionByteBudget.h"
#include "platform/LittleEndian.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/MeetingIssuer.h"
#include "tests/peers/partner/MeetingJoiner.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace oxtest::meeting_authentication_test {
namespace {

using oxnetwork::MeetingAuthentication;
using oxnetwork::MeetingAuthenticationServices;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kIssuer = 100000001;
constexpr std::uint32_t kParticipant = 100000002;
constexpr std::uint64_t kRemote = 0x1122334455667788ull;
constexpr std::uint32_t kMachineKeys = 0x10000;

std::shared_ptr<const oxencrypt::CryptoKey> AuthenticationTestKey(std::size_t index, bool publicOnly) {
  oxencrypt::RandomSource random;
  auto key = std::make_shared<oxencrypt::CryptoKeyRSA>(keys::TestMachinePrivateKey(index), random);
  if (!publicOnly) return key;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(key->ExportPublicKey(), random);
}

// The machine key's numbers as the participant's own code holds them.
template <typename CryptoPPKey, typename Numbers>
CryptoPPKey AuthenticationTestCryptoPP(const Numbers& numbers) {
  CryptoPP::ByteQueue queue;
  numbers.DEREncode(queue);
  CryptoPPKey key;
  key.BERDecode(queue);
  return key;
}

Bytes AuthenticationTestBytes(const oxhelper::ByteArrayTuple& tuple) {
  return tuple.second ? Bytes(tuple.second.get(), tuple.second.get() + tuple.first) : Bytes();
}

// This process's own public key of the kind `selector` (0 the legacy
// encryption key, 1 its signature key) as the device hands it out.
Bytes AuthenticationTestOwnPublicBlob(int selector) {
  Bytes blob(512);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  EXPECT_TRUE(oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length));
  blob.resize(length);
  return blob;
}

class MeetingAuthenticationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxhelper::CEncryption::GeneratePrivateKeys(); }

  MeetingAuthenticationTest() {
    auto services = std::make_shared<MeetingAuthenticationServices>();
    services->getPublicKey = [this](std::uint32_t device, MeetingAuthenticationServices::PublicKeyAnswer answer) {
      publicKeyRequests.push_back(device);
      answer(publicKeyAnswer);
    };
    services->secureNetworkKeys = [this](std::uint32_t device, MeetingAuthenticationServices::KeysAnswer answer) {
      machineKeyRequests.push_back(device);
      answer(AuthenticationTestKey(0, false), AuthenticationTestKey(1, true));
    };
    services->takePendingText = [](std::uint32_t device, std::uint32_t number) {
      return device == kParticipant && number == 7 ? std::wstring(L"held text") : std::wstring();
    };
    oxnetwork::SetMeetingAuthenticationServices(services);
    // The participant's legacy key: this process's own (it decrypts the key too).
    publicKeyAnswer.status = 1;
    publicKeyAnswer.key = AuthenticationTestOwnPublicBlob(0);

    issuer = world.Session();
    issuer->ownDeviceId = kIssuer;
    issuer->defaultProcessTypes = 2;
    issuer->meetingIdentifier = oxhelper::MeetingIdentifier(123456789);
    issuer->meeting.password = L"pw";
    oxhelper::tSessionMode mode;
    mode.routeValue = 7;
    mode.modeByte = 5;
    issuer->sessionMode = mode.ToBytes();
    issuer->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    issuer->sessionEncryption->GenerateSessionKeys();
    // Made after the services are set: the member takes them when made.
    issuer->meetingAuthentication = std::make_unique<MeetingAuthentication>(*issuer);
  }
  ~MeetingAuthenticationTest() override {
    issuer->meetingAuthentication->Shutdown();
    oxnetwork::SetMeetingAuthenticationServices(nullptr);
  }

  MeetingAuthentication& Authentication() { return static_cast<MeetingAuthentication&>(*issuer->meetingAuthentication); }
  sessiontest::RecordingClassHandler& Sent() {
    return static_cast<sessiontest::RecordingClassHandler&>(*issuer->meetingAuthenticationSender);
  }
  // The participant's request as its own code writes it.
  static oxhelper::BCommand Request(std::int32_t state, std::uint64_t remote, std::uint32_t capabilities) {
    const Bytes body = peers::MeetingJoiner::RequestBody(state, remote, kParticipant, capabilities);
    oxhelper::BCommand request;
    request.Deserialize(body.data(), body.size());
    return request;
  }
  void Receive(oxhelper::BCommand request) { Authentication().Received_RequestAuthentication(request); }
  // The GUI's answer to the join question of the temporary session.
  void Answer(std::uint64_t remote, std::int32_t result, const std::optional<Bytes>& wrapping = std::nullopt,
              std::uint32_t filledIn = 0) {
    const auto temporary = Authentication().GetTemporarySession(remote);
    ASSERT_TRUE(temporary);
    oxhelper::BCommand answer(2);
    answer.SetCommandClass(8);
    answer.AddParamInt(100, result);
    if (wrapping) answer.AddParam(106, oxhelper::CByteArrayWrapper(wrapping->data(), wrapping->size()));
    if (filledIn != 0) answer.AddParamUInt(113, filledIn);
    world.SendFromGui(*world.gui, answer, *temporary);
  }
  // The key the result carries, checked by the participant's own code.
  Bytes CarriedKeyV3(const oxhelper::BCommand& result) {
    const Bytes key = AuthenticationTestBytes(result.GetParam(103));
    const auto ownHeld = AuthenticationTestKey(1, false);
    const auto issuerHeld = AuthenticationTestKey(0, true);
    const auto& own = static_cast<const oxencrypt::CryptoKeyRSA&>(*ownHeld);
    const auto& issuerKey = static_cast<const oxencrypt::CryptoKeyRSA&>(*issuerHeld);
    const auto carried = peers::MeetingJoiner::OpenThirdForm(
        key, AuthenticationTestCryptoPP<CryptoPP::RSA::PrivateKey>(*own.GetPrivateKey()),
        AuthenticationTestCryptoPP<CryptoPP::RSA::PublicKey>(*issuerKey.GetPublicKey()), kIssuer, kParticipant);
    return carried.value_or(Bytes());
  }
  Bytes SessionKey(bool decrypting) {
    Bytes bytes(48);
    std::uint32_t length = 48;
    if (decrypting) {
      issuer->sessionEncryption->WriteDecryptionSessionKey(bytes.data(), length);
    } else {
      issuer->sessionEncryption->WriteEncryptionSessionKey(bytes.data(), length);
    }
    return bytes;
  }

  sessiontest::ControlWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> issuer;
  oxnetwork::GetPublicKeyResponse publicKeyAnswer;
  std::vector<std::uint32_t> publicKeyRequests;
  std::vector<std::uint32_t> machineKeyRequests;
};

// A join request opens a temporary session and asks the GUI; the GUI's
// admission leaves with the key of the participant's capabilities: the
// machine keys (516 bytes), the master's legacy key (260), or the answer's
// wrapping key (188, without 106). The result names this device as issuer;
// the temporary session ends with it.
TEST_F(MeetingAuthenticationTest, AnAdmittedJoinGetsTheSessionKeyOfItsCapabilities) {
  Bytes wrapping(48, 0x5A);
  const struct {
    const char* name;
    std::uint32_t capabilities;
    std::optional<Bytes> wrapping;
    std::size_t keyLength;
    std::size_t publicKeyRequests;
    std::size_t machineKeyRequests;
  } cases[] = {
      {"machine keys", kMachineKeys, std::nullopt, 516, 0, 1},
      {"legacy key", 0, std::nullopt, 260, 1, 0},
      {"wrapping key", kMachineKeys, wrapping, 188, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sent().ClearHandled();
    world.gui->ClearReceived();
    publicKeyRequests.clear();
    machineKeyRequests.clear();
    Receive(Request(2, kRemote, c.capabilities));
    const auto temporary = Authentication().GetTemporarySession(kRemote);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(temporary->partnerClientId[0], kParticipant);
    EXPECT_EQ(temporary->remoteSessionId, kRemote);
    world.Pump();
    const auto question = world.gui->Last(2, 1);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->GetParamUInt(252).second, temporary->sessionId);
    EXPECT_EQ(question->GetParamUInt(1).second, kParticipant);
    EXPECT_EQ(question->GetParamInt(9).second, 123456789);
    EXPECT_EQ(question->GetParamString(10).second, L"pw");
    EXPECT_EQ(question->GetParamUInt(11).second, 5u);
    EXPECT_TRUE(question->GetParamBool(14).second);
    EXPECT_EQ(question->GetParamUInt(24).second, 7u);
    EXPECT_EQ(question->GetParamString(15).second, L"held text");
    EXPECT_TRUE(Sent().Handled().empty());

    Answer(kRemote, 3, c.wrapping);
    const auto results = Sent().Handled();
    ASSERT_EQ(results.size(), 1u);
    const oxhelper::BCommand& result = results[0];
    const oxhelper::ByteArrayTuple wire = result.Serialize();
    const auto read = peers::MeetingJoiner::ReadResult(AuthenticationTestBytes(wire));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->result, 3);
    EXPECT_EQ(read->remoteSessionId, kRemote);
    EXPECT_EQ(read->issuer, kIssuer);
    ASSERT_TRUE(read->key);
    EXPECT_EQ(read->key->size(), c.keyLength);
    EXPECT_EQ(result.GetCommandType(), 2);
    EXPECT_EQ(result.GetParamInt(100).second, 3);
    EXPECT_EQ(result.GetParamUInt64(101).second, kRemote);
    EXPECT_EQ(result.GetParamUInt(102).second, kIssuer);
    EXPECT_EQ(result.GetParam(103).first, c.keyLength);
    EXPECT_FALSE(result.HasParam(106));
    EXPECT_FALSE(result.HasParam(107));
    EXPECT_EQ(publicKeyRequests.size(), c.publicKeyRequests);
    EXPECT_EQ(machineKeyRequests.size(), c.machineKeyRequests);
    EXPECT_FALSE(Authentication().GetTemporarySession(kRemote));
    // Before the session is authenticated its decrypting key travels.
    if (c.keyLength == 516) EXPECT_EQ(CarriedKeyV3(result), SessionKey(true));
  }
}

// A key that cannot be made sends result 6 without a key.
TEST_F(MeetingAuthenticationTest, AKeyThatCannotBeMadeIsResultSix) {
  LogCapture log;
  publicKeyAnswer.status = 2;
  Receive(Request(2, kRemote, 0));
  Answer(kRemote, 3);
  const auto results = Sent().Handled();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].GetParamInt(100).second, 6);
  EXPECT_FALSE(results[0].HasParam(103));
  EXPECT_TRUE(log.Contains(L"::SendSignedAndCryptedSessionKeyV1(): GetPublicKeyResponse=2", 300));
  // An answer the GUI filled in itself passes untouched.
  Sent().ClearHandled();
  Receive(Request(2, kRemote, 0));
  Answer(kRemote, 3, std::nullopt, 1);
  ASSERT_EQ(Sent().HandledCount(), 1u);
  EXPECT_FALSE(Sent().Handled()[0].HasParam(103));
  EXPECT_EQ(Sent().Handled()[0].GetParamUInt(113).second, 1u);
}

// The session of a meeting this device hosts has no key from an issuer: it
// makes its own at the first request, so that an admission carries a key
// (first or third form) instead of result 6. A session that does not host
// makes none; the keys once made stay for later participants.
TEST_F(MeetingAuthenticationTest, AHostedMeetingMakesItsKeyForTheFirstAdmission) {
  const struct {
    const char* name;
    std::int32_t hostMark;
    std::uint32_t capabilities;
    std::int32_t result;
    std::size_t keyLength;
  } cases[] = {
      {"hosted, legacy key", 1, 0, 3, 260},
      {"hosted, machine keys", 1, kMachineKeys, 3, 516},
      {"joined, legacy key", 0, 0, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sent().ClearHandled();
    issuer->sessionEncryption.reset();
    issuer->meeting.hostMark = c.hostMark;
    LogCapture log;
    Receive(Request(2, kRemote, c.capabilities));
    Answer(kRemote, 3);
    const auto results = Sent().Handled();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].GetParamInt(100).second, c.result);
    EXPECT_EQ(results[0].GetParam(103).first, c.keyLength);
    ASSERT_EQ(issuer->sessionEncryption != nullptr, c.hostMark != 0);
    EXPECT_EQ(log.Contains(L"MeetingAuthentication[" + std::to_wstring(issuer->remoteSessionId) +
                               L"]: session keys made for the hosted meeting",
                           100),
              c.hostMark != 0);
    if (c.keyLength == 516) {
      // The host sends on its own stream of the carried key and reads the participant's.
      const Bytes carried = CarriedKeyV3(results[0]);
      EXPECT_EQ(peers::MeetingIssuer::SenderMaterial(carried, kIssuer), SessionKey(false));
      EXPECT_EQ(peers::MeetingIssuer::SenderMaterial(carried, kParticipant), SessionKey(true));
    }
    if (c.hostMark == 0) continue;
    // The next participant gets the same meeting's key.
    const Bytes made = SessionKey(false);
    Sent().ClearHandled();
    Receive(Request(2, kRemote + 1, c.capabilities));
    Answer(kRemote + 1, 3);
    ASSERT_EQ(Sent().HandledCount(), 1u);
    EXPECT_EQ(Sent().Handled()[0].GetParamInt(100).second, 3);
    EXPECT_EQ(SessionKey(false), made);
  }
}

// The meeting this device hosts: what a participant sends on its own stream
// of the key it was handed the host reads, and what the host sends on its
// own the participant reads; equal plain texts leave the two as different
// cipher texts (on one key stream their XOR would be that of the plain
// texts, to whoever relays both). Opened with the participant's own code.
TEST_F(MeetingAuthenticationTest, AHostedMeetingsParticipantReadsTheHostAndIsRead) {
  for (const std::uint32_t capabilities : {0u, kMachineKeys}) {
    SCOPED_TRACE(capabilities != 0 ? "third form" : "first form");
    Sent().ClearHandled();
    issuer->sessionEncryption.reset();
    issuer->meeting.hostMark = 1;
    Receive(Request(2, kRemote, capabilities));
    Answer(kRemote, 3);
    const auto results = Sent().Handled();
    ASSERT_EQ(results.size(), 1u);
    Bytes carried;
    if (capabilities != 0) {
      carried = CarriedKeyV3(results[0]);
    } else {
      // This process is the participant too: its legacy exchange key opens,
      // its legacy signature key verifies.
      Bytes der(4096);
      std::uint32_t derLength = static_cast<std::uint32_t>(der.size());
      ASSERT_TRUE(oxhelper::CEncryption::ExportPrivateKey(0, der.data(), derLength));
      CryptoPP::ByteQueue queue;
      queue.Put(der.data(), derLength);
      queue.MessageEnd();
      CryptoPP::RSA::PrivateKey own;
      own.BERDecode(queue);
      const auto signatureKey = peers::mastercrypto::ReadPublicKeyBlob(AuthenticationTestOwnPublicBlob(1));
      ASSERT_TRUE(signatureKey);
      carried = peers::MeetingJoiner::OpenFirstForm(AuthenticationTestBytes(results[0].GetParam(103)), own,
                                                    *signatureKey, kIssuer, kParticipant)
                    .value_or(Bytes());
    }
    ASSERT_EQ(carried.size(), 48u);
    const auto streamOf = [&carried](std::uint32_t sender) {
      const Bytes own = peers::MeetingIssuer::SenderMaterial(carried, sender);
      peers::partnercrypto::Material keyAndIv{};
      std::copy(own.begin(), own.end(), keyAndIv.begin());
      return peers::partnercrypto::OfbStream(keyAndIv);
    };
    const std::string text = "the same plain text";
    const Bytes plain(text.begin(), text.end());
    peers::partnercrypto::OfbStream participantSends = streamOf(kParticipant);
    const Bytes fromParticipant = participantSends.Apply(plain);
    Bytes bytes = fromParticipant;
    ASSERT_TRUE(issuer->sessionEncryption->Decrypt(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0));
    EXPECT_EQ(bytes, plain);
    Bytes fromHost = plain;
    ASSERT_TRUE(issuer->sessionEncryption->Encrypt(fromHost.data(), static_cast<std::uint32_t>(fromHost.size()), 0));
    EXPECT_NE(fromHost, fromParticipant);
    peers::partnercrypto::OfbStream participantReads = streamOf(kIssuer);
    EXPECT_EQ(participantReads.Apply(fromHost), plain);
  }
}

// A request to deliver the key is answered at once, with 107 while the
// pseudo router does not run; after authentication the encrypting key travels.
TEST_F(MeetingAuthenticationTest, AKeyDeliveryIsAnsweredAtOnce) {
  auto& pseudoRouter = static_cast<sessiontest::RecordingPseudoRouter&>(*issuer->pseudoRoutableCmdHandler);
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "pseudo router running" : "no pseudo router");
    Sent().ClearHandled();
    pseudoRouter.active = active;
    issuer->meetingAuthenticated = true;
    Receive(Request(3, kRemote, kMachineKeys));
    EXPECT_EQ(Authentication().GetTemporarySessionCount(), 0u);
    const auto results = Sent().Handled();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].GetParamInt(100).second, 3);
    EXPECT_EQ(results[0].GetParamUInt64(101).second, kRemote);
    EXPECT_EQ(results[0].HasParam(107), !active);
    EXPECT_EQ(CarriedKeyV3(results[0]), SessionKey(false));
  }
}

// The first admission asks the carriers to switch to the partner's UDP
// carrier, once per issuer session, when the pseudo router runs and UDP is
// allowed.
TEST_F(MeetingAuthenticationTest, TheFirstAdmissionAsksOnceForTheUdpCarrier) {
  const struct {
    const char* name;
    bool pseudoRouter;
    bool useUdp;
    std::size_t switches;
  } cases[] = {
      {"pseudo router and UDP", true, true, 1},
      {"no pseudo router", false, true, 0},
      {"UDP off", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    issuer->meetingAuthentication = std::make_unique<MeetingAuthentication>(*issuer);
    world.Remote(*issuer, {oxhelper::CarrierType::Router, oxhelper::CarrierType::UdpToPartner});
    static_cast<sessiontest::RecordingPseudoRouter&>(*issuer->pseudoRoutableCmdHandler).active = c.pseudoRouter;
    world.settings->SetProperty(oxclientbase::ClientSettingsKeys::useUDP, SettingsValue(c.useUdp), true,
                                oxhelper::ChangedByLogic);
    LogCapture log;
    for (int result = 0; result < 3; ++result) {
      Receive(Request(3, kRemote, kMachineKeys));
      world.Pump();
    }
    std::size_t switches = 0;
    for (const auto& [level, line] : log.Lines()) {
      switches += line.find(L"CarrierContainer.SendCarrierSwitch:") != std::wstring::npos &&
                  line.find(L"carrier=2") != std::wstring::npos;
    }
    EXPECT_EQ(switches, c.switches);
  }
}

TEST_F(MeetingAuthenticationTest, AnUnknownStateIsOnlyLogged) {
  LogCapture log;
  Receive(Request(5, kRemote, 0));
  EXPECT_TRUE(Sent().Handled().empty());
  EXPECT_EQ(Authentication().GetTemporarySessionCount(), 0u);
  EXPECT_TRUE(log.Contains(L"::Received_RequestAuthentication(): unexpected authState = 5", 300));
}

// A refusal leaves through the temporary session's own sender; the
// temporary session then ends: later directed data for it finds no handler.
TEST_F(MeetingAuthenticationTest, ARefusedParticipantsTemporarySessionEndsAfterTheRefusal) {
  Receive(Request(2, kRemote, 0));
  const auto temporary = Authentication().GetTemporarySession(kRemote);
  ASSERT_TRUE(temporary);
  auto& own = static_cast<sessiontest::RecordingClassHandler&>(*temporary->meetingAuthenticationSender);
  Answer(kRemote, 0);
  ASSERT_EQ(own.HandledCount(), 1u);
  EXPECT_EQ(own.Handled()[0].GetParamUInt64(101).second, kRemote);
  EXPECT_EQ(own.Handled()[0].GetParamInt(100).second, 0);
  EXPECT_TRUE(Sent().Handled().empty());
  EXPECT_EQ(Authentication().GetTemporarySessionCount(), 0u);
  EXPECT_EQ(own.shutdowns, 0);
  LogCapture log;
  Bytes directed(16, 0);
  directed[0] = 16;
  oxplatform::StoreLE<std::uint64_t>(directed.data() + 8, kRemote);
  Authentication().ReceivedDirectedData(oxhelper::CCommand(108, directed.data(), static_cast<std::uint32_t>(directed.size())));
  EXPECT_TRUE(log.Contains(L"::ReceivedCmdDataDirected(): no commandhandler found for remoteSessionID=" +
                               std::to_wstring(kRemote),
                           300));
  EXPECT_EQ(own.shutdowns, 1);
}

// At most eight join requests wait for the GUI; one more is refused at once
// without a temporary session or a question. A repeated remote session
// replaces its entry (and shuts the old one down) without counting twice.
TEST_F(MeetingAuthenticationTest, PendingJoinRequestsAreBounded) {
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> first;
  for (std::uint64_t remote = 1; remote <= 8; ++remote) {
    Receive(Request(2, remote, 0));
    first.push_back(Authentication().GetTemporarySession(remote));
  }
  EXPECT_EQ(Authentication().GetTemporarySessionCount(), 8u);
  Receive(Request(2, 1, 0));
  EXPECT_EQ(Authentication().GetTemporarySessionCount(), 8u);
  EXPECT_NE(Authentication().GetTemporarySession(1), first[0]);
  EXPECT_GE(static_cast<sessiontest::RecordingClassHandler&>(*first[0]->meetingAuthenticationSender).shutdowns, 1);
  world.Pump();
  const std::size_t questions = world.gui->All(2, 1).size();
  EXPECT_EQ(questions, 9u);

  LogCapture log;
  Receive(Request(2, 9, 0));
  EXPECT_EQ(Authentication().GetTemporarySessionCount(), 8u);
  EXPECT_FALSE(Authentication().GetTemporarySession(9));
  const auto results = Sent().Handled();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].GetParamInt(100).second, 0);
  EXPECT_EQ(results[0].GetParamUInt64(101).second, 9u);
  world.Pump();
  EXPECT_EQ(world.gui->All(2, 1).size(), questions);
  EXPECT_TRUE(log.Contains(L": too many pending join requests", 300));
  // A key delivery opens none and is not counted.
  Receive(Request(3, 10, kMachineKeys));
  EXPECT_EQ(Sent().HandledCount(), 2u);
  EXPECT_EQ(Sent().Handled()[1].GetParamInt(100).second, 3);
}

// Directed data reaches the legacy receiver of the session or of a
// temporary session by its header's remote session ID.
TEST_F(MeetingAuthenticationTest, DirectedDataReachesTheSessionItNames) {
  Receive(Request(2, kRemote, 0));
  const auto temporary = Authentication().GetTemporarySession(kRemote);
  ASSERT_TRUE(temporary);
  auto& own = static_cast<sessiontest::RecordingLegacyReceiver&>(*issuer->legacyDataCmdReceiver);
  auto& other = static_cast<sessiontest::RecordingLegacyReceiver&>(*temporary->legacyDataCmdReceiver);
  auto directed = [](std::uint16_t headerLength, std::uint64_t remote, const Bytes& payload, std::size_t size = 16) {
    Bytes bytes(size, 0);
    oxplatform::StoreLE<std::uint16_t>(bytes.data(), headerLength);
    bytes[4] = 1;
    bytes[5] = 3;
    oxplatform::StoreLE<std::uint64_t>(bytes.data() + 8, remote);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return oxhelper::CCommand(108, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };
  LogCapture log;
  Authentication().ReceivedDirectedData(directed(16, 0, {}));
  ASSERT_EQ(own.added.size(), 1u);
  EXPECT_TRUE(own.added[0].bytes.empty());
  EXPECT_TRUE(own.added[0].decrypt);
  EXPECT_EQ(own.added[0].priorityClass, 3u);
  Authentication().ReceivedDirectedData(directed(20, kRemote, {9, 8, 7}, 20));
  ASSERT_EQ(other.added.size(), 1u);
  EXPECT_EQ(other.added[0].bytes, (Bytes{9, 8, 7}));
  Authentication().ReceivedDirectedData(directed(40, 0, {1, 2}));
  EXPECT_TRUE(log.Contains(L"::ReceivedCmdDataDirected(): invalid len 18", 300));
  Authentication().ReceivedDirectedData(directed(16, 7, {1}));
  EXPECT_TRUE(log.Contains(L"::ReceivedCmdDataDirected(): no commandhandler found for remoteSessionID=7", 300));
  const Bytes shortData(15, 0);
  Authentication().ReceivedDirectedData(oxhelper::CCommand(108, shortData.data(), 15));
  EXPECT_EQ(own.added.size(), 1u);
  EXPECT_EQ(other.added.size(), 1u);
}

// Plain directed data reaches a session only while it has no key (a
// participant before its admission): once keyed, only encrypted data is
// taken; the first refusal is logged. A temporary session has no key.
TEST_F(MeetingAuthenticationTest, PlainDirectedDataReachesOnlyASessionWithoutAKey) {
  Receive(Request(2, kRemote, 0));
  const auto temporary = Authentication().GetTemporarySession(kRemote);
  ASSERT_TRUE(temporary);
  auto& own = static_cast<sessiontest::RecordingLegacyReceiver&>(*issuer->legacyDataCmdReceiver);
  auto& other = static_cast<sessiontest::RecordingLegacyReceiver&>(*temporary->legacyDataCmdReceiver);
  auto directed = [](bool encrypted, std::uint64_t remote) {
    Bytes bytes(16, 0);
    oxplatform::StoreLE<std::uint16_t>(bytes.data(), 16);
    bytes[4] = encrypted ? 1 : 0;
    oxplatform::StoreLE<std::uint64_t>(bytes.data() + 8, remote);
    bytes.push_back(7);
    return oxhelper::CCommand(108, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };
  LogCapture log;
  Authentication().ReceivedDirectedData(directed(false, kRemote));
  ASSERT_EQ(other.added.size(), 1u);
  EXPECT_FALSE(other.added[0].decrypt);
  Authentication().ReceivedDirectedData(directed(false, 0));
  Authentication().ReceivedDirectedData(directed(false, 0));
  EXPECT_TRUE(own.added.empty());
  EXPECT_TRUE(log.Contains(L"::ReceivedCmdDataDirected(): plain data for the keyed session 0 refused", 300));
  Authentication().ReceivedDirectedData(directed(true, 0));
  ASSERT_EQ(own.added.size(), 1u);
  EXPECT_TRUE(own.added[0].decrypt);
  issuer->sessionEncryption.reset();
  Authentication().ReceivedDirectedData(directed(false, 0));
  ASSERT_EQ(own.added.size(), 2u);
  EXPECT_FALSE(own.added[1].decrypt);
}

// On the joining side a result other than an admission ends the session
// with reason 17; the GUI learns state 7 when the organizer is in the meeting
// already, else state 0.
TEST_F(MeetingAuthenticationTest, AJoiningSessionThatIsRefusedEnds) {
  const struct {
    const char* name;
    std::optional<std::int32_t> result;
    std::int32_t state;
    bool organizerLine;
  } cases[] = {
      {"organizer already in the meeting", 7, 7, true},
      {"no key", 6, 0, false},
      {"refused", 0, 0, false},
      {"no result", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    issuer->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*issuer);
    // A session takes one result: each case joins anew.
    issuer->meetingAuthentication = std::make_unique<MeetingAuthentication>(*issuer);
    issuer->meetingFlag = true;
    world.gui->ClearReceived();
    oxhelper::BCommand result(MeetingAuthentication::kTypeResult);
    result.SetCommandClass(MeetingAuthentication::kClass);
    if (c.result) result.AddParamInt(100, *c.result);
    LogCapture log;
    Authentication().Received_AuthenticationResult(result);
    world.Pump();
    auto& control = static_cast<sessiontest::RecordingSessionControl&>(*issuer->sessionControl);
    {
      std::lock_guard lock(control.mutex);
      EXPECT_EQ(control.ends, std::vector<std::int32_t>{17});
    }
    const auto state = world.gui->Last(2, 18);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetParamInt(1).second, c.state);
    EXPECT_EQ(log.Contains(L"MeetingAuthentication[" + std::to_wstring(issuer->remoteSessionId) +
                               L"]::Received_AuthenticationResult(): OrganizerAlreadyInMeeting",
                           100),
              c.organizerLine);
  }
}

// ---- the joining side ------------------------------------------------------------------------

// The participant manager a joining session gets, recording its set-up.
class JoiningTestManager : public sessiontest::RecordingParticipantManager {
 public:
  using RecordingParticipantManager::RecordingParticipantManager;
  void Initialize() override { ++initialised; }
  void SetParticipantNamePrefix(const std::wstring& value) override { prefix = value; }
  int initialised = 0;
  std::optional<std::wstring> prefix;
};

// A session that joins a meeting (this device is kParticipant) and receives
// the issuer's result. The issuer's keys are made by the issuer peer's code:
// its legacy signature key signs a first-form key for this process's own
// legacy key; its machine key (test key 0) signs a third-form key for the
// own machine key (test key 1).
class MeetingJoiningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oxhelper::CEncryption::GeneratePrivateKeys(); }

  MeetingJoiningTest() : issuerSignature(peers::partnercrypto::MakeRsaPair(true)) {
    auto services = std::make_shared<MeetingAuthenticationServices>();
    services->getSignatureKey = [this](std::uint32_t device, MeetingAuthenticationServices::SignatureKeyAnswer answer) {
      signatureKeyRequests.push_back(device);
      if (holdKeyAnswer) {
        heldAnswer = [answer, response = signatureKeyAnswer] { answer(response); };
      } else {
        answer(signatureKeyAnswer);
      }
    };
    services->secureNetworkKeys = [this](std::uint32_t device, MeetingAuthenticationServices::KeysAnswer answer) {
      machineKeyRequests.push_back(device);
      if (machineKeysMissing) return answer(nullptr, nullptr);
      answer(AuthenticationTestKey(1, false), AuthenticationTestKey(0, true));
    };
    services->makeParticipantManager = [this](oxnetwork::OXSessionInformation& session,
                                              std::optional<std::int32_t> type) {
      madeFor.push_back(type);
      auto manager = std::make_unique<JoiningTestManager>(session);
      made = manager.get();
      return manager;
    };
    services->startDesktop = [this](oxnetwork::OXSessionInformation&) {
      ++desktopStarts;
      return desktopStarts_;
    };
    oxnetwork::SetMeetingAuthenticationServices(services);
    signatureKeyAnswer.status = 1;
    signatureKeyAnswer.key = peers::partnercrypto::PublicKeyBlob(issuerSignature.privateKey, true);

    joining = world.Session(true);
    // Made to join a meeting, as the meeting creator makes it.
    joining->meetingFlag = true;
    joining->ownDeviceId = kParticipant;
    joining->connectionKind = 9;
    joining->defaultProcessTypes = 2;
    joining->meetingIdentifier = oxhelper::MeetingIdentifier(123456789);
    joining->meetingReference = {-1, -1};
    joining->ownParticipantIdentifier = (std::uint64_t{0x2222} << 32) | 0x1111;
    // The router paired the session with the issuer (its identify).
    joining->partnerClientId = {kIssuer, kIssuer};
    joining->meeting.password = L"pw";
    joining->meeting.participantNamePrefix = L"Guest %1%";
    joining->participantManager.reset();
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
  }
  ~MeetingJoiningTest() override {
    joining->meetingAuthentication->Shutdown();
    oxnetwork::SetMeetingAuthenticationServices(nullptr);
  }

  MeetingAuthentication& Authentication() { return static_cast<MeetingAuthentication&>(*joining->meetingAuthentication); }
  sessiontest::RecordingSessionControl& Control() {
    return static_cast<sessiontest::RecordingSessionControl&>(*joining->sessionControl);
  }
  sessiontest::RecordingPseudoRouter& PseudoRouter() {
    return static_cast<sessiontest::RecordingPseudoRouter&>(*joining->pseudoRoutableCmdHandler);
  }
  std::vector<std::int32_t> Ends() {
    std::lock_guard lock(Control().mutex);
    return Control().ends;
  }
  // The issuer's result as the issuer peer writes it.
  void Receive(peers::MeetingIssuer::Result result) {
    if (result.issuer == 0) result.issuer = kIssuer;
    const Bytes body = peers::MeetingIssuer::ResultBody(result);
    oxhelper::BCommand command;
    command.Deserialize(body.data(), body.size());
    Authentication().Received_AuthenticationResult(command);
    world.Pump();
  }
  // The meeting states the GUI was told, in order.
  std::vector<std::int32_t> States() const {
    std::vector<std::int32_t> states;
    for (const auto& command : world.gui->Received()) {
      if (command->GetCommandClass() == 2 && command->GetCommandType() == 18) states.push_back(command->GetParamInt(1).second);
    }
    return states;
  }
  Bytes FirstFormKey(const Bytes& material, std::uint32_t recipient = kParticipant) {
    const auto own = peers::mastercrypto::ReadPublicKeyBlob(AuthenticationTestOwnPublicBlob(0));
    EXPECT_TRUE(own);
    return peers::MeetingIssuer::FirstForm(kIssuer, recipient, material, issuerSignature.privateKey, *own);
  }
  Bytes ThirdFormKey(const Bytes& material, std::uint32_t recipient = kParticipant) {
    const auto issuerHeld = AuthenticationTestKey(0, false);
    const auto ownHeld = AuthenticationTestKey(1, true);
    const auto& issuerKey = static_cast<const oxencrypt::CryptoKeyRSA&>(*issuerHeld);
    const auto& own = static_cast<const oxencrypt::CryptoKeyRSA&>(*ownHeld);
    return peers::MeetingIssuer::ThirdForm(
        kIssuer, recipient, material, AuthenticationTestCryptoPP<CryptoPP::RSA::PrivateKey>(*issuerKey.GetPrivateKey()),
        AuthenticationTestCryptoPP<CryptoPP::RSA::PublicKey>(*own.GetPublicKey()));
  }
  // What the issuer sends encrypted on its stream of the carried key, as the session reads it.
  Bytes ReadsFromTheIssuer(const Bytes& material, const std::string& text) {
    const Bytes issuerStream = peers::MeetingIssuer::SenderMaterial(material, kIssuer);
    peers::partnercrypto::Material keyAndIv{};
    std::copy(issuerStream.begin(), issuerStream.end(), keyAndIv.begin());
    peers::partnercrypto::OfbStream issuerSends(keyAndIv);
    Bytes bytes = issuerSends.Apply(Bytes(text.begin(), text.end()));
    if (!joining->sessionEncryption ||
        !joining->sessionEncryption->Decrypt(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0)) {
      return {};
    }
    return bytes;
  }
  Bytes EncryptingKey() {
    Bytes bytes(48);
    std::uint32_t length = 48;
    if (!joining->sessionEncryption || !joining->sessionEncryption->WriteEncryptionSessionKey(bytes.data(), length)) {
      return {};
    }
    return bytes;
  }

  sessiontest::ControlWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> joining;
  peers::partnercrypto::RsaPair issuerSignature;
  oxnetwork::GetSignatureKeyResponse signatureKeyAnswer;
  std::vector<std::uint32_t> signatureKeyRequests;
  std::vector<std::uint32_t> machineKeyRequests;
  bool machineKeysMissing = false;
  bool holdKeyAnswer = false;
  std::function<void()> heldAnswer;
  std::vector<std::optional<std::int32_t>> madeFor;
  JoiningTestManager* made = nullptr;
  int desktopStarts = 0;
  bool desktopStarts_ = true;
};

// An admission without a key, which the issuer's user interface filled in
// (113): the participant makes the session's keys for both directions, gets its participant manager (initialised, its own
// identifier, the name prefix, no restrictions), starts the meeting session
// with its time-out and session type, and the GUI learns of it (type 3, then
// meeting state 5).
TEST_F(MeetingJoiningTest, AnAdmissionWithoutAKeyMakesItsOwnKeysAndStartsTheMeeting) {
  peers::MeetingIssuer::Result result;
  result.filledIn = true;
  result.sessionType = 5;
  result.timeoutSeconds = 600;
  result.meetingType = 1;
  Receive(result);

  ASSERT_TRUE(joining->sessionEncryption);
  Bytes encrypting(48);
  Bytes decrypting(48);
  std::uint32_t length = 48;
  EXPECT_TRUE(joining->sessionEncryption->WriteEncryptionSessionKey(encrypting.data(), length));
  length = 48;
  EXPECT_TRUE(joining->sessionEncryption->WriteDecryptionSessionKey(decrypting.data(), length));
  EXPECT_NE(encrypting, decrypting);
  EXPECT_TRUE(signatureKeyRequests.empty());
  EXPECT_TRUE(machineKeyRequests.empty());

  ASSERT_EQ(madeFor, std::vector<std::optional<std::int32_t>>{1});
  ASSERT_EQ(joining->participantManager.get(), made);
  EXPECT_EQ(made->initialised, 1);
  EXPECT_EQ(made->own, oxhelper::ParticipantIdentifier(0x1111, 0x2222));
  EXPECT_EQ(made->ownSessionIds, std::vector<std::uint32_t>{joining->sessionId});
  EXPECT_EQ(made->prefix, std::wstring(L"Guest %1%"));
  EXPECT_FALSE(made->IsMeetingOptionsPresetA());
  EXPECT_FALSE(made->IsMeetingOptionsPresetB());

  EXPECT_EQ(Control().meetingStarts, std::vector<std::int32_t>{1});
  EXPECT_EQ(Control().sessionTimeouts, std::vector<std::uint32_t>{600});
  EXPECT_TRUE(Ends().empty());
  EXPECT_EQ(PseudoRouter().calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(joining->sessionMode[17], 5);
  EXPECT_TRUE(joining->meetingAuthenticated.load());

  const auto notice = world.gui->Last(2, 3);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->GetParamInt(2).second, 9);
  EXPECT_EQ(notice->GetParamString(16).second, joining->meetingIdentifier.ToString());
  EXPECT_TRUE(notice->GetParamBool(14).second);
  EXPECT_EQ(notice->GetParamUInt(6).second, 0xFFFFFFFFu);
  EXPECT_EQ(notice->GetParamUInt(7).second, 0xFFFFFFFFu);
  EXPECT_EQ(notice->GetParamString(17).second, L"pw");
  EXPECT_EQ(notice->GetParamInt(22).second, 0);
  EXPECT_EQ(notice->GetParamInt(25).second, 1);
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});
}

// The meeting type of 112 (1 to 4, else 0) and, for a type 2, the meeting
// flags' video chat (0x08, first) or audio call (0x10); a video chat or
// audio call restricts the new participant manager. A session that has a
// manager keeps it and takes only the type.
TEST_F(MeetingJoiningTest, TheMeetingTypeChoosesTheParticipantManagerAndItsRestrictions) {
  const struct {
    const char* name;
    std::optional<std::int32_t> value;
    std::int32_t flags;
    std::optional<std::int32_t> type;
    bool first;
    bool second;
    bool hasManager;
  } cases[] = {
      {"a meeting", 2, 0, 2, false, false, false},
      {"a video chat", 2, 0x08, 3, true, false, false},
      {"a video chat also with the audio flag", 2, 0x18, 3, true, false, false},
      {"an audio call", 2, 0x10, 4, false, true, false},
      {"a type 4 as it is", 4, 0, 4, false, true, false},
      {"an unknown type is 0", 5, 0, 0, false, false, false},
      {"no type", std::nullopt, 0x08, std::nullopt, false, false, false},
      {"a manager there is kept", 2, 0x08, 3, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->meeting.flags = c.flags;
    joining->meeting.type.reset();
    joining->meeting.firstRestriction = false;
    joining->meeting.secondRestriction = false;
    madeFor.clear();
    made = nullptr;
    JoiningTestManager* kept = nullptr;
    if (c.hasManager) {
      auto manager = std::make_unique<JoiningTestManager>(*joining);
      kept = manager.get();
      joining->participantManager = std::move(manager);
    } else {
      joining->participantManager.reset();
    }
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    peers::MeetingIssuer::Result result;
    result.filledIn = true;
    result.meetingType = c.value;
    Receive(result);
    EXPECT_EQ(joining->meeting.type, c.type);
    if (c.hasManager) {
      EXPECT_TRUE(madeFor.empty());
      EXPECT_EQ(joining->participantManager.get(), kept);
      EXPECT_FALSE(kept->IsMeetingOptionsPresetA());
      continue;
    }
    EXPECT_EQ(madeFor, std::vector<std::optional<std::int32_t>>{c.type});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->IsMeetingOptionsPresetA(), c.first);
    EXPECT_EQ(made->IsMeetingOptionsPresetB(), c.second);
  }
}

// The default maker: the meeting generation's manager for types 2 to 4, the
// classic one for any other type and for none.
TEST_F(MeetingJoiningTest, TheMeetingTypeMakesTheMeetingGenerationsOrTheClassicManager) {
  oxnetwork::SetMeetingAuthenticationServices(nullptr);
  const auto services = oxnetwork::GetMeetingAuthenticationServices();
  const struct {
    std::optional<std::int32_t> type;
    bool generation;
  } cases[] = {{2, true}, {3, true}, {4, true}, {1, false}, {0, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or(-1));
    const auto manager = services.makeParticipantManager(*joining, c.type);
    ASSERT_TRUE(manager);
    EXPECT_EQ(dynamic_cast<oxnetwork::quorrel::QuorrelPersistentParticipantManager*>(manager.get()) != nullptr,
              c.generation);
    EXPECT_EQ(dynamic_cast<oxnetwork::CPersistentParticipantManager*>(manager.get()) != nullptr, !c.generation);
  }
}

// The end of the start by the access key, the process types and the meeting
// flags: the desktop process (whose failure is meeting state 0 and the end),
// the pseudo router by 107, the time-out and session type only for a session
// the GUI serves without the pseudo-router flags.
TEST_F(MeetingJoiningTest, TheStartFollowsTheAccessKeyTheProcessTypesAndTheFlags) {
  const struct {
    const char* name;
    std::int32_t accessKey;
    std::int32_t flags;
    std::optional<std::int32_t> meetingType;
    bool noPseudoRouter;
    bool desktopStarts;
    std::uint8_t sessionTypeBefore;
    std::uint32_t targets;
    int desktops;
    std::vector<std::string> pseudoRouter;
    std::vector<std::uint32_t> timeouts;
    std::uint8_t sessionType;
    std::vector<std::int32_t> states;
    std::vector<std::int32_t> ends;
  } cases[] = {
      {"access key: the desktop process and the pseudo router", 9, 0, 1, false, true, 0, 4, 1, {"start"}, {}, 0, {5}, {}},
      {"access key, no pseudo router", 9, 0, 1, true, true, 0, 4, 1, {"stop"}, {}, 0, {5}, {}},
      {"access key, the desktop cannot start", 9, 0, 1, false, false, 0, 4, 1, {}, {}, 0, {0}, {17}},
      {"access key of a video chat: the GUI", 9, 0x08, 2, false, true, 0, 2, 0, {"stop"}, {300}, 6, {5}, {}},
      {"no access key, the pseudo-router flags", 0, 0x01 | 0x08, 1, false, true, 0, 2, 0, {"start"}, {}, 0, {5}, {}},
      {"no access key, one flag of the pair", 0, 0x20, 1, false, true, 0, 2, 0, {"stop"}, {300}, 6, {5}, {}},
      {"the session type is kept once set", 0, 0, 1, false, true, 4, 2, 0, {"stop"}, {300}, 4, {5}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->meeting.accessKey = c.accessKey;
    joining->meeting.flags = c.flags;
    joining->meeting.type.reset();
    joining->defaultProcessTypes = 2;
    joining->sessionMode[17] = c.sessionTypeBefore;
    joining->participantManager.reset();
    joining->meetingAuthenticated = false;
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    PseudoRouter().calls.clear();
    desktopStarts = 0;
    desktopStarts_ = c.desktopStarts;
    world.gui->ClearReceived();
    peers::MeetingIssuer::Result result;
    result.filledIn = true;
    result.meetingType = c.meetingType;
    result.noPseudoRouter = c.noPseudoRouter;
    result.timeoutSeconds = 300;
    result.sessionType = 6;
    Receive(result);
    EXPECT_EQ(joining->defaultProcessTypes, c.targets);
    EXPECT_EQ(desktopStarts, c.desktops);
    EXPECT_EQ(PseudoRouter().calls, c.pseudoRouter);
    EXPECT_EQ(Control().meetingStarts, c.ends.empty() ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{});
    EXPECT_EQ(Control().sessionTimeouts, c.timeouts);
    EXPECT_EQ(joining->sessionMode[17], c.sessionType);
    EXPECT_EQ(States(), c.states);
    EXPECT_EQ(Ends(), c.ends);
    EXPECT_EQ(joining->meetingAuthenticated.load(), c.ends.empty());
    // The notice goes to the session's process types (the desktop process's is not the GUI's).
    EXPECT_EQ(world.gui->Last(2, 3) != nullptr, c.ends.empty() && c.targets == 2);
  }
}

// A first-form key from the issuer: the master's signature key of the
// issuer the result names checks it, and the carried key encrypts the session.
TEST_F(MeetingJoiningTest, AFirstFormKeyIsCheckedWithTheIssuersSignatureKeyAndEncryptsTheSession) {
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  peers::MeetingIssuer::Result result;
  result.key = FirstFormKey(material);
  LogCapture log;
  Receive(result);
  EXPECT_TRUE(log.Contains(L"MeetingAuthentication[" + std::to_wstring(joining->remoteSessionId) +
                               L"]::Received_AuthenticationResult(): Received meeting sessionkey V1 from " +
                               std::to_wstring(kIssuer),
                           100));
  EXPECT_EQ(signatureKeyRequests, std::vector<std::uint32_t>{kIssuer});
  EXPECT_EQ(EncryptingKey(), peers::MeetingIssuer::SenderMaterial(material, kParticipant));
  // What the issuer encrypts with its key is read (the key reads as well).
  const std::string text = "from the issuer";
  EXPECT_EQ(ReadsFromTheIssuer(material, text), Bytes(text.begin(), text.end()));
  EXPECT_TRUE(joining->meetingAuthenticated.load());
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});
  EXPECT_TRUE(Ends().empty());
}

// A third-form key: the own machine key decrypts, the issuer's verifies.
TEST_F(MeetingJoiningTest, AThirdFormKeyIsCheckedWithTheMachineKeysAndEncryptsTheSession) {
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  peers::MeetingIssuer::Result result;
  result.key = ThirdFormKey(material);
  Receive(result);
  EXPECT_EQ(machineKeyRequests, std::vector<std::uint32_t>{kIssuer});
  EXPECT_EQ(EncryptingKey(), peers::MeetingIssuer::SenderMaterial(material, kParticipant));
  const std::string text = "from the issuer";
  EXPECT_EQ(ReadsFromTheIssuer(material, text), Bytes(text.begin(), text.end()));
  EXPECT_TRUE(joining->meetingAuthenticated.load());
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});
}

// A joining session and its issuer send on key streams of their own, each
// derived from the carried key with the sender's device ID: equal plain
// texts leave the two directions as different cipher texts (on one key
// stream their XOR would be that of the plain texts, to whoever relays
// both), and each side reads the other.
TEST_F(MeetingJoiningTest, TheJoiningSideAndItsIssuerEncryptOnKeyStreamsOfTheirOwn) {
  const struct {
    const char* name;
    bool thirdForm;
  } cases[] = {{"first form", false}, {"third form", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->sessionEncryption.reset();
    joining->meetingAuthenticated = false;
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    const Bytes material = peers::MeetingIssuer::RandomMaterial();
    peers::MeetingIssuer::Result result;
    result.key = c.thirdForm ? ThirdFormKey(material) : FirstFormKey(material);
    Receive(result);
    ASSERT_TRUE(joining->sessionEncryption);
    ASSERT_TRUE(joining->meetingAuthenticated.load());
    const std::string text = "the same plain text";
    const Bytes plain(text.begin(), text.end());
    Bytes sent = plain;
    ASSERT_TRUE(joining->sessionEncryption->Encrypt(sent.data(), static_cast<std::uint32_t>(sent.size()), 0));
    // What the issuer sends of the same text, as its own code makes it.
    const Bytes issuerStream = peers::MeetingIssuer::SenderMaterial(material, kIssuer);
    peers::partnercrypto::Material issuerKey{};
    std::copy(issuerStream.begin(), issuerStream.end(), issuerKey.begin());
    peers::partnercrypto::OfbStream issuerSends(issuerKey);
    const Bytes fromIssuer = issuerSends.Apply(plain);
    EXPECT_NE(sent, fromIssuer);
    Bytes read = fromIssuer;
    ASSERT_TRUE(joining->sessionEncryption->Decrypt(read.data(), static_cast<std::uint32_t>(read.size()), 0));
    EXPECT_EQ(read, plain);
    const Bytes ownStream = peers::MeetingIssuer::SenderMaterial(material, kParticipant);
    peers::partnercrypto::Material ownKey{};
    std::copy(ownStream.begin(), ownStream.end(), ownKey.begin());
    peers::partnercrypto::OfbStream issuerReads(ownKey);
    EXPECT_EQ(issuerReads.Apply(sent), plain);
  }
}

// The process's own machine keys of a device whose certificate cannot be
// had (here nothing carries the request to the certificate service): the
// answer comes, with both keys empty, and the third-form check ends then.
TEST_F(MeetingJoiningTest, MachineKeysThatCannotBeHadAreAnsweredEmpty) {
  oxnetwork::SetMeetingAuthenticationServices(nullptr);
  const auto services = oxnetwork::GetMeetingAuthenticationServices();
  std::atomic<bool> answered{false};
  std::atomic<bool> empty{false};
  services.secureNetworkKeys(kIssuer, [&](MeetingAuthenticationServices::KeyPtr own,
                                          MeetingAuthenticationServices::KeyPtr device) {
    empty = !own && !device;
    answered = true;
  });
  EXPECT_TRUE(oxtest::Eventually([&] {
    world.Pump();
    return answered.load();
  }));
  EXPECT_TRUE(empty.load());
}

// A key that cannot be used ends the session with reason 17 and no meeting
// state: unparsable, of an unknown or refused version, without the issuer's
// keys, or failing its check. A failed third-form check ends it too (else
// the session stayed open without a key and without a meeting).
TEST_F(MeetingJoiningTest, AnUnusableKeyEndsTheSession) {
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  Bytes shortFirstForm = FirstFormKey(material);
  shortFirstForm.pop_back();
  const struct {
    const char* name;
    Bytes key;
    bool noSignatureKey;
    bool noMachineKeys;
    const wchar_t* line;
  } cases[] = {
      {"three bytes", Bytes(3, 1), false, false, L"FromBinaryData state=0"},
      {"version 2", Bytes{2, 0, 0, 0, 9, 9}, false, false, L"FromBinaryData state=3"},
      {"version 4", Bytes{4, 0, 0, 0, 9, 9}, false, false, L"FromBinaryData state=7"},
      {"first form, no signature key", FirstFormKey(material), true, false, L"CheckSessionKeyV1()"},
      {"first form for another device", FirstFormKey(material, kParticipant + 1), false, false, L"CheckSessionKeyV1()"},
      {"first form cut short", shortFirstForm, false, false, L"CheckSessionKeyV1()"},
      {"third form, no machine keys", ThirdFormKey(material), false, true, L"CheckSessionKeyV3(): key error"},
      {"third form for another device", ThirdFormKey(material, kParticipant + 1), false, false,
       L"CheckSessionKeyV3(): check failed, state 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->sessionEncryption.reset();
    joining->meetingAuthenticated = false;
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    signatureKeyAnswer.status = c.noSignatureKey ? 3 : 1;
    machineKeysMissing = c.noMachineKeys;
    world.gui->ClearReceived();
    peers::MeetingIssuer::Result result;
    result.key = c.key;
    LogCapture log;
    Receive(result);
    EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
    EXPECT_TRUE(States().empty());
    EXPECT_FALSE(joining->meetingAuthenticated.load());
    EXPECT_FALSE(joining->sessionEncryption);
    EXPECT_TRUE(log.Contains(c.line, 300));
  }
}

// The key is taken from the partner the session was paired with (or asked
// for), not from whichever issuer the result names: whoever relays the
// result could name itself and sign a key of its own. (A meeting's router
// announces nobody: such a session has only the issuer named.) And an admission
// carries the meeting's key unless the issuer's user interface filled the
// answer in (113): else the relay could admit the session without any key.
// Each is refused before anything is made or asked: the session ends (17).
TEST_F(MeetingJoiningTest, AnAdmissionIsTakenOnlyFromTheSessionsPartnerWithItsKey) {
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  const std::uint32_t stranger = kIssuer + 7;
  const auto own = peers::mastercrypto::ReadPublicKeyBlob(AuthenticationTestOwnPublicBlob(0));
  ASSERT_TRUE(own);
  // The stranger signs a first-form key naming itself (the signature-key
  // answer of this fixture would check it for any device).
  const Bytes strangersKey =
      peers::MeetingIssuer::FirstForm(stranger, kParticipant, material, issuerSignature.privateKey, *own);
  const struct {
    const char* name;
    std::uint32_t issuer;
    std::optional<Bytes> key;
    std::array<std::uint32_t, 2> paired;
    std::uint32_t requested;
    std::wstring line;  // empty: admitted
    std::vector<std::uint32_t> keyRequests;
  } cases[] = {
      {"the result names a stranger and brings its key", stranger, strangersKey, {kIssuer, kIssuer}, 0,
       L"the result names the issuer " + std::to_wstring(stranger) + L", the session's partner is " +
           std::to_wstring(kIssuer) + L", refused",
       {}},
      {"an admission without a key, not filled in", kIssuer, std::nullopt, {kIssuer, kIssuer}, 0,
       L"an admission without a session key, refused", {}},
      {"a session that knows no partner takes the issuer named", kIssuer, FirstFormKey(material), {0, 0}, 0, L"",
       {kIssuer}},
      {"the partner asked for counts over the one paired", kIssuer, FirstFormKey(material), {stranger, stranger},
       kIssuer, L"", {kIssuer}},
      {"the paired partner's key", kIssuer, FirstFormKey(material), {kIssuer, kIssuer}, 0, L"", {kIssuer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->sessionEncryption.reset();
    joining->meetingAuthenticated = false;
    joining->participantManager.reset();
    joining->partnerClientId = c.paired;
    joining->requestedPartnerId = c.requested;
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    signatureKeyRequests.clear();
    madeFor.clear();
    world.gui->ClearReceived();
    peers::MeetingIssuer::Result result;
    result.issuer = c.issuer;
    result.key = c.key;
    LogCapture log;
    Receive(result);
    EXPECT_EQ(signatureKeyRequests, c.keyRequests);
    EXPECT_EQ(joining->meetingAuthenticated.load(), c.line.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(Ends().empty());
      EXPECT_EQ(States(), std::vector<std::int32_t>{5});
      continue;
    }
    EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
    EXPECT_FALSE(joining->sessionEncryption);
    EXPECT_TRUE(madeFor.empty());
    EXPECT_TRUE(log.Contains(c.line, 300)) << ::testing::PrintToString(log.Lines());
  }
}

// The session of a meeting this device hosts keys the meeting itself and
// hands that key to every participant it admits. An admission sent to it
// (whoever relays the meeting can write one, naming any issuer whose key it
// holds) would replace the key handed on: it is dropped, with or without a
// key, and the host's key stays; a result of another kind is taken as before.
TEST_F(MeetingJoiningTest, TheMeetingsHostTakesNoAdmission) {
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  const struct {
    const char* name;
    std::optional<Bytes> key;
    bool filledIn;
  } cases[] = {
      {"with a key", FirstFormKey(material), false},
      {"without a key, filled in", std::nullopt, true},
  };
  auto hostKey = std::make_shared<oxhelper::CAESEncryption>();
  hostKey->GenerateSessionKeys();
  joining->meeting.hostMark = 1;
  joining->partnerClientId = {};
  joining->sessionEncryption = hostKey;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::MeetingIssuer::Result result;
    result.key = c.key;
    result.filledIn = c.filledIn;
    LogCapture log;
    Receive(result);
    EXPECT_TRUE(signatureKeyRequests.empty());
    EXPECT_EQ(joining->sessionEncryption, hostKey);
    EXPECT_FALSE(joining->meetingAuthenticated.load());
    EXPECT_TRUE(madeFor.empty());
    EXPECT_TRUE(Ends().empty());
    EXPECT_TRUE(States().empty());
    EXPECT_TRUE(log.Contains(L"MeetingAuthentication[" + std::to_wstring(joining->remoteSessionId) +
                                 L"]::Received_AuthenticationResult(): an admission for the session that hosts the "
                                 L"meeting, dropped",
                             300));
  }
  // The organizer already in the meeting ends the host's session still.
  peers::MeetingIssuer::Result present;
  present.result = 7;
  Receive(present);
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
  EXPECT_EQ(States(), std::vector<std::int32_t>{7});
}

// A result answers a meeting session's login. A session made for anything
// else (a remote-support session, whose partner signs a key with its own
// key) takes none: an admission with its partner's key, one filled in
// without a key and a refusal all leave it as it was, and a result that
// follows once it joins is still its first.
TEST_F(MeetingJoiningTest, ASessionThatJoinsNoMeetingTakesNoResult) {
  joining->meetingFlag = false;
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  const struct {
    const char* name;
    std::int32_t result;
    std::optional<Bytes> key;
    bool filledIn;
  } cases[] = {
      {"an admission with the partner's key", 3, FirstFormKey(material), false},
      {"an admission filled in without a key", 3, std::nullopt, true},
      {"a refusal", 6, std::nullopt, false},
      {"the organizer present", 7, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::MeetingIssuer::Result result;
    result.result = c.result;
    result.key = c.key;
    result.filledIn = c.filledIn;
    LogCapture log;
    Receive(result);
    EXPECT_TRUE(signatureKeyRequests.empty());
    EXPECT_FALSE(joining->sessionEncryption);
    EXPECT_FALSE(joining->meetingAuthenticated.load());
    EXPECT_TRUE(madeFor.empty());
    EXPECT_TRUE(Control().meetingStarts.empty());
    EXPECT_TRUE(Ends().empty());
    EXPECT_TRUE(States().empty());
    EXPECT_TRUE(log.Contains(L"MeetingAuthentication[" + std::to_wstring(joining->remoteSessionId) +
                                 L"]::Received_AuthenticationResult(): result " + std::to_wstring(c.result) +
                                 L" for a session that joins no meeting, dropped",
                             300));
  }
  joining->meetingFlag = true;
  peers::MeetingIssuer::Result admission;
  admission.filledIn = true;
  Receive(admission);
  EXPECT_TRUE(joining->meetingAuthenticated.load());
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});
}

// Only the first result counts: a second one neither makes new keys nor
// ends the running session; a key answer that comes after the session's
// end starts nothing.
TEST_F(MeetingJoiningTest, OnlyTheFirstResultIsTakenAndALateKeyStartsNothing) {
  peers::MeetingIssuer::Result result;
  result.filledIn = true;
  Receive(result);
  const auto keys = joining->sessionEncryption;
  peers::MeetingIssuer::Result refusal;
  refusal.result = 7;
  Receive(refusal);
  Receive(result);
  EXPECT_EQ(joining->sessionEncryption, keys);
  EXPECT_TRUE(Ends().empty());
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});

  world.gui->ClearReceived();
  joining->meetingAuthenticated = false;
  joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
  joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
  holdKeyAnswer = true;
  result.key = FirstFormKey(peers::MeetingIssuer::RandomMaterial());
  Receive(result);
  ASSERT_TRUE(heldAnswer);
  Control().endRequested = true;
  heldAnswer();
  world.Pump();
  EXPECT_TRUE(Control().meetingStarts.empty());
  EXPECT_FALSE(joining->meetingAuthenticated.load());
  EXPECT_TRUE(States().empty());
}


// Encrypted directed data for the session itself, as the issuer sends it.
oxhelper::CCommand MeetingJoiningTestDirected(const Bytes& payload) {
  Bytes bytes(16, 0);
  oxplatform::StoreLE<std::uint16_t>(bytes.data(), 16);
  bytes[4] = 1;
  bytes[5] = 3;
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return oxhelper::CCommand(108, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The key answer comes on another thread (the master connection's); the
// checked key becomes the session's encryption on the session's strand,
// where the received data reads it, not on the answering thread.
TEST_F(MeetingJoiningTest, TheCheckedKeyIsInstalledOnTheSessionsStrand) {
  world.Remote(*joining, {oxhelper::CarrierType::Router});
  holdKeyAnswer = true;
  peers::MeetingIssuer::Result result;
  const Bytes material = peers::MeetingIssuer::RandomMaterial();
  result.key = FirstFormKey(material);
  Receive(result);
  ASSERT_TRUE(heldAnswer);
  std::thread answering(heldAnswer);
  answering.join();
  EXPECT_FALSE(joining->sessionEncryption);
  EXPECT_FALSE(joining->meetingAuthenticated.load());
  world.Pump();
  EXPECT_EQ(EncryptingKey(), peers::MeetingIssuer::SenderMaterial(material, kParticipant));
  EXPECT_TRUE(joining->meetingAuthenticated.load());
  EXPECT_EQ(States(), std::vector<std::int32_t>{5});
}

// Encrypted data that the issuer sends right after its result comes while
// the key is still checked: it waits, and reaches the legacy receiver in
// order once the key is installed (encrypted, to be read with it). A failed
// check drops it with the session; data past the cap ends the session.
TEST_F(MeetingJoiningTest, EncryptedDataWaitsForTheKeyCheck) {
  const struct {
    const char* name;
    bool checkFails;
    std::size_t pieceSize;
    std::size_t pieces;
    bool overflows;
  } cases[] = {
      {"the key checks", false, 5, 3, false},
      {"the check fails", true, 5, 3, false},
      {"past the cap", false, 1 << 20, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    joining->sessionEncryption.reset();
    joining->meetingAuthenticated = false;
    joining->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*joining);
    joining->meetingAuthentication = std::make_unique<MeetingAuthentication>(*joining);
    joining->legacyDataCmdReceiver = std::make_unique<sessiontest::RecordingLegacyReceiver>(*joining);
    auto& receiver = static_cast<sessiontest::RecordingLegacyReceiver&>(*joining->legacyDataCmdReceiver);
    world.gui->ClearReceived();
    holdKeyAnswer = true;
    heldAnswer = nullptr;
    signatureKeyAnswer.status = c.checkFails ? 3 : 1;
    peers::MeetingIssuer::Result result;
    result.key = FirstFormKey(peers::MeetingIssuer::RandomMaterial());
    Receive(result);
    ASSERT_TRUE(heldAnswer);
    LogCapture log;
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      sent.push_back(Bytes(c.pieceSize, static_cast<std::uint8_t>(i + 1)));
      Authentication().ReceivedDirectedData(MeetingJoiningTestDirected(sent.back()));
    }
    EXPECT_TRUE(receiver.added.empty());
    EXPECT_EQ(log.Contains(L"::ReceivedCmdDataDirected(): the encrypted data held while the key is checked passes "
                           L"4194304 bytes, the session ends",
                           400),
              c.overflows);
    EXPECT_EQ(joining->byteBudget.Held(oxnetwork::SessionByteBudget::kHeldDirectedData),
              c.overflows ? 0u : c.pieceSize * c.pieces);
    heldAnswer();
    world.Pump();
    EXPECT_EQ(joining->byteBudget.Held(oxnetwork::SessionByteBudget::kHeldDirectedData), 0u);
    if (c.checkFails || c.overflows) {
      EXPECT_TRUE(receiver.added.empty());
      EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
      continue;
    }
    EXPECT_TRUE(joining->meetingAuthenticated.load());
    ASSERT_EQ(receiver.added.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(receiver.added[i].bytes, sent[i]);
      EXPECT_TRUE(receiver.added[i].decrypt);
      EXPECT_EQ(receiver.added[i].priorityClass, 3u);
    }
    // Once keyed, data goes on at once.
    Authentication().ReceivedDirectedData(MeetingJoiningTestDirected({7}));
    EXPECT_EQ(receiver.added.size(), sent.size() + 1);
  }
}

}  // namespace
}  // namespace oxtest::meeting_authentication_test

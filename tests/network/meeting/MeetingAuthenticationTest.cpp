#include "network/meeting/MeetingAuthentication.h"

#include <gtest/gtest.h>

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
#include "network/session/OXSessionInformation.h"
#include "platform/LittleEndian.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/peers/partner/MeetingJoiner.h"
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
    Bytes blob(512);
    std::uint32_t length = static_cast<std::uint32_t>(blob.size());
    EXPECT_TRUE(oxhelper::CEncryption::ExportOwnPublicKey(0, blob.data(), length));
    blob.resize(length);
    publicKeyAnswer.status = 1;
    publicKeyAnswer.key = blob;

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

}  // namespace
}  // namespace oxtest::meeting_authentication_test

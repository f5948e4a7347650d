#include "network/routing/CommandHandlerRouting.h"

#include "core/commands/BCommand.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/session/CreateNegotiateEncryption.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/routing/OutgoingSessionIntroduction.h"
#include "tests/network/session/NegotiationPeerWorld.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/session/RemoteSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::negotiate_encryption_v2_partner_test {
namespace {

using namespace oxtest::peers;
using negotiationtest::PeerWorld;
using oxnetwork::CommandHandlerRouting;
using Switch = ScriptedPartner::Switch;

// The device's handshake speaks for the ID of its machine certificate.
constexpr std::uint32_t kDevice = PeerWorld::kOwnId;
constexpr std::uint32_t kPartner = 100000002;
constexpr std::uint32_t kV2Flags = 0x1679F;

enum class DeviceRole { Responder, Requester };

const char* Name(DeviceRole role) {
  return role == DeviceRole::Responder ? "device responds (incoming session)" : "device requests (outgoing session)";
}

// The device behind the router peer against the scripted partner, second
// version: the device's records of the streams' world, its machine
// certificate and router time of the keep-alive peer's world (made after the
// streams' world, whose client settings it replaces), the product's
// negotiations over the product's secure connections.
class NegotiateEncryptionV2PartnerTest : public ::testing::Test {
 protected:
  NegotiateEncryptionV2PartnerTest() {
    oxnetwork::SetGlobalMachineSettings(world.settings);
    oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(world.settings));
    oxnetwork::NegotiationEnvironment environment;
    environment.services = texts;
    oxnetwork::RoutingHandlerParts parts;
    parts.createNegotiation = oxnetwork::MakeNegotiationFactory(environment);
    CommandHandlerRouting::SetParts(parts);
  }
  ~NegotiateEncryptionV2PartnerTest() override {
    EndSession();
    CommandHandlerRouting::SetParts({});
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }

  void SetUp() override { ASSERT_TRUE(keys.Start()) << keys.peer->Log()->Dump(); }

  // A fresh record for the next round.
  std::shared_ptr<oxnetwork::OXSessionInformation> NewSession() {
    auto made = world.Session();
    made->ownDeviceId = kDevice;
    made->partnerClientId = {kPartner, kPartner};
    return made;
  }
  void EndSession() {
    if (!session) return;
    if (const auto remote = session->LockRemoteSessionObject()) {
      remote->DisconnectAndEndSession(1);
      EXPECT_TRUE(WaitForControl([](auto& control) { return control.finishes == 1; }));
    }
    session.reset();
  }

  // The device's session and the partner's leg, paired by the router, in the
  // role given.
  bool Pair(DeviceRole role, RouterPeer& router, ScriptedPartner& partner) {
    EndSession();
    session = NewSession();
    if (role == DeviceRole::Responder) {
      oxhelper::tRequestConnect record;
      record.SourceClientID = kDevice;
      record.RemoteClientID = kPartner;
      record.SetRouterName(router.Address());
      record.ActionID = 7;
      if (!CommandHandlerRouting::CreatePassiveSession(record, 1, session, {}, {})) return false;
      if (!partner.JoinActive(router.Endpoint(), router.Address())) return false;
      if (!router.WaitForPairing(kDevice, kPartner)) return false;
      partner.SendRequest();
      return true;
    }
    const std::string host = router.Address();
    auto connected = std::make_shared<std::atomic<int>>(0);
    const auto remote = CommandHandlerRouting::CreateActiveSession(
        std::wstring(host.begin(), host.end()), 1, session,
        [connected](CommandHandlerRouting*, oxasiolib::ConnectResult result) {
          *connected = static_cast<int>(result);
        });
    if (!remote || !Eventually([&] { return connected->load() != 0; }) || connected->load() != 1) return false;
    if (!routingtest::IntroduceOutgoingSession(*remote, kDevice, kPartner, router.Address())) return false;
    return partner.JoinPassive(router.Endpoint(), router.Address()) && router.WaitForPairing(kDevice, kPartner);
  }

  static ScriptedPartner::Options PartnerOptions(Switch switchTo) {
    ScriptedPartner::Options options;
    options.ownId = kPartner;
    options.deviceId = kDevice;
    options.identifyFlags = kV2Flags;
    options.version = 2;
    options.switchTo = switchTo;
    return options;
  }
  // The types of the frames the partner received, or sent.
  static std::vector<std::uint8_t> Types(const ScriptedPartner& partner, FrameDirection direction) {
    std::vector<std::uint8_t> types;
    for (const FrameRecord& frame : partner.Log()->Frames(direction)) types.push_back(frame.Type());
    return types;
  }
  static std::size_t Count(const std::vector<std::uint8_t>& types, std::uint8_t type) {
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
  }

  sessiontest::RecordingSessionControl& Control() { return streamstest::SessionControlOf(*session); }
  template <class Check>
  bool WaitForControl(Check check) {
    return Eventually([this, check] {
      auto& control = Control();
      std::lock_guard lock(control.mutex);
      return check(control);
    });
  }
  std::vector<std::int32_t> Ends() {
    auto& control = Control();
    std::lock_guard lock(control.mutex);
    return control.ends;
  }
  // The negotiation ends the session with 24, and so does the routing
  // handler on hearing false (the session control takes the first).
  bool EndedOnlyWith24() {
    const std::vector<std::int32_t> ends = Ends();
    return !ends.empty() && std::count(ends.begin(), ends.end(), 24) == static_cast<std::ptrdiff_t>(ends.size());
  }
  std::wstring Negotiation() const {
    return L"NegotiateEncryptionV2[" + std::to_wstring(session->remoteSessionId) + L"]";
  }

  streamstest::StreamsWorld world;
  PeerWorld keys;
  std::shared_ptr<negotiationtest::RecordingNegotiationServices> texts =
      std::make_shared<negotiationtest::RecordingNegotiationServices>();
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  LogCapture log;
};

// The real handshake in 114 through the router, each side on its own
// certificate of the test PKI: the responder's side confirms with 94, which
// nothing answers, and each side's sending stream decrypts on the other's
// receiving one. The session stays up past every time-out of the handshake.
TEST_F(NegotiateEncryptionV2PartnerTest, TheDeviceAndThePartnerAgreeOnTheSessionCipherInBothRoles) {
  for (const DeviceRole role : {DeviceRole::Responder, DeviceRole::Requester}) {
    SCOPED_TRACE(Name(role));
    log.Clear();
    ScriptedPartner partner(PartnerOptions(Switch::None));
    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(Pair(role, router, partner));
    ASSERT_TRUE(Eventually([&] { return session->encryptionStatus.load() == 1 && partner.Keys().has_value(); }))
        << partner.Log()->Dump();
    ASSERT_TRUE(Eventually([&] {
      return Count(Types(partner, FrameDirection::In), 94) + Count(Types(partner, FrameDirection::Out), 94) == 1;
    }));
    const std::vector<std::uint8_t> in = Types(partner, FrameDirection::In);
    const std::vector<std::uint8_t> out = Types(partner, FrameDirection::Out);
    // ClientHello, ServerHello, ClientHandshake, ServerHandshake, each whole in
    // a 114, then a 94 without data.
    std::vector<int> messages;
    for (const FrameRecord& frame : partner.Log()->Frames()) {
      if (frame.Type() == 94) {
        EXPECT_TRUE(frame.body.empty());
        messages.push_back(-94);
      }
      if (frame.Type() != 114) continue;
      oxhelper::BCommand message;
      ASSERT_TRUE(message.DeserializeComplete(oxhelper::MakeByteArrayTuple(frame.body.data(), frame.body.size())));
      EXPECT_EQ(message.GetCommandClass(), 15);
      messages.push_back(message.GetCommandType());
    }
    EXPECT_EQ(messages, (std::vector<int>{1, 2, 4, 7, -94}));
    if (role == DeviceRole::Responder) {
      EXPECT_EQ(Count(in, 94), 1u);
      EXPECT_EQ(in.back(), 94);
      EXPECT_TRUE(
          log.Contains(L"Negotiating session encryption: server handshake "
                       L"sent, encryption established with AES key length 256",
                       100));
    } else {
      EXPECT_EQ(Count(out, 94), 1u);
      EXPECT_EQ(out.back(), 94);
      EXPECT_TRUE(
          log.Contains(L"Negotiating session encryption: server handshake received, "
                       L"encryption established with AES key length 256",
                       100));
    }
    EXPECT_TRUE(session->sessionEncryption);

    const auto partnerKeys = partner.Keys();
    const std::vector<std::uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    partnercrypto::OfbStream sending(partnerKeys->sending);
    std::vector<std::uint8_t> data = sending.Apply(plain);
    ASSERT_TRUE(session->sessionEncryption->Decrypt(data.data(), 16, 0));
    EXPECT_EQ(data, plain);
    std::vector<std::uint8_t> back = plain;
    ASSERT_TRUE(session->sessionEncryption->Encrypt(back.data(), 16, 0));
    partnercrypto::OfbStream receiving(partnerKeys->receiving);
    EXPECT_EQ(receiving.Apply(back), plain);

    // Nothing answers the 94 and nothing waits for an answer.
    keys.timers->Advance(boost::posix_time::seconds(31));
    keys.timers->Advance(boost::posix_time::seconds(31));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Ends().empty());
    EXPECT_EQ(session->encryptionStatus.load(), 1);
    EXPECT_FALSE(log.Contains(L"no handshake within 30 s", 300));
    EXPECT_EQ(Types(partner, FrameDirection::Out).size(), out.size());
    EXPECT_TRUE(router.Problems().empty());
  }
}

// A partner that falls silent after the ClientHello: the device's side gives
// up after 30 s on the manual clock, through the connection's own time-out
// when it answered the ClientHello, through the negotiation's when it sent
// it; either way the session ends with 24 and the encryption stays off.
TEST_F(NegotiateEncryptionV2PartnerTest, APartnerSilentAfterTheClientHelloEndsTheSessionAfter30Seconds) {
  for (const DeviceRole role : {DeviceRole::Responder, DeviceRole::Requester}) {
    SCOPED_TRACE(Name(role));
    log.Clear();
    ScriptedPartner partner(PartnerOptions(Switch::Silence));
    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(Pair(role, router, partner));
    // The ClientHello has crossed and the device's time-out runs.
    const FrameDirection hello = role == DeviceRole::Responder ? FrameDirection::Out : FrameDirection::In;
    const FrameDirection answer = role == DeviceRole::Responder ? FrameDirection::In : FrameDirection::Out;
    ASSERT_TRUE(Eventually([&] { return Count(Types(partner, hello), 114) == 1; })) << partner.Log()->Dump();
    if (role == DeviceRole::Responder) {
      ASSERT_TRUE(Eventually([&] { return Count(Types(partner, answer), 114) == 1; })) << partner.Log()->Dump();
    }
    keys.timers->Advance(boost::posix_time::seconds(29));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Ends().empty());
    keys.timers->Advance(boost::posix_time::seconds(1));
    ASSERT_TRUE(WaitForControl([](auto& control) { return !control.ends.empty(); }));
    EXPECT_TRUE(EndedOnlyWith24());
    if (role == DeviceRole::Responder) {
      EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=3"));
    } else {
      EXPECT_TRUE(log.Contains(Negotiation() + L": no handshake within 30 s, resetting", 300));
    }
    EXPECT_TRUE(log.Contains(Negotiation() + L"::CheckState() STATE_NOTCONNECTED", 300));
    EXPECT_NE(session->encryptionStatus.load(), 1);
    EXPECT_EQ(Count(Types(partner, FrameDirection::In), 94) + Count(Types(partner, FrameDirection::Out), 94), 0u);
  }
}

// A session mode (23) that the requesting partner sends right behind its
// ClientHello waits with the session's other commands until the device's
// side is established, and then takes effect.
TEST_F(NegotiateEncryptionV2PartnerTest, DataSentInTheMiddleOfTheHandshakeReachesTheRecordOnlyAfterIt) {
  constexpr std::uint32_t kMidHandshakeTimeout = 0x33333333;
  ScriptedPartner partner(PartnerOptions(Switch::DataMidNegotiation));
  LoopbackBlock block;
  RouterPeer router(block, RouterPeer::Options());
  ASSERT_TRUE(Pair(DeviceRole::Responder, router, partner));
  // The device answered the ClientHello; the partner keeps the answer back.
  ASSERT_TRUE(Eventually([&] { return Count(Types(partner, FrameDirection::In), 114) == 1; })) << partner.Log()->Dump();
  const std::vector<std::uint8_t> out = Types(partner, FrameDirection::Out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ((std::vector<std::uint8_t>(out.end() - 2, out.end())), (std::vector<std::uint8_t>{114, 23}));
  // Long enough for the 23 to reach the device's receiver had it not been held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto applied = [&] {
    auto& control = Control();
    std::lock_guard lock(control.mutex);
    return std::count(control.timeouts.begin(), control.timeouts.end(), kMidHandshakeTimeout) == 1;
  };
  EXPECT_FALSE(applied());
  partner.ContinueHandshake();
  ASSERT_TRUE(Eventually([&] { return Count(Types(partner, FrameDirection::In), 94) == 1; })) << partner.Log()->Dump();
  EXPECT_TRUE(Eventually(applied));
  EXPECT_EQ(session->encryptionStatus.load(), 1);
  EXPECT_TRUE(Ends().empty());
}

// A partner whose certificate, and handshake, speak for another ID than the
// one the session pairs the device with: as the responder the device
// completes the handshake but takes no key material of it; as the requester
// its handshake refuses the answer. The session ends with 24 without any 94.
TEST_F(NegotiateEncryptionV2PartnerTest, APartnerCertifiedForAnotherIdGetsNoSessionCipher) {
  for (const DeviceRole role : {DeviceRole::Responder, DeviceRole::Requester}) {
    SCOPED_TRACE(Name(role));
    log.Clear();
    ScriptedPartner partner(PartnerOptions(Switch::CertificateForAnotherId));
    LoopbackBlock block;
    RouterPeer router(block, RouterPeer::Options());
    ASSERT_TRUE(Pair(role, router, partner));
    ASSERT_TRUE(WaitForControl([](auto& control) { return !control.ends.empty(); })) << partner.Log()->Dump();
    EXPECT_TRUE(EndedOnlyWith24());
    EXPECT_TRUE(log.Contains(Negotiation() + L"::CheckState() STATE_NOTCONNECTED", 300));
    if (role == DeviceRole::Responder) {
      EXPECT_TRUE(log.Contains(
          Negotiation() + L"::CheckState() partner " + std::to_wstring(kPartner) + L" not among the peer IDs", 300));
    }
    EXPECT_NE(session->encryptionStatus.load(), 1);
    EXPECT_FALSE(session->sessionEncryption);
    EXPECT_EQ(Count(Types(partner, FrameDirection::In), 94) + Count(Types(partner, FrameDirection::Out), 94), 0u);
  }
}

}  // namespace
}  // namespace oxtest::negotiate_encryption_v2_partner_test

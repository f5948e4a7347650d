#include "network/session/NegotiateEncryptionV2.h"

#include "core/runtime/BasicIOService.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/NegotiateEncryptionV2Transport.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/startup/OXRouterClock.h"
#include "support/Eventually.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/network/startup/RouterClockPeerFixture.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/NetworkSettingsFixture.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace oxtest::negotiate_encryption_v2_peer_test {
namespace {

using negotiationtest::NegotiationEnd;
using negotiationtest::RecordingNegotiationServices;
using oxnetwork::NegotiateEncryptionBase;
using oxnetwork::NegotiateEncryptionV2;

constexpr char kRouterTime[] = "20260102T030405";

class StillDurationClock final : public oxclientbase::IDurationTimer {
 public:
  std::uint64_t Now() override { return 1000; }
  std::uint64_t InvertedNow() override { return ~std::uint64_t{1000}; }
};

// Hands what one end sends to the other end's receiver, on that end's strand.
class CrossedSender : public oxasiolib::IRemoteSender {
 public:
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler,
                   oxhelper::CarrierType) override {
    std::function<void(const oxhelper::CCommand&)> hook;
    {
      std::lock_guard lock(mutex);
      types.push_back(command.GetCommandType());
      hook = onSend;
    }
    if (hook) hook(command);
    if (drop && drop(command)) return;
    boost::asio::post(to->remote->GetStrand(), [record = to->record, command]() {
      if (record->carrierCommandReceiver) record->carrierCommandReceiver->ReceiveCCommand(command);
    });
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 2; }

  std::vector<std::uint16_t> Types() {
    std::lock_guard lock(mutex);
    return types;
  }

  NegotiationEnd* to = nullptr;
  std::mutex mutex;
  std::vector<std::uint16_t> types;
  // Runs on the sending end's strand before the command leaves.
  std::function<void(const oxhelper::CCommand&)> onSend;
  // True: the command is lost on its way (on the sending end's strand).
  std::function<bool(const oxhelper::CCommand&)> drop;
};

// What the completion of one end heard (on that end's strand).
struct Heard {
  std::mutex mutex;
  std::vector<bool> results;
  oxnetwork::NegotiateEncryptionBase::Completion Completion() {
    return [this](bool established) {
      std::lock_guard lock(mutex);
      results.push_back(established);
    };
  }
  std::vector<bool> Results() {
    std::lock_guard lock(mutex);
    return results;
  }
};

// Two sessions of this device with each other: the real handshake between
// the device's machine certificate (of the test PKI, with the keep-alive
// peer's certificate service and time) on both ends, carried in 114.
class NegotiateEncryptionV2PeerTest : public routerclockpeer::RouterClockPeerFixture {
 protected:
  NegotiateEncryptionV2PeerTest() {
    settings->SetProperty(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true, false, oxhelper::ChangedByLogic);
    machine.Load();
  }
  ~NegotiateEncryptionV2PeerTest() override {
    // The platform is the process's: the next test starts without this certificate.
    if (network) {
      std::static_pointer_cast<oxnetwork::SecureNetworkPlattform>(network->GetPlattform())
          ->SetCertificateData(oxencrypt::CertificateData());
    }
    network.reset();
    service.reset();
  }

  void Start() {
    peers::KeepAlivePeer::TimeService time;
    time.text = kRouterTime;
    StartPeer(time);
    peers::CertificateService::Options options;
    options.routerTime = kRouterTime;
    service = std::make_unique<peers::CertificateService>(*peer, std::move(options));
    Connect(std::make_shared<StillDurationClock>());
    ASSERT_TRUE(Eventually([&] { return !clock->GetRouterTime().is_not_a_date_time(); })) << peer->Log()->Dump();
    oxnetwork::SecureNetworkServices services;
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [] { return std::vector<std::uint32_t>(); };
    services.routerClock = [c = clock]() -> std::shared_ptr<oxnetwork::IOXClock> { return c; };
    services.keepAliveSession = [c = client]() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return c; };
    oxnetwork::SetSecureNetworkServices(std::move(services));
    network = std::make_shared<oxnetwork::SecureNetwork>();
    std::static_pointer_cast<oxnetwork::SecureNetworkPlattform>(network->GetPlattform())
        ->SetCertificateData(TestPki::Get().MachineCertificate(kOwnId, {}, 0));
  }

  // The environment: the product's connections, remembered.
  oxnetwork::NegotiationEnvironment Environment() {
    oxnetwork::NegotiationEnvironment environment = oxnetwork::CompleteNegotiationEnvironment({});
    environment.services = texts;
    environment.connections = [this, made = environment.connections](std::uint32_t partner, bool server) {
      auto connection = made(partner, server);
      std::lock_guard lock(mutex);
      connections.push_back(connection);
      return connection;
    };
    return environment;
  }

  networksettings::PublishedMachineSettings machine;
  std::unique_ptr<peers::CertificateService> service;
  std::shared_ptr<oxnetwork::SecureNetwork> network;
  std::shared_ptr<RecordingNegotiationServices> texts = std::make_shared<RecordingNegotiationServices>();
  // The sessions' strands are on the process's service, which outlives every
  // test: the process-wide secure network may keep a negotiation's transport.
  boost::asio::io_context& io = oxhelper::GetIOService();
  std::mutex mutex;
  std::vector<std::shared_ptr<oxnetwork::INegotiationConnection>> connections;
};

std::vector<std::uint8_t> Ofb(const std::uint8_t* key, std::vector<std::uint8_t> data) {
  const std::uint8_t iv[16] = {};
  CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption stream(key, 32, iv);
  stream.ProcessString(data.data(), data.size());
  return data;
}

TEST_F(NegotiateEncryptionV2PeerTest, TheHandshakeInTheSessionGivesBothEndsTheSessionCipher) {
  ASSERT_NO_FATAL_FAILURE(Start());
  NegotiationEnd requesterEnd(io, 701, kOwnId);
  NegotiationEnd responderEnd(io, 702, kOwnId);
  auto toResponder = std::make_shared<CrossedSender>();
  auto toRequester = std::make_shared<CrossedSender>();
  toResponder->to = &responderEnd;
  toRequester->to = &requesterEnd;
  requesterEnd.record->SetCurrentRemoteSender(toResponder);
  responderEnd.record->SetCurrentRemoteSender(toRequester);

  // A session-mode command behind the ClientHello waits for the negotiation's end.
  toResponder->onSend = [&, sent = false](const oxhelper::CCommand& command) mutable {
    if (command.GetCommandType() != 114 || sent) return;
    sent = true;
    std::vector<std::uint8_t> mode(20, 0x33);
    boost::asio::post(io, [&, mode]() {
      boost::asio::post(responderEnd.remote->GetStrand(), [&, mode]() {
        responderEnd.record->carrierCommandReceiver->ReceiveCCommand(oxhelper::CCommand(23, mode.data(), 20));
      });
    });
  };
  std::vector<std::uint8_t> modeAtConfirmation;
  toRequester->onSend = [&](const oxhelper::CCommand& command) {
    if (command.GetCommandType() != 94) return;
    modeAtConfirmation.assign(responderEnd.record->sessionMode.begin(), responderEnd.record->sessionMode.end());
  };

  Heard requesterHeard;
  Heard responderHeard;
  std::shared_ptr<NegotiateEncryptionV2> responder;
  std::shared_ptr<NegotiateEncryptionV2> requester;
  boost::asio::post(responderEnd.remote->GetStrand(), [&] {
    responder = NegotiateEncryptionV2::Create(responderHeard.Completion(), responderEnd.record,
                                              NegotiateEncryptionBase::kRoleResponder,
                                              responderEnd.remote->GetStrand(), Environment());
  });
  boost::asio::post(requesterEnd.remote->GetStrand(), [&] {
    requester = NegotiateEncryptionV2::Create(requesterHeard.Completion(), requesterEnd.record,
                                              NegotiateEncryptionBase::kRoleRequester,
                                              requesterEnd.remote->GetStrand(), Environment());
    requester->Start();
  });
  ASSERT_TRUE(Eventually([&] {
    return !requesterHeard.Results().empty() && !responderHeard.Results().empty();
  })) << peer->Log()->Dump();
  EXPECT_EQ(requesterHeard.Results(), std::vector<bool>{true});
  EXPECT_EQ(responderHeard.Results(), std::vector<bool>{true});
  EXPECT_EQ(toResponder->Types(), (std::vector<std::uint16_t>{114, 114}));
  EXPECT_EQ(toRequester->Types(), (std::vector<std::uint16_t>{114, 114, 94}));
  EXPECT_TRUE(log.Contains(
      L"Negotiating session encryption: server handshake sent, encryption established with AES key length 256", 100));
  EXPECT_EQ(modeAtConfirmation, std::vector<std::uint8_t>(28, 0));
  ASSERT_TRUE(Eventually([&] { return responderEnd.record->sessionMode[0] == 0x33; }));
  EXPECT_EQ(responderEnd.record->sessionMode[19], 0x33);
  EXPECT_EQ(responderEnd.record->sessionMode[20], 0);

  // The key material of the responder's connection: the partner sends under
  // its first 32 bytes, the responder under the next 32 (IVs zero).
  std::shared_ptr<oxnetwork::INegotiationConnection> responderConnection;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(connections.size(), 2u);
    responderConnection = connections[0];
  }
  const oxhelper::CByteArrayWrapper material = responderConnection->GetKeyMaterial();
  ASSERT_EQ(material.GetSize(), 64u);
  const std::uint8_t* bytes = material.GetBuffer().get();
  const std::vector<std::uint8_t> plain(16, 0x42);
  // Both ends are done: nothing else uses the ciphers now.
  std::vector<std::uint8_t> data = Ofb(bytes, plain);
  ASSERT_TRUE(responderEnd.record->sessionEncryption->Decrypt(data.data(), 16, 0));
  EXPECT_EQ(data, plain);
  std::vector<std::uint8_t> back = plain;
  ASSERT_TRUE(responderEnd.record->sessionEncryption->Encrypt(back.data(), 16, 0));
  EXPECT_EQ(Ofb(bytes + 32, back), plain);
  // And the requester mirrors it.
  std::vector<std::uint8_t> across = plain;
  ASSERT_TRUE(requesterEnd.record->sessionEncryption->Encrypt(across.data(), 16, 0));
  EXPECT_EQ(Ofb(bytes, across), plain);
}

// A partner that falls silent in the middle of the handshake: the side that
// waits gives up after 30 s, ends its session with 24 and reports false.
TEST_F(NegotiateEncryptionV2PeerTest, AHandshakeThatStopsHalfWayEndsAfter30Seconds) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* name;
    bool requesterSilent;  // else the responder's answers are lost
  };
  for (const Case& c : {Case{"the responder hears no ClientHandshake", true},
                        Case{"the requester hears no ServerHello", false}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    NegotiationEnd requesterEnd(io, 801, kOwnId);
    NegotiationEnd responderEnd(io, 802, kOwnId);
    auto toResponder = std::make_shared<CrossedSender>();
    auto toRequester = std::make_shared<CrossedSender>();
    toResponder->to = &responderEnd;
    toRequester->to = &requesterEnd;
    requesterEnd.record->SetCurrentRemoteSender(toResponder);
    responderEnd.record->SetCurrentRemoteSender(toRequester);
    if (c.requesterSilent) {
      toResponder->drop = [count = 0](const oxhelper::CCommand&) mutable { return ++count > 1; };
    } else {
      toRequester->drop = [](const oxhelper::CCommand&) { return true; };
    }
    Heard requesterHeard;
    Heard responderHeard;
    std::shared_ptr<NegotiateEncryptionV2> responder;
    std::shared_ptr<NegotiateEncryptionV2> requester;
    boost::asio::post(responderEnd.remote->GetStrand(), [&] {
      responder = NegotiateEncryptionV2::Create(responderHeard.Completion(), responderEnd.record,
                                                NegotiateEncryptionBase::kRoleResponder,
                                                responderEnd.remote->GetStrand(), Environment());
    });
    boost::asio::post(requesterEnd.remote->GetStrand(), [&] {
      requester = NegotiateEncryptionV2::Create(requesterHeard.Completion(), requesterEnd.record,
                                                NegotiateEncryptionBase::kRoleRequester,
                                                requesterEnd.remote->GetStrand(), Environment());
      requester->Start();
    });
    // The ClientHello reached the responder, which answered; in the first
    // case the answer came back and the requester's ClientHandshake was lost.
    ASSERT_TRUE(Eventually([&] {
      return !toRequester->Types().empty() && (!c.requesterSilent || toResponder->Types().size() >= 2);
    }));
    EXPECT_TRUE(requesterHeard.Results().empty());
    EXPECT_TRUE(responderHeard.Results().empty());
    timers->Advance(boost::posix_time::seconds(30));
    ASSERT_TRUE(Eventually([&] { return !requesterHeard.Results().empty(); }));
    EXPECT_EQ(requesterHeard.Results(), std::vector<bool>{false});
    EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[801]: no handshake within 30 s, resetting", 300));
    EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[801]::CheckState() STATE_NOTCONNECTED", 300));
    EXPECT_EQ(requesterEnd.Ends(), std::vector<std::int32_t>{24});
    if (c.requesterSilent) {
      // The responder's connection times out by itself from the ClientHello on.
      ASSERT_TRUE(Eventually([&] { return !responderHeard.Results().empty(); }));
      EXPECT_EQ(responderHeard.Results(), std::vector<bool>{false});
      EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=3"));
      EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[802]::CheckState() STATE_NOTCONNECTED", 300));
      EXPECT_EQ(responderEnd.Ends(), std::vector<std::int32_t>{24});
    }
    std::atomic<bool> released{false};
    boost::asio::post(io, [&] {
      requester.reset();
      responder.reset();
      released = true;
    });
    ASSERT_TRUE(Eventually([&] { return released.load(); }));
  }
}

}  // namespace
}  // namespace oxtest::negotiate_encryption_v2_peer_test

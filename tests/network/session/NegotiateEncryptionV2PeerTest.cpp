#include "network/session/NegotiateEncryptionV2.h"

#include "encryption/crypto/CAESEncryption.h"
#include "network/session/NegotiationServices.h"
#include "network/session/SecureNetwork.h"
#include "tests/network/session/NegotiationPeerWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

#include <boost/asio/post.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace oxtest::negotiate_encryption_v2_peer_test {
namespace {

using negotiationtest::PeerWorld;
using negotiationtest::RecordingNegotiationServices;
using negotiationtest::SessionPair;

// Two sessions of this device with each other: the real handshake between
// the device's machine certificate (of the test PKI, with the keep-alive
// peer's certificate service and time) on both ends, carried in 114.
class NegotiateEncryptionV2PeerTest : public ::testing::Test {
 protected:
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

  PeerWorld world;
  std::shared_ptr<RecordingNegotiationServices> texts = std::make_shared<RecordingNegotiationServices>();
  std::mutex mutex;
  std::vector<std::shared_ptr<oxnetwork::INegotiationConnection>> connections;
  LogCapture log;
};

std::vector<std::uint8_t> Ofb(const std::uint8_t* key, std::vector<std::uint8_t> data) {
  const std::uint8_t iv[16] = {};
  CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption stream(key, 32, iv);
  stream.ProcessString(data.data(), data.size());
  return data;
}

TEST_F(NegotiateEncryptionV2PeerTest, TheHandshakeInTheSessionGivesBothEndsTheSessionCipher) {
  ASSERT_TRUE(world.Start()) << world.peer->Log()->Dump();
  SessionPair pair(world.io, 701, PeerWorld::kOwnId);

  // A session-mode command behind the ClientHello waits for the negotiation's end.
  pair.toResponder->onSend = [&, sent = false](const oxhelper::CCommand& command) mutable {
    if (command.GetCommandType() != 114 || sent) return;
    sent = true;
    std::vector<std::uint8_t> mode(20, 0x33);
    boost::asio::post(world.io, [&, mode]() {
      boost::asio::post(pair.responderEnd.remote->GetStrand(), [&, mode]() {
        pair.responderEnd.record->carrierCommandReceiver->ReceiveCCommand(oxhelper::CCommand(23, mode.data(), 20));
      });
    });
  };
  std::vector<std::uint8_t> modeAtConfirmation;
  pair.toRequester->onSend = [&](const oxhelper::CCommand& command) {
    if (command.GetCommandType() != 94) return;
    modeAtConfirmation.assign(pair.responderEnd.record->sessionMode.begin(),
                              pair.responderEnd.record->sessionMode.end());
  };

  pair.Negotiate(Environment());
  ASSERT_TRUE(Eventually([&] { return pair.Done(); })) << world.peer->Log()->Dump();
  EXPECT_EQ(pair.requesterHeard.Results(), std::vector<bool>{true});
  EXPECT_EQ(pair.responderHeard.Results(), std::vector<bool>{true});
  EXPECT_EQ(pair.toResponder->Types(), (std::vector<std::uint16_t>{114, 114}));
  EXPECT_EQ(pair.toRequester->Types(), (std::vector<std::uint16_t>{114, 114, 94}));
  EXPECT_TRUE(log.Contains(
      L"Negotiating session encryption: server handshake sent, encryption established with AES key length 256", 100));
  EXPECT_EQ(modeAtConfirmation, std::vector<std::uint8_t>(28, 0));
  ASSERT_TRUE(Eventually([&] { return pair.responderEnd.record->sessionMode[0] == 0x33; }));
  EXPECT_EQ(pair.responderEnd.record->sessionMode[19], 0x33);
  EXPECT_EQ(pair.responderEnd.record->sessionMode[20], 0);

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
  ASSERT_TRUE(pair.responderEnd.record->sessionEncryption->Decrypt(data.data(), 16, 0));
  EXPECT_EQ(data, plain);
  std::vector<std::uint8_t> back = plain;
  ASSERT_TRUE(pair.responderEnd.record->sessionEncryption->Encrypt(back.data(), 16, 0));
  EXPECT_EQ(Ofb(bytes + 32, back), plain);
  // And the requester mirrors it.
  std::vector<std::uint8_t> across = plain;
  ASSERT_TRUE(pair.requesterEnd.record->sessionEncryption->Encrypt(across.data(), 16, 0));
  EXPECT_EQ(Ofb(bytes, across), plain);
}

// A partner that falls silent in the middle of the handshake: the side that
// waits gives up after 30 s, ends its session with 24 and reports false.
TEST_F(NegotiateEncryptionV2PeerTest, AHandshakeThatStopsHalfWayEndsAfter30Seconds) {
  ASSERT_TRUE(world.Start()) << world.peer->Log()->Dump();
  struct Case {
    const char* name;
    bool requesterSilent;  // else the responder's answers are lost
  };
  std::uint64_t id = 800;
  for (const Case& c : {Case{"the responder hears no ClientHandshake", true},
                        Case{"the requester hears no ServerHello", false}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    SessionPair pair(world.io, id += 2, PeerWorld::kOwnId);
    if (c.requesterSilent) {
      pair.toResponder->drop = [count = 0](const oxhelper::CCommand&) mutable { return ++count > 1; };
    } else {
      pair.toRequester->drop = [](const oxhelper::CCommand&) { return true; };
    }
    pair.Negotiate(Environment());
    // The ClientHello reached the responder, which answered; in the first
    // case the answer came back and the requester's ClientHandshake was lost.
    ASSERT_TRUE(Eventually([&] {
      return !pair.toRequester->Types().empty() && (!c.requesterSilent || pair.toResponder->Types().size() >= 2);
    }));
    EXPECT_TRUE(pair.requesterHeard.Results().empty());
    EXPECT_TRUE(pair.responderHeard.Results().empty());
    world.timers->Advance(boost::posix_time::seconds(30));
    ASSERT_TRUE(Eventually([&] { return !pair.requesterHeard.Results().empty(); }));
    EXPECT_EQ(pair.requesterHeard.Results(), std::vector<bool>{false});
    const std::wstring requester = L"NegotiateEncryptionV2[" + std::to_wstring(id) + L"]";
    EXPECT_TRUE(log.Contains(requester + L": no handshake within 30 s, resetting", 300));
    EXPECT_TRUE(log.Contains(requester + L"::CheckState() STATE_NOTCONNECTED", 300));
    EXPECT_EQ(pair.requesterEnd.Ends(), std::vector<std::int32_t>{24});
    if (c.requesterSilent) {
      // The responder's connection times out by itself from the ClientHello on.
      ASSERT_TRUE(Eventually([&] { return !pair.responderHeard.Results().empty(); }));
      EXPECT_EQ(pair.responderHeard.Results(), std::vector<bool>{false});
      EXPECT_TRUE(log.Contains(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=3"));
      EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV2[" + std::to_wstring(id + 1) + L"]::CheckState() STATE_NOTCONNECTED",
                               300));
      EXPECT_EQ(pair.responderEnd.Ends(), std::vector<std::int32_t>{24});
    }
  }
}

// An earlier test of the same program made the process's secure-network
// stack from other services (here the application's own: no router clock, no
// keep-alive channel of this world's): a world made afterwards still runs
// the handshake in a stack of its own.
TEST(NegotiateEncryptionV2PeerWorldTest, AStackAnEarlierTestLeftIsNotTheWorlds) {
  std::make_shared<oxnetwork::SecureNetwork>();
  PeerWorld world;
  ASSERT_TRUE(world.Start()) << world.peer->Log()->Dump();
  SessionPair pair(world.io, 901, PeerWorld::kOwnId);
  oxnetwork::NegotiationEnvironment environment = oxnetwork::CompleteNegotiationEnvironment({});
  environment.services = std::make_shared<RecordingNegotiationServices>();
  pair.Negotiate(environment);
  ASSERT_TRUE(Eventually([&] { return pair.Done(); })) << world.peer->Log()->Dump();
  EXPECT_EQ(pair.requesterHeard.Results(), std::vector<bool>{true});
  EXPECT_EQ(pair.responderHeard.Results(), std::vector<bool>{true});
}

}  // namespace
}  // namespace oxtest::negotiate_encryption_v2_peer_test

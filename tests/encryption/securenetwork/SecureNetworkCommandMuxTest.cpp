// The command mux of one connection over a recording transport: received
// commands go by type to the handshake or the encryption transport, everything
// else (and whatever a transport nobody holds would get) to the unhandled
// signal; both transports send through the one lower transport.
#include "encryption/securenetwork/SecureNetworkCommandMux.h"

#include "core/commands/CRCmdAck.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::secure_network_command_mux_test {
namespace {

using namespace oxtest::securechanneltest;

// The values double as indexes into the recorders array of DeliverAndRoute, so both must keep the
// same order.
enum Route { kHandshake, kEncryption, kUnhandled };

class SecureNetworkCommandMuxTest : public ::testing::Test {
 protected:
  // Puts one recorder at each of the mux's three exits. The members are declared further down but
  // are already initialized when this body runs.
  SecureNetworkCommandMuxTest() {
    mux->GetHandshakeTransport()->RegisterForPackets(handshake->Callback());
    mux->GetEncryptionTransport()->RegisterForPackets(encryption->Callback());
    mux->RegisterForUnhandledPackets(unhandled->Callback());
  }

  // Where the delivery went, checking that it arrived unchanged.
  Route DeliverAndRoute(const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload) {
    // A test may deliver several times through the same fixture, so a delivery is recognized by
    // the count that grew and not by a count of one.
    const auto before = std::vector<std::size_t>{handshake->Count(), encryption->Count(), unhandled->Count()};
    const auto acknowledgement = oxhelper::CRCmdAck::Create({});
    oxencrypt::Context context;
    context.Set(oxencrypt::TargetIDKey(), 77u);
    lower->Deliver(error, payload, 9, 500, acknowledgement, context);
    const std::vector<std::shared_ptr<PacketRecorder>> recorders{handshake, encryption, unhandled};
    int route = -1;
    for (int i = 0; i < 3; ++i) {
      const std::size_t count = recorders[i]->Count();
      if (count == before[i]) continue;
      EXPECT_EQ(count, before[i] + 1);
      // If a second recorder grew as well, route is already set when the loop gets to it, and the
      // double delivery fails here.
      EXPECT_EQ(route, -1) << "delivered twice";
      route = i;
      const ReceivedPacket got = recorders[i]->At(count - 1);
      EXPECT_EQ(got.error, error);
      EXPECT_EQ(got.payload, payload);
      EXPECT_EQ(got.packetID, 9u);
      EXPECT_EQ(got.senderID, 500u);
      EXPECT_EQ(got.acknowledgement, acknowledgement);
      EXPECT_EQ(got.context.Get(oxencrypt::TargetIDKey()), 77u);
    }
    // This has to be an EXPECT, since gtest's fatal assertions work only in functions returning
    // void. After a failure the caller gets -1 cast to Route, which matches none of the expected
    // routes.
    EXPECT_NE(route, -1) << "delivered nowhere";
    return static_cast<Route>(route);
  }

  // The members are initialized in the order of their declaration, and the mux is created from
  // lower, so lower has to come first.
  std::shared_ptr<RecordingSecureNetworkTransport> lower = RecordingSecureNetworkTransport::Create();
  std::shared_ptr<oxencrypt::SecureNetworkCommandMux> mux = oxencrypt::SecureNetworkCommandMux::Create(lower);
  std::shared_ptr<PacketRecorder> handshake = std::make_shared<PacketRecorder>();
  std::shared_ptr<PacketRecorder> encryption = std::make_shared<PacketRecorder>();
  std::shared_ptr<PacketRecorder> unhandled = std::make_shared<PacketRecorder>();
};

// Class 15 is the one the mux accepts as its own; the table below passes 4 to get a command of
// another class. The command carries no data, as routing depends on class and type alone.
oxencrypt::PayloadPtr Command(int type, int commandClass = 15) {
  return oxencrypt::CreateBCommandPayload(
      oxhelper::BCommand(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(commandClass), nullptr));
}

TEST_F(SecureNetworkCommandMuxTest, RoutesByCommandType) {
  struct Case {
    const char* name;
    boost::system::error_code error;
    oxencrypt::PayloadPtr payload;
    Route route;
    std::wstring line;  // empty: none
    int level;
  };
  // Start of the line logged for an unknown type; each row adds the number and the closing
  // bracket, so type 3 ends in "(3)".
  const std::wstring unknown = L"SecureNetworkCommandMux::GetReceiverCallback: packet has unknown command type (";
  // Types 1, 2, 4 and 7 belong to the handshake and 11 to the encryption; the unknown types
  // include their neighbours 0, 3, 10 and 12 and the largest byte value, 255. The error row
  // carries a valid type 1 command and still goes to the unhandled signal, so the error is
  // decisive before the type is. Each unhandled row also expects its own log line, which tells the
  // reasons apart.
  const std::vector<Case> cases{
      {"client hello", {}, Command(1), kHandshake, L"", 0},
      {"server hello", {}, Command(2), kHandshake, L"", 0},
      {"client handshake", {}, Command(4), kHandshake, L"", 0},
      {"server handshake", {}, Command(7), kHandshake, L"", 0},
      {"secure packet", {}, Command(11), kEncryption, L"", 0},
      {"error", TransportError(3), Command(1), kUnhandled,
       L"SecureNetworkCommandMux::GetReceiverCallback errorcode: Invalid Data(3)", 300},
      {"no payload", {}, nullptr, kUnhandled, L"SecureNetworkCommandMux::GetReceiverCallback: got empty payload", 200},
      {"raw bytes", {}, oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")), kUnhandled,
       L"SecureNetworkCommandMux::GetReceiverCallback: packet is not a BCommand", 200},
      {"another class", {}, Command(1, 4), kUnhandled,
       L"SecureNetworkCommandMux::GetReceiverCallback: packet is not a secure network command (CC=4 CT=1)", 200},
      {"type 0", {}, Command(0), kUnhandled, unknown + L"0)", 200},
      {"type 3", {}, Command(3), kUnhandled, unknown + L"3)", 200},
      {"reset", {}, Command(10), kUnhandled, unknown + L"10)", 200},
      {"payload record", {}, Command(12), kUnhandled, unknown + L"12)", 200},
      {"type 255", {}, Command(255), kUnhandled, unknown + L"255)", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the line count below covers this delivery alone.
    LogCapture log;
    EXPECT_EQ(DeliverAndRoute(c.error, c.payload), c.route);
    if (c.line.empty()) {
      EXPECT_TRUE(log.Lines().empty());
    } else {
      // Fatal, because the next line reads the first entry.
      ASSERT_EQ(log.Lines().size(), 1u);
      EXPECT_EQ(log.Lines()[0], std::make_pair(c.level, c.line));
    }
  }
}

TEST_F(SecureNetworkCommandMuxTest, ATransportNobodyHoldsLeavesItsShareToTheUnhandledSignal) {
  // The mux itself holds both; only the mux's own lifetime matters for it.
  auto handshakeTransport = mux->GetHandshakeTransport();
  // From here on the test holds both transports itself, so each can be let go separately once the
  // mux is gone.
  const auto encryptionTransport = mux->GetEncryptionTransport();
  mux.reset();
  EXPECT_EQ(lower->Receivers(), 1u);  // the impl lives on in the transports
  EXPECT_EQ(DeliverAndRoute({}, Command(11)), kEncryption);
  EXPECT_EQ(DeliverAndRoute({}, Command(2)), kHandshake);

  // Drops the last holder of the handshake transport. Type 2 is still a handshake command, but its
  // receiver is gone, so it goes to the unhandled signal, while type 11 is routed as before.
  handshakeTransport.reset();
  EXPECT_EQ(DeliverAndRoute({}, Command(2)), kUnhandled);
  EXPECT_EQ(DeliverAndRoute({}, Command(11)), kEncryption);
}

TEST_F(SecureNetworkCommandMuxTest, BothTransportsSendThroughTheLowerOne) {
  lower->SetNextPacketID(41);
  const auto completions = std::make_shared<CompletionRecorder>();
  oxencrypt::Context context;
  context.Set(oxencrypt::TargetIDKey(), 5u);
  // Both sends share this one payload object, and the comparisons below are by pointer: the same
  // object has to come out at the bottom, not an equal copy.
  const auto payload = Command(11);
  mux->GetHandshakeTransport()->SendPacket(700, 100, payload, completions->Callback(), context);
  // Sent without a callback, to show that an empty one reaches the lower transport still empty and
  // is not wrapped in something callable.
  mux->GetEncryptionTransport()->SendPacket(701, 101, payload, nullptr, context);
  mux->GetEncryptionTransport()->SetFlag(true);
  mux->GetHandshakeTransport()->SetFlag(false);
  // Both transports report the lower one's number, so packets of the handshake and of the
  // encryption draw on one shared sequence.
  EXPECT_EQ(mux->GetHandshakeTransport()->NextPacketID(), 41u);
  EXPECT_EQ(mux->GetEncryptionTransport()->NextPacketID(), 41u);

  const auto sent = lower->SentPackets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].targetID, 700u);
  EXPECT_EQ(sent[0].senderID, 100u);
  EXPECT_EQ(sent[0].payload, payload);
  EXPECT_EQ(sent[0].context.Get(oxencrypt::TargetIDKey()), 5u);
  ASSERT_TRUE(sent[0].callback);
  EXPECT_FALSE(sent[1].callback);
  // The flags appear in the order of the calls, although they came through different transports:
  // true from the encryption, then false from the handshake.
  EXPECT_EQ(lower->Flags(), (std::vector<bool>{true, false}));

  // The completion reaches the caller unchanged.
  sent[0].callback(TransportError(4), payload, context);
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));
  EXPECT_EQ(completions->At(0).payload, payload);
}

TEST_F(SecureNetworkCommandMuxTest, ALowerTransportIsRequired) {
  // A null lower transport is refused at creation, so the error shows up there and not at the
  // first send.
  EXPECT_THROW(oxencrypt::SecureNetworkCommandMux::Create(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace oxtest::secure_network_command_mux_test

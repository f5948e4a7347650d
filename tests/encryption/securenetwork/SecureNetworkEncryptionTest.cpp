// Two packet encryptions A (device 1000, connection 11) and B (device 2000,
// connection 22) with crossed settings, each over a recording transport; the
// test carries packets and acknowledgements between them, or feeds either
// side packets sealed by hand.
#include "encryption/securenetwork/SecureNetworkEncryption.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecurePacket.h"
#include "encryption/securenetwork/SecurePacketPayload.h"
#include "encryption/securenetwork/SendQueueTransport.h"
#include "encryption/crypto/RandomSource.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::secure_network_encryption_test {
namespace {

using namespace oxtest::securechanneltest;
using oxencrypt::SecurePacketPayload;

constexpr std::uint32_t kDeviceA = 1000;
constexpr std::uint32_t kDeviceB = 2000;
// A packet carries the receiver's connection ID, not the sender's: what A sends is marked 22, and
// what B sends or answers is marked 11.
constexpr std::uint32_t kConnectionA = 11;
constexpr std::uint32_t kConnectionB = 22;

// Stands in for the cipher on A's side to reach the path where sealing a packet fails, which the
// real ciphers do not take with valid settings.
class FailingPacketEncryptor : public oxencrypt::ICommandSymEncryptor {
 public:
  std::optional<oxhelper::CByteArrayWrapper> Encrypt(const oxhelper::BCommand&, oxencrypt::IRandomSource&) override {
    return std::nullopt;
  }
};

// A command as the bytes that an acknowledgement's answer or a type 2 payload carries.
oxhelper::CByteArrayWrapper WireOf(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

// The plain content that is later sealed into a SecurePacket. The type is a bare number so that
// tests can also send values no sender would choose, such as 4 or 0xFFFFFFFF. In these tests 0 is
// carrier data, 1 raw bytes, 2 a command and 3 no payload.
oxhelper::BCommand Inner(std::uint32_t sender, std::uint32_t target, std::uint32_t serial, std::uint32_t type,
                         const oxhelper::CByteArrayWrapper& payload) {
  return SecurePacketPayload::Builder()
      .SetSenderID(sender)
      .SetTargetID(target)
      .SetPacketID(serial)
      .SetPayloadType(type)
      .SetPayload(payload)
      .Build();
}

// Two encryptions that share a session key but no connection: each writes to its own recording
// transport, and nothing crosses until the test carries it over. Make has to come first, as it
// creates both from the transports and recorders that are set at that moment.
class SecureNetworkEncryptionTest : public ::testing::Test {
 protected:
  // A sends from serial startB (B's own start), B from startA.
  void Make(std::uint32_t cipher = 3, std::uint32_t startA = 100, std::uint32_t startB = 500,
            oxencrypt::SecureNetworkEncryption::EncryptorFactory encryptorForA = {}) {
    // Kept so that Sealed and OpenAnswer use the same cipher as the two encryptions.
    cipherID = cipher;
    // The settings mirror each other: what is A's start serial is the peer's start serial for B.
    // With the defaults A numbers its packets from 500 and B from 100. A also allows kDeviceB + 1,
    // so that a permitted target other than the remote device can be tried.
    settingsA = PacketSettings(kDeviceB, kConnectionB, startA, startB, {kDeviceB, kDeviceB + 1}, cipher);
    settingsB = PacketSettings(kDeviceA, kConnectionA, startB, startA, {kDeviceA}, cipher);
    // Completions of sends that fail before anything leaves are put on the posted strand, and they
    // wait there until the test calls RunAll.
    a = oxencrypt::SecureNetworkEncryption::Create(lowerA, *settingsA, random, {}, std::move(encryptorForA),
                                                   PosterOn(posted));
    b = oxencrypt::SecureNetworkEncryption::Create(lowerB, *settingsB, random, {}, {}, PosterOn(posted));
    a->RegisterForPackets(atA->Callback());
    b->RegisterForPackets(atB->Callback());
  }

  // A's index-th sent packet, delivered to B; B's acknowledgement answers A's send.
  void CarryToB(std::size_t index) {
    // Wrapping the callback and context of A's send in the acknowledgement closes the circle:
    // whatever B's receiver answers runs straight into A's completion. An index that was not sent
    // makes at() throw.
    const auto sent = lowerA->SentPackets().at(index);
    lowerB->Deliver({}, sent.payload, 0, sent.senderID,
                    oxencrypt::SecureNetworkHelper::CreateTransportRCmdAck(sent.callback, sent.context), contextB);
  }

  // A SecurePacket sealed by hand under the session key.
  oxencrypt::PayloadPtr Sealed(const oxhelper::BCommand& inner, std::uint32_t outerSender = kDeviceA,
                               std::uint32_t connectionID = kConnectionB) {
    // Builds packets that A would not produce itself, with a free choice of serial, type and
    // sender. The outer sender and connection ID are set apart from the inner ones, so the two
    // layers can disagree on purpose.
    auto cryptor = handshaketest::SessionCryptor(cipherID);
    return oxencrypt::CreateBCommandPayload(oxencrypt::SecurePacket::Builder()
                                                .SetSenderID(outerSender)
                                                .SetConnectionID(connectionID)
                                                .SetPayload(inner)
                                                .Build(cryptor, *random)
                                                .value());
  }

  // Delivers to B with an acknowledgement whose content lands in `content`.
  void DeliverToB(const oxencrypt::PayloadPtr& payload, std::optional<oxhelper::CRCmdAck::TContent>* content = nullptr,
                  std::uint32_t senderID = kDeviceA) {
    // The optional stays empty until the acknowledgement is answered, which tells "not yet
    // answered" from "answered without data". An answer can come long after this call, so the
    // optional must outlive the acknowledgement. With a null pointer the answer is dropped.
    lowerB->Deliver({}, payload, 0, senderID, oxhelper::CRCmdAck::Create([content](const oxhelper::CRCmdAck::TContent& c) {
                      if (content) *content = c;
                    }),
                    contextB);
  }

  // The SecurePacketPayload of an acknowledgement's content.
  std::optional<SecurePacketPayload> OpenAnswer(const oxhelper::CRCmdAck::TContent& content) {
    // Undoes both layers of an answer: the outer SecurePacket is parsed, its payload decrypted,
    // and the result read as a SecurePacketPayload. If one of these steps fails the result is
    // empty.
    auto cryptor = handshaketest::SessionCryptor(cipherID);
    const auto packet = oxencrypt::SecurePacket::FromBCommand(oxhelper::BCommand::FromByteArray(content.payload));
    if (!packet) return std::nullopt;
    // Stored before decryption because the returned value covers the inner layer alone, while a
    // test may also want the outer sender and connection ID.
    lastAnswerPacket = packet->GetCommand();
    const auto inner = packet->DecryptPayload(cryptor, *random);
    return inner ? SecurePacketPayload::FromBCommand(*inner) : std::nullopt;
  }

  void AnswerAtB(std::size_t index, const oxhelper::CByteArrayWrapper& bytes) {
    // Answers in the role of B's receiver. The recorder then lets go of its acknowledgements, so
    // that none is held beyond the answer.
    oxencrypt::SecureNetworkHelper::AnswerRCmdAck(atB->At(index).acknowledgement, bytes);
    atB->DropAcknowledgements();
  }

  std::uint32_t cipherID = 3;
  std::shared_ptr<oxencrypt::IRandomSource> random = oxencrypt::CreateRandomSource();
  std::shared_ptr<RecordingSecureNetworkTransport> lowerA = RecordingSecureNetworkTransport::Create();
  std::shared_ptr<RecordingSecureNetworkTransport> lowerB = RecordingSecureNetworkTransport::Create();
  // Holds completions that must not run inside the call that caused them.
  std::shared_ptr<ManualStrand> posted = ManualStrand::Create();
  std::shared_ptr<oxencrypt::KeepAliveEncryptionSettings> settingsA;
  std::shared_ptr<oxencrypt::KeepAliveEncryptionSettings> settingsB;
  std::shared_ptr<oxencrypt::SecureNetworkEncryption> a;
  std::shared_ptr<oxencrypt::SecureNetworkEncryption> b;
  std::shared_ptr<PacketRecorder> atA = std::make_shared<PacketRecorder>();
  std::shared_ptr<PacketRecorder> atB = std::make_shared<PacketRecorder>();
  std::shared_ptr<CompletionRecorder> completions = std::make_shared<CompletionRecorder>();
  // No test puts a target ID in here, so one that is found in a received packet's context was
  // added by the encryption.
  oxencrypt::Context contextB;
  // The outer packet of the answer that OpenAnswer parsed last.
  oxhelper::BCommand lastAnswerPacket;
};

TEST_F(SecureNetworkEncryptionTest, ExchangesPacketsAndEncryptedAcknowledgementsUnderEachCipher) {
  for (const std::uint32_t cipher : {1u, 2u, 3u}) {
    SCOPED_TRACE(cipher);
    // New transports and recorders for each cipher, so that counts and indexes start at 0 again.
    // They must be replaced before Make, which builds the encryptions on them.
    lowerA = RecordingSecureNetworkTransport::Create();
    lowerB = RecordingSecureNetworkTransport::Create();
    atA = std::make_shared<PacketRecorder>();
    atB = std::make_shared<PacketRecorder>();
    completions = std::make_shared<CompletionRecorder>();
    Make(cipher);

    const oxhelper::BCommand request(40, 12, nullptr);
    // Reading the next serial does not use it up; the send does. It is 500 before and 501 after.
    EXPECT_EQ(a->NextPacketID(), 500u);
    a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(request), completions->Callback(), {});
    EXPECT_EQ(a->NextPacketID(), 501u);
    const auto sent = lowerA->SentPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].targetID, kDeviceB);
    EXPECT_EQ(sent[0].senderID, kDeviceA);
    const auto packet = oxencrypt::SecurePacket::FromBCommand(*oxencrypt::GetBCommandFromPayload(sent[0].payload));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetSenderID(), kDeviceA);
    EXPECT_EQ(packet->GetConnectionID(), kConnectionB);

    CarryToB(0);
    ASSERT_EQ(atB->Count(), 1u);
    const ReceivedPacket received = atB->At(0);
    EXPECT_FALSE(received.error);
    EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(received.payload), request);
    // The serial from inside the packet. The transport delivered it with packet ID 0, so the lower
    // layer's number has been replaced.
    EXPECT_EQ(received.packetID, 500u);
    EXPECT_EQ(received.senderID, kDeviceA);
    EXPECT_EQ(received.context.Get(oxencrypt::TargetIDKey()), kDeviceB);
    // Despite its name the value is the last accepted serial: after 500 has been accepted it is
    // 500 and not 501.
    EXPECT_EQ(b->GetExpectedSerial(), 500u);

    const oxhelper::BCommand reply(41, 12, nullptr);
    // The reply takes the way back through both sides: B seals it into the acknowledgement, A
    // opens it, and the completion of A's send receives the plain command.
    AnswerAtB(0, WireOf(reply));
    ASSERT_EQ(completions->Count(), 1u);
    EXPECT_FALSE(completions->At(0).error);
    EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(0).payload), reply);

    // The other way, raw bytes, answered without data.
    b->SendPacket(kDeviceA, kDeviceB, oxencrypt::CreatePayloadFromPayloadType(oxencrypt::PayloadType::ByteArray,
                                                                              Bytes("raw")),
                  completions->Callback(), {});
    const auto back = lowerB->SentPackets().at(0);
    lowerA->Deliver({}, back.payload, 0, back.senderID,
                    oxencrypt::SecureNetworkHelper::CreateTransportRCmdAck(back.callback, back.context), {});
    ASSERT_EQ(atA->Count(), 1u);
    // The two directions count separately: B's first packet is 100, whatever A has sent.
    EXPECT_EQ(atA->At(0).packetID, 100u);
    EXPECT_EQ(Str(oxencrypt::PayloadToByteArray(atA->At(0).payload)), "raw");
    EXPECT_FALSE(oxencrypt::IsBCommandPayload(atA->At(0).payload));
    // Answering with no bytes is a success without data: the completion gets no error and a null
    // payload rather than an empty one.
    oxencrypt::SecureNetworkHelper::AnswerRCmdAck(atA->At(0).acknowledgement, {});
    atA->DropAcknowledgements();
    ASSERT_EQ(completions->Count(), 2u);
    EXPECT_FALSE(completions->At(1).error);
    EXPECT_EQ(completions->At(1).payload, nullptr);
  }
}

TEST_F(SecureNetworkEncryptionTest, AnEmptyAnswerTravelsEncryptedAsPayloadType3WithTheAnsweredSerial) {
  Make();
  a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), completions->Callback(),
                {});
  std::optional<oxhelper::CRCmdAck::TContent> content;
  // Delivered with an acknowledgement of the test's own instead of through CarryToB, so that the
  // sealed answer can be opened before A gets to see it.
  DeliverToB(lowerA->SentPackets().at(0).payload, &content);
  AnswerAtB(0, {});
  ASSERT_TRUE(content);
  EXPECT_EQ(content->ackResult, 1);
  const auto answer = OpenAnswer(*content);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetSenderID(), kDeviceB);
  EXPECT_EQ(answer->GetTargetID(), kDeviceA);
  // An answer repeats the serial of the packet it answers (500) and does not take one from B's own
  // count, which starts at 100. A uses it to match the answer to its send.
  EXPECT_EQ(answer->GetPacketID(), 500u);
  EXPECT_EQ(answer->GetPayloadType(), oxencrypt::PayloadType::None);
  EXPECT_TRUE(answer->GetPayload().IsEmpty());
  const auto outer = oxencrypt::SecurePacket::FromBCommand(lastAnswerPacket);
  EXPECT_EQ(outer->GetSenderID(), kDeviceB);
  EXPECT_EQ(outer->GetConnectionID(), kConnectionA);

  // Back at A: success without payload.
  const auto sent = lowerA->SentPackets().at(0);
  // Puts the sealed answer into A's send by hand, the step that CarryToB would have done.
  sent.callback({}, oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand,
                                                          oxhelper::CByteArrayWrapper(content->payload, 1)),
                sent.context);
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_FALSE(completions->At(0).error);
  EXPECT_EQ(completions->At(0).payload, nullptr);
}

// A serial is accepted if it is 1 to 10 ahead of the last accepted one, counted modulo 2^32. From
// 4294967294 to 3 is 5 ahead; from 13 to 24 is 11 and too far; from 3 back to 2 counts as almost
// 2^32 ahead.
TEST_F(SecureNetworkEncryptionTest, TheReceiveWindowFollowsTheLastAcceptedSerialAcrossTheWrap) {
  LogCapture log;
  Make(3, 100, 4294967294u);
  // A duplicate and a refused packet differ in what the receiver sees: nothing for the duplicate,
  // an error without payload for the refused one.
  enum Outcome { kDelivered, kDuplicate, kRefused };
  struct Step {
    std::uint32_t serial;
    Outcome outcome;
    // The last accepted serial after the step. Duplicates and refused packets leave it alone.
    std::uint32_t expectedAfter;
  };
  const std::vector<Step> steps{
      {4294967294u, kDelivered, 4294967294u},  // the own start serial
      {3, kDelivered, 3},                      // 5 ahead, across the wrap
      {3, kDuplicate, 3},                      // the same serial again
      {4294967294u, kDuplicate, 3},            // an earlier accepted one, across the wrap
      {2, kRefused, 3},                        // behind, never accepted
      {13, kDelivered, 13},                    // 10 ahead
      {24, kRefused, 13},                      // 11 ahead
  };
  // The steps build on each other, because each is judged against the serials accepted before it.
  // Changing their order changes the outcomes.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.serial);
    const std::size_t before = atB->Count();
    DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, step.serial, 1, Bytes("x"))));
    if (step.outcome == kDuplicate) {
      EXPECT_EQ(atB->Count(), before) << "delivered again, or refused as an error";
    } else {
      // A refused packet is still reported upwards, so the count grows by one for it just as for a
      // delivered one.
      ASSERT_EQ(atB->Count(), before + 1);
      const ReceivedPacket packet = atB->At(before);
      if (step.outcome == kDelivered) {
        EXPECT_FALSE(packet.error);
        EXPECT_EQ(packet.packetID, step.serial);
      } else {
        EXPECT_EQ(packet.error, TransportError(3));
        EXPECT_EQ(packet.payload, nullptr);
      }
    }
    EXPECT_EQ(b->GetExpectedSerial(), step.expectedAfter);
  }
  EXPECT_TRUE(log.Contains(
      L"SecureNetworkEncryption::ReceivePacket: invalid serial number (24, expected 13, maximum gap is 10)", 200));
  EXPECT_TRUE(log.Contains(
      L"SecureNetworkEncryption::ReceivePacket: invalid serial number (2, expected 3, maximum gap is 10)", 200));
  EXPECT_TRUE(log.Contains(L"SecureNetworkEncryption::ReceivePacket: serial number 3 received again, not delivered",
                           200));
}

// A copy of a packet (replayed by anyone on the path, or resent by the path
// itself) is acknowledged again with the answer the first copy got, so that a
// sender that lost the acknowledgement still hears it; it is never delivered
// again. Copies that arrive before that answer get it with the first.
TEST_F(SecureNetworkEncryptionTest, AReplayedPacketIsAcknowledgedAgainButDeliveredOnce) {
  Make();
  const oxhelper::BCommand request(40, 12, nullptr);
  a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(request), completions->Callback(), {});
  const oxencrypt::PayloadPtr captured = lowerA->SentPackets().at(0).payload;
  CarryToB(0);
  ASSERT_EQ(atB->Count(), 1u);

  std::optional<oxhelper::CRCmdAck::TContent> early;
  // The second copy arrives while the first is delivered but unanswered. It has to wait, since
  // there is no answer yet that could be repeated.
  DeliverToB(captured, &early);
  EXPECT_FALSE(early) << "answered before the first copy was";
  const oxhelper::BCommand reply(41, 12, nullptr);
  // One answer serves two senders: it completes A's send through the first copy and fills the
  // acknowledgement of the copy that was waiting.
  AnswerAtB(0, WireOf(reply));
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(0).payload), reply);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->ackResult, 1);
  const auto answer = OpenAnswer(*early);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetPacketID(), 500u);
  EXPECT_EQ(Str(answer->GetPayload()), Str(WireOf(reply)));

  std::optional<oxhelper::CRCmdAck::TContent> late;
  // This copy comes after the answer, so it is acknowledged within the call from what B has
  // remembered for serial 500.
  DeliverToB(captured, &late);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->ackResult, 1);
  // Compared while still encrypted, which shows that both copies were given the same sealed bytes
  // and not merely the same content.
  EXPECT_EQ(Str(oxhelper::CByteArrayWrapper(late->payload, 1)), Str(oxhelper::CByteArrayWrapper(early->payload, 1)));
  EXPECT_EQ(atB->Count(), 1u) << "a copy was delivered again";

  // Once the window has moved past what it remembers, the copy is refused.
  for (std::uint32_t serial = 510; serial <= 570; serial += 10)
    DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, serial, 1, Bytes("x"))));
  // One delivery from the start plus the seven serials 510 to 570. They go in steps of 10, the
  // largest gap that is accepted, to move the window as fast as possible.
  ASSERT_EQ(atB->Count(), 8u);
  DeliverToB(captured);
  // Serial 500 is now behind the window and no longer known as accepted. The copy is therefore
  // reported as an error, which makes nine, instead of being acknowledged quietly.
  ASSERT_EQ(atB->Count(), 9u);
  EXPECT_EQ(atB->At(8).error, TransportError(3));
}

// A copy that waits for the answer of its first copy is let go, its sender
// hearing "not handled" (6), when the window moves past its serial, and not
// one packet earlier, even while the first copy is still unanswered.
TEST_F(SecureNetworkEncryptionTest, AWaitingCopyIsLetGoWhenTheWindowMovesPastItsSerial) {
  Make();
  const oxencrypt::PayloadPtr first = Sealed(Inner(kDeviceA, kDeviceB, 500, 1, Bytes("x")));
  // This first copy is not answered at any point of the test, so the second copy has nothing to
  // wait for but the window.
  DeliverToB(first);
  ASSERT_EQ(atB->Count(), 1u);
  std::optional<oxhelper::CRCmdAck::TContent> waiting;
  DeliverToB(first, &waiting);
  EXPECT_FALSE(waiting);
  // 560 leaves 500 in the window (497 .. 560); 570 moves it out.
  for (std::uint32_t serial = 510; serial <= 560; serial += 10) {
    DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, serial, 1, Bytes("x"))));
    EXPECT_FALSE(waiting) << "let go at " << serial;
  }
  // With 570 accepted the window covers 507 to 570, which is 64 serials, and 500 falls out of it.
  DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, 570, 1, Bytes("x"))));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->ackResult, 6);
  // The waiting copy gets the bare result 6 with zero bytes of data, not a sealed answer.
  EXPECT_EQ(waiting->payload.first, 0u);
  // The first packet and the seven from 510 to 570; the copy that waited was not delivered.
  EXPECT_EQ(atB->Count(), 8u);
}

TEST_F(SecureNetworkEncryptionTest, AcknowledgeOnlyCommandsAndRefusedPayloadTypesStillMoveTheWindow) {
  LogCapture log;
  Make();
  std::optional<oxhelper::CRCmdAck::TContent> content;
  // The encryption answers this command (class 15, type 21) by itself: the receiver does not see
  // it, and the sender gets result 1 without data. Its serial 503 is accepted all the same.
  DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, 503, 2, WireOf(oxhelper::BCommand(21, 15, nullptr)))), &content);
  EXPECT_EQ(atB->Count(), 0u);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->ackResult, 1);
  EXPECT_EQ(content->payload.first, 0u);
  EXPECT_EQ(b->GetExpectedSerial(), 503u);

  // The number of packets delivered so far doubles as an offset, so the three types use the
  // serials 504, 505 and 506. Each must be new, or the packet would count as a duplicate and not
  // reach the type check.
  for (const std::uint32_t type : {4u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    const std::size_t before = atB->Count();
    const auto acknowledgement = oxhelper::CRCmdAck::Create({});
    lowerB->Deliver({}, Sealed(Inner(kDeviceA, kDeviceB, 504 + before, type, Bytes("x"))), 0, 77, acknowledgement, {});
    ASSERT_EQ(atB->Count(), before + 1);
    const ReceivedPacket packet = atB->At(before);
    EXPECT_EQ(packet.error, TransportError(3));
    EXPECT_EQ(packet.payload, nullptr);
    // These packets were opened and passed the serial check before their type was refused, so the
    // error carries the inner serial and sender and not the 0 and 77 from the transport.
    EXPECT_EQ(packet.packetID, 504 + before);
    EXPECT_EQ(packet.senderID, kDeviceA);  // the inner sender
    // The receiver gets an acknowledgement made by the encryption and not the transport's own.
    EXPECT_NE(packet.acknowledgement, acknowledgement);
    EXPECT_EQ(b->GetExpectedSerial(), 504 + before);
    EXPECT_TRUE(log.Contains(
        L"SecureNetworkEncryption::HandleReceivedSecurePacketPayloadMessage: Invalid payload type " +
            std::to_wstring(type),
        200));
  }

  // A carrier command goes out as type 0, which a receiver of this kind refuses.
  a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateCCommandPayload(7, Bytes("cc")), nullptr, {});
  auto cryptor = handshaketest::SessionCryptor(3);
  // A's packet is opened by hand because B would report just an error for it, without the type or
  // the content.
  const auto inner = oxencrypt::SecurePacket::FromBCommand(
                         *oxencrypt::GetBCommandFromPayload(lowerA->SentPackets().at(0).payload))
                         ->DecryptPayload(cryptor, *random);
  EXPECT_EQ(SecurePacketPayload::FromBCommand(*inner)->GetPayloadType(), oxencrypt::PayloadType::CCommandData);
  EXPECT_EQ(Str(SecurePacketPayload::FromBCommand(*inner)->GetPayload()), "cc");
}

TEST_F(SecureNetworkEncryptionTest, OnlyTheInnerSenderCounts) {
  Make();
  // The outer sender 777, the connection ID 9 and the transport's sender 888 all fail to match the
  // settings, and still the packet is accepted. At this layer the inner sender ID decides, and it
  // is also the one reported.
  DeliverToB(Sealed(Inner(kDeviceA, kDeviceB, 500, 1, Bytes("x")), 777, 9), nullptr, 888);
  ASSERT_EQ(atB->Count(), 1u);
  EXPECT_FALSE(atB->At(0).error);
  EXPECT_EQ(atB->At(0).senderID, kDeviceA);
}

TEST_F(SecureNetworkEncryptionTest, RefusesReceivedPacketsItCannotAcceptWithoutAcknowledgingThem) {
  Make();
  oxhelper::BCommand garbage(oxencrypt::SecurePacket::kCommandType, 15, nullptr);
  // The length is passed because the literal contains zero bytes, at which a C string would end.
  // Type and class are those of a real SecurePacket, so the packet gets as far as decryption
  // before it fails.
  garbage.AddParam(oxencrypt::SecurePacket::kPayload, "\x0c\0\0\0not a ciphertext at all", 26);
  struct Case {
    const char* name;
    boost::system::error_code error;
    oxencrypt::PayloadPtr payload;
    // The error that B's receiver gets. One from below is handed on as it is; what this layer
    // refuses itself becomes transport error 3.
    boost::system::error_code delivered;
    std::wstring line;
    // A level of 0 means that no particular log line is expected.
    int level;
  };
  // The cases go from the outside in, each failing one step later than the one before: error,
  // missing payload, no command, no SecurePacket, failed decryption, wrong inner type, sender that
  // is not allowed. The first one carries a valid packet to show that the error wins over it.
  const std::vector<Case> cases{
      {"error from below", SecureNetworkError(6), Sealed(Inner(kDeviceA, kDeviceB, 500, 1, Bytes("x"))),
       SecureNetworkError(6), L"", 0},
      {"no payload", {}, nullptr, TransportError(3), L"", 0},
      {"raw bytes", {}, oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")), TransportError(3), L"", 0},
      {"no secure packet", {}, oxencrypt::CreateBCommandPayload(Inner(kDeviceA, kDeviceB, 500, 1, Bytes("x"))),
       TransportError(3), L"", 0},
      {"undecryptable", {}, oxencrypt::CreateBCommandPayload(garbage), TransportError(3),
       L"SecureNetworkEncryption::DecryptSecurePacket: decryption of payload failed", 300},
      {"inner of another type", {}, Sealed(oxhelper::BCommand(13, 15, nullptr)), TransportError(3),
       L"SecureNetworkEncryption::DecryptSecurePacket: payload has invalid type (CC=15 CT=13)", 300},
      {"sender not allowed", {}, Sealed(Inner(999, kDeviceB, 500, 1, Bytes("x"))), TransportError(3),
       L"SecureNetworkEncryption::DecryptSecurePacket: invalid sender ID (999)", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::size_t before = atB->Count();
    std::optional<std::int32_t> answered;
    // The 61 and 62 differ from the inner serial 500 and sender 1000, so the checks below can tell
    // which pair is reported. For a packet refused this early it is the transport's.
    lowerB->Deliver(c.error, c.payload, 61, 62, oxhelper::CRCmdAck::Create([&](const oxhelper::CRCmdAck::TContent& content) {
                      answered = content.ackResult;
                    }),
                    contextB);
    ASSERT_EQ(atB->Count(), before + 1);
    const ReceivedPacket packet = atB->At(before);
    EXPECT_EQ(packet.error, c.delivered);
    EXPECT_EQ(packet.payload, nullptr);
    EXPECT_EQ(packet.packetID, 61u);
    EXPECT_EQ(packet.senderID, 62u);
    ASSERT_TRUE(packet.acknowledgement);
    // Dropped unanswered by this layer: the sender hears the default result.
    EXPECT_EQ(answered, std::optional<std::int32_t>(oxrcmd::AckResult_NotHandled));
    if (c.level) EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(b->GetExpectedSerial(), 500u);
  }
}

TEST_F(SecureNetworkEncryptionTest, ChecksEveryAcknowledgementAgainstTheSerialItAnswers) {
  Make();
  oxhelper::BCommand garbage(oxencrypt::SecurePacket::kCommandType, 15, nullptr);
  garbage.AddParam(oxencrypt::SecurePacket::kPayload, "garbage!", 8);
  struct Case {
    const char* name;
    boost::system::error_code error;
    // The answer for the packet of the serial.
    std::function<oxencrypt::PayloadPtr(std::uint32_t)> answer;
    // The error that A's completion gets; an empty one means success.
    boost::system::error_code completed;
    std::wstring line;  // %1% the serial; empty: no line
  };
  // An answer as B would seal it: from B to A, marked with A's connection ID and naming the serial
  // it claims to answer.
  const auto sealedAnswer = [this](std::uint32_t serial, std::uint32_t type, const oxhelper::CByteArrayWrapper& data) {
    return Sealed(Inner(kDeviceB, kDeviceA, serial, type, data), kDeviceB, kConnectionA);
  };
  // Just the last case succeeds. An error from below reaches the caller unchanged, and an answer
  // that cannot be used turns into transport error 3 rather than leaving the send without a
  // completion.
  const std::vector<Case> cases{
      {"error from below", TransportError(4), [](std::uint32_t) { return nullptr; }, TransportError(4), L""},
      {"no payload", {}, [](std::uint32_t) { return nullptr; }, TransportError(3),
       L"SecureNetworkEncryption::ReceiveAckCallback: empty payload in %1% packet"},
      {"raw bytes", {}, [](std::uint32_t) { return oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")); },
       TransportError(3), L"SecureNetworkEncryption::ReceiveAckCallback: payload is not a SecurePacket in %1% packet"},
      {"a reset", {},
       [](std::uint32_t) { return oxencrypt::CreateBCommandPayload(oxhelper::BCommand(10, 15, nullptr)); },
       TransportError(3), L"SecureNetworkEncryption::ReceiveAckCallback: payload is not a SecurePacket in %1% packet"},
      {"undecryptable", {}, [&](std::uint32_t) { return oxencrypt::CreateBCommandPayload(garbage); }, TransportError(3),
       L"SecureNetworkEncryption::ReceiveAckCallback: SecurePacket contains an invalid SecurePacketPayload in %1% "
       L"packet"},
      {"another serial", {}, [&](std::uint32_t serial) { return sealedAnswer(serial + 1, 3, {}); }, TransportError(3),
       L""},
      {"carrier data", {}, [&](std::uint32_t serial) { return sealedAnswer(serial, 0, Bytes("x")); },
       TransportError(3), L"SecureNetworkEncryption::ReceiveAckCallback: Unsupported payload type in %1% packet"},
      {"raw answer", {}, [&](std::uint32_t serial) { return sealedAnswer(serial, 1, Bytes("ok")); },
       boost::system::error_code(), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Read before the send because this is the serial the send will use. One encryption serves all
    // cases, so it goes up by one from case to case, beginning at 500.
    const std::uint32_t serial = a->NextPacketID();
    const auto recorder = std::make_shared<CompletionRecorder>();
    a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), recorder->Callback(),
                  {});
    const auto sent = lowerA->SentPackets().back();
    // Calls the completion that the transport was given, in the transport's place, so no device B
    // takes part in this test.
    sent.callback(c.error, c.answer(serial), sent.context);
    ASSERT_EQ(recorder->Count(), 1u);
    EXPECT_EQ(recorder->At(0).error, c.completed);
    if (!c.line.empty())
      EXPECT_TRUE(log.Contains((boost::wformat(c.line) % serial).str(), 200)) << log.Lines().size();
    // This line names two serials and the table has room for one, so it is checked here: an answer
    // for 501 to packet 500 logs "(501, expected 500)".
    if (std::string(c.name) == "another serial")
      EXPECT_TRUE(log.Contains((boost::wformat(L"SecureNetworkEncryption::ReceiveAckCallback: invalid serial number "
                                               L"(%1%, expected %2%)") %
                                (serial + 1) % serial)
                                   .str(),
                               200));
    if (std::string(c.name) == "raw answer") EXPECT_EQ(Str(oxencrypt::PayloadToByteArray(recorder->At(0).payload)), "ok");
  }
}

TEST_F(SecureNetworkEncryptionTest, ASendToATargetNotAllowedSendsNothingAndFailsLater) {
  LogCapture log;
  Make();
  oxencrypt::Context context;
  // An arbitrary mark that lets the test recognise its context when the completion hands it back.
  context.Set(oxencrypt::TargetIDKey(), 5u);
  a->SendPacket(3000, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), completions->Callback(),
                context);
  // A refused send without a completion must do no harm, and it must not add to the count after
  // RunAll.
  a->SendPacket(3000, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), nullptr, context);
  EXPECT_TRUE(log.Contains(L"SecureNetworkEncryption::SendPacket: invalid target ID (3000)", 300));
  EXPECT_TRUE(lowerA->SentPackets().empty());
  // A refused send uses up no serial. A gap left here would bring the peer's limit of 10 closer
  // with every refusal.
  EXPECT_EQ(a->NextPacketID(), 500u);
  EXPECT_EQ(completions->Count(), 0u);  // never inside SendPacket
  posted->RunAll();
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));
  EXPECT_EQ(completions->At(0).payload, nullptr);
  EXPECT_EQ(completions->At(0).context.Get(oxencrypt::TargetIDKey()), 5u);

  // Any allowed ID is a target, the packet still goes to the remote ID.
  a->SendPacket(kDeviceB + 1, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), nullptr, {});
  ASSERT_EQ(lowerA->SentPackets().size(), 1u);
  EXPECT_EQ(lowerA->SentPackets()[0].targetID, kDeviceB);
}

TEST_F(SecureNetworkEncryptionTest, AFailedEncryptionSendsNothingAndFailsLater) {
  LogCapture log;
  // Replaces the encryptor on A's side alone. The factory ignores the cipher and the key it is
  // offered.
  Make(3, 100, 500, [](std::uint32_t, const std::shared_ptr<const oxencrypt::CryptoKey>&) {
    return std::make_shared<FailingPacketEncryptor>();
  });
  a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), completions->Callback(),
                {});
  EXPECT_TRUE(lowerA->SentPackets().empty());
  // The serial is still free after the failure, so the next packet can go out as 500, the start
  // serial that B expects.
  EXPECT_EQ(a->NextPacketID(), 500u);
  handshaketest::ExpectLastErrors(log,
                                  {L"SecurePacket::Builder::Build: encryption of payload failed",
                                   L"SecureNetworkEncryption::EncryptSecurePacket: encryption of secure packet failed"},
                                  "encryption failure");
  EXPECT_EQ(completions->Count(), 0u);
  posted->RunAll();
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));
}

// An acknowledgement that arrives after its encryption is gone still
// completes the send: an error from below as it is (a connection's reset
// codes stay retryable), any other answer as "Failed to Send".
TEST_F(SecureNetworkEncryptionTest, APacketInFlightWhileItsEncryptionIsDestroyedStillCompletes) {
  Make();
  for (int i = 0; i < 3; ++i)
    a->SendPacket(kDeviceB, kDeviceA, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), completions->Callback(),
                  {});
  // The copies keep callbacks and contexts available after the encryption is gone, as a transport
  // with packets in flight would.
  const auto sent = lowerA->SentPackets();
  a.reset();
  // The encryption has taken its receiver off the transport, which also shows that the callbacks
  // held in the copies do not keep it alive.
  EXPECT_EQ(lowerA->Receivers(), 0u);

  // A correct answer for serial 500, the first of the three packets. It cannot count as success
  // any more, since nothing is left that could open and check it.
  const auto answer = Sealed(Inner(kDeviceB, kDeviceA, 500, 3, {}), kDeviceB, kConnectionA);
  sent[0].callback({}, answer, sent[0].context);
  sent[1].callback(SecureNetworkError(6), nullptr, sent[1].context);
  sent[2].callback({}, nullptr, sent[2].context);
  ASSERT_EQ(completions->Count(), 3u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));
  EXPECT_EQ(completions->At(0).payload, nullptr);
  EXPECT_EQ(completions->At(1).error, SecureNetworkError(6));
  EXPECT_EQ(completions->At(2).error, TransportError(4));
}

// The send queue replays its sends under its mutex; a refused target must not
// complete inside the replay, where a caller that sends again would deadlock.
TEST_F(SecureNetworkEncryptionTest, ACompletionOfARefusedReplayedSendMaySendAgainAtOnce) {
  Make();
  const auto queue = oxencrypt::SendQueueTransport::Create();
  // True exactly while SetTransport runs, so that the completion can tell whether it was called
  // from inside the replay.
  bool insideQueueCall = false;
  int completed = 0;
  int completedInsideQueueCall = 0;
  // The function refers to itself and to the locals around it by reference, so the completions
  // must all have run before the test ends; RunAll sees to that.
  std::function<void(const boost::system::error_code&, const oxencrypt::PayloadPtr&, const oxencrypt::Context&)>
      sendAgain = [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr&, const oxencrypt::Context&) {
        EXPECT_EQ(error, TransportError(4));
        if (insideQueueCall) {
          ++completedInsideQueueCall;  // sending again here would deadlock on the queue's mutex
          return;
        }
        // The first completion alone sends again. Without this condition each refusal would cause
        // the next one and RunAll would not come to an end.
        if (++completed == 1) queue->SendPacket(3000, kDeviceA, nullptr, sendAgain, {});
      };
  // The queue has no transport yet, so this send is kept and reaches the encryption in
  // SetTransport, which is where target 3000 is refused.
  queue->SendPacket(3000, kDeviceA, nullptr, sendAgain, {});
  insideQueueCall = true;
  queue->SetTransport(a);
  insideQueueCall = false;
  // Runs the first completion, whose new send is refused in turn and posts another. That one is
  // run here as well, which gives the two completions counted below.
  posted->RunAll();
  EXPECT_EQ(completedInsideQueueCall, 0);
  EXPECT_EQ(completed, 2);
}

TEST_F(SecureNetworkEncryptionTest, RefusesToBeMadeWithoutItsParts) {
  // Transport and random source are valid here, so the unknown cipher ID 9 is the one reason for
  // the exception. The checks below take good settings and leave out one part at a time.
  const auto settings = PacketSettings(kDeviceB, kConnectionB, 1, 2, {kDeviceB}, 9);  // no such cipher
  EXPECT_THROW(oxencrypt::SecureNetworkEncryption::Create(lowerA, *settings, random), std::invalid_argument);
  const auto good = PacketSettings(kDeviceB, kConnectionB, 1, 2, {kDeviceB});
  EXPECT_THROW(oxencrypt::SecureNetworkEncryption::Create(nullptr, *good, random), std::invalid_argument);
  EXPECT_THROW(oxencrypt::SecureNetworkEncryption::Create(lowerA, *good, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace oxtest::secure_network_encryption_test

// The loopback transport over a recording session transport, with a strand
// the test runs: local deliveries for the device's own IDs, everything else
// passed down, and no completion ever inside SendPacket.
#include "encryption/securenetwork/LoopbackTransport.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SendQueueTransport.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::loopback_transport_test {
namespace {

using namespace oxtest::securechanneltest;

// Puts the loopback between packet and completion recorders above and a recording session
// transport below. Work posted to the manual strand waits until a test calls RunAll, so a test can
// look at the state before and after it.
class LoopbackTransportTest : public ::testing::Test {
 protected:
  // Builds a command that the tests recognise later by its type alone.
  oxencrypt::PayloadPtr Command(std::uint8_t type) { return oxencrypt::CreateBCommandPayload(oxhelper::BCommand(type)); }

  // Own ID 100, provider IDs 14 and 300.
  std::shared_ptr<TestSecureNetworkPlattform> plattform =
      std::make_shared<TestSecureNetworkPlattform>(100, std::vector<std::uint32_t>{14, 300});
  std::shared_ptr<RecordingSecureNetwork> network = std::make_shared<RecordingSecureNetwork>(plattform);
  std::shared_ptr<RecordingSecureNetworkTransport> session = RecordingSecureNetworkTransport::Create();
  std::shared_ptr<ManualStrand> strand = ManualStrand::Create();
  // Declared after the platform, session and strand it is created from, since members are
  // initialised in this order.
  std::shared_ptr<oxencrypt::LoopbackTransport> loopback =
      oxencrypt::LoopbackTransport::Create(plattform, session, strand);
  std::shared_ptr<PacketRecorder> packets = std::make_shared<PacketRecorder>();
  std::shared_ptr<CompletionRecorder> completions = std::make_shared<CompletionRecorder>();
};

TEST_F(LoopbackTransportTest, DeliversSendsToOwnIDsLocallyOnItsStrand) {
  loopback->RegisterForPackets(packets->Callback());
  for (const std::uint32_t ownID : {100u, 14u, 300u}) {
    loopback->SendPacket(ownID, 555, Command(3), completions->Callback(), oxencrypt::MakeSecureNetworkContext(network));
  }
  // SendPacket has returned, yet nothing was delivered: the packets wait on the strand, and none
  // went down to the session.
  EXPECT_EQ(packets->Count(), 0u);
  EXPECT_TRUE(session->SentPackets().empty());

  strand->RunAll();
  ASSERT_EQ(packets->Count(), 3u);
  const std::vector<std::uint32_t> targets{100, 14, 300};
  for (std::size_t i = 0; i < 3; ++i) {
    const ReceivedPacket packet = packets->At(i);
    EXPECT_FALSE(packet.error);
    EXPECT_EQ(oxencrypt::GetBCommandFromPayload(packet.payload)->GetCommandType(), 3);
    EXPECT_EQ(packet.packetID, 0u);
    EXPECT_EQ(packet.senderID, 555u);
    // The device answers to several IDs, so the receiver learns from the context which one was
    // addressed.
    EXPECT_EQ(packet.context.Get(oxencrypt::TargetIDKey()), targets[i]);
    EXPECT_EQ(packet.context.Get(oxencrypt::SecureNetworkKey()), network);
    ASSERT_TRUE(packet.acknowledgement);
  }

  // The receiver's answer completes the send; an unanswered one reports "not handled".
  oxhelper::BCommand answer(8, 15, nullptr);
  oxencrypt::SecureNetworkHelper::AnswerRCmdAck(packets->At(0).acknowledgement,
                                                oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
  // Releases all acknowledgements. The two unanswered sends complete now, while the first, already
  // answered, must not complete again: the count is 3, not 4.
  packets->DropAcknowledgements();
  ASSERT_EQ(completions->Count(), 3u);
  const Completion answered = completions->At(0);
  EXPECT_FALSE(answered.error);
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(answered.payload), answer);
  // The target ID is added for the receiver's context only and does not come back to the sender.
  EXPECT_FALSE(answered.context.Has(oxencrypt::TargetIDKey()));
  EXPECT_EQ(completions->At(1).error, oxrcmd::MakeRCommandError(oxrcmd::Error_NotHandled));
}

TEST_F(LoopbackTransportTest, PassesEveryOtherSendToTheSessionTransportUnchanged) {
  loopback->RegisterForPackets(packets->Callback());
  oxencrypt::Context context = oxencrypt::MakeSecureNetworkContext(network);
  // 101 and 13 lie right beside the own IDs 100 and 14, so only exact matches count as local. The
  // sender is the device itself, which makes no difference: the target alone decides.
  loopback->SendPacket(101, 100, Command(5), completions->Callback(), context);
  loopback->SendPacket(13, 100, Command(6), nullptr, context);

  const auto sent = session->SentPackets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].targetID, 101u);
  EXPECT_EQ(sent[0].senderID, 100u);
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(sent[0].payload)->GetCommandType(), 5);
  EXPECT_EQ(sent[0].context.Get(oxencrypt::SecureNetworkKey()), network);
  // A missing callback goes down as missing and is not replaced by a wrapper.
  EXPECT_FALSE(sent[1].callback);
  // Plays the session's part and fails the send; the error must reach the caller unchanged.
  sent[0].callback(TransportError(4), nullptr, context);
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));
  // Sends that are passed down do not use the strand at all.
  EXPECT_EQ(strand->Pending(), 0u);
}

TEST_F(LoopbackTransportTest, PassesTheSessionTransportsPacketsOnAndAsksItForPacketIDs) {
  loopback->RegisterForPackets(packets->Callback());
  // The loopback must ask the session for the number; counting on its own would not give 12.
  session->SetNextPacketID(12);
  EXPECT_EQ(loopback->NextPacketID(), 12u);
  const auto acknowledgement = oxhelper::CRCmdAck::Create({});
  // Even an error passes upwards, with packet ID, sender and acknowledgement unchanged. No RunAll
  // is needed, since the session's packets do not go through the strand.
  session->Deliver(TransportError(2), Command(7), 3, 4, acknowledgement, oxencrypt::MakeSecureNetworkContext(network));
  ASSERT_EQ(packets->Count(), 1u);
  EXPECT_EQ(packets->At(0).error, TransportError(2));
  EXPECT_EQ(packets->At(0).packetID, 3u);
  EXPECT_EQ(packets->At(0).senderID, 4u);
  EXPECT_EQ(packets->At(0).acknowledgement, acknowledgement);
}

TEST_F(LoopbackTransportTest, ASendAfterThePlatformIsGoneFailsWithUnknownErrorOnTheStrand) {
  // The network was built with the platform as well, so both pointers have to go before the
  // platform can be destroyed. The test relies on the loopback not keeping it alive.
  plattform.reset();
  network.reset();
  loopback->SendPacket(100, 1, Command(3), completions->Callback(), {});
  // Without a callback the failure has nobody to tell, which must do no harm; only one completion
  // is counted below.
  loopback->SendPacket(100, 1, Command(3), nullptr, {});
  // Even this failure is not reported inside SendPacket but waits for the strand.
  EXPECT_EQ(completions->Count(), 0u);
  strand->RunAll();
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(oxencrypt::SecureNetworkTransportErrorCategory::UnknownError));
  EXPECT_EQ(completions->At(0).error.message(), "UnknownError in Transport");
  // 100 was an own ID, but without a platform the packet is not handed to the session as a foreign
  // one either.
  EXPECT_TRUE(session->SentPackets().empty());
}

// A send queue above the loopback calls down holding its mutex; a receiver
// that answers at once and a caller that sends again from the completion
// must find the queue free.
TEST_F(LoopbackTransportTest, ACompletionThatSendsAgainAtOnceRunsOutsideTheSend) {
  const auto queue = oxencrypt::SendQueueTransport::Create();
  queue->SetTransport(loopback);
  // The receiver answers during delivery, the shortest possible way from a send to its completion.
  loopback->RegisterForPackets([](const boost::system::error_code&, const oxencrypt::PayloadPtr&, std::uint32_t,
                                  std::uint32_t, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                  const oxencrypt::Context&) {
    oxencrypt::SecureNetworkHelper::AnswerRCmdAck(acknowledgement, {});
  });

  // True only while a SendPacket call is on the stack, which is how the completion notices that it
  // runs inside one.
  bool insideSend = false;
  int completed = 0;
  int completedInsideSend = 0;
  // Declared as std::function because the lambda passes itself on by name, which auto would not
  // allow in its own initialiser.
  std::function<void(const boost::system::error_code&, const oxencrypt::PayloadPtr&, const oxencrypt::Context&)>
      sendAgain = [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr&, const oxencrypt::Context&) {
        EXPECT_FALSE(error);
        if (insideSend) {
          ++completedInsideSend;  // sending again here would deadlock on the queue's mutex
          return;
        }
        // Only the first completion sends again, so the chain ends after two.
        if (++completed == 1) {
          insideSend = true;
          queue->SendPacket(100, 1, Command(3), sendAgain, {});
          insideSend = false;
        }
      };
  insideSend = true;
  queue->SendPacket(100, 1, Command(3), sendAgain, {});
  insideSend = false;
  // One RunAll has to cover both rounds, including the work that the first completion posts while
  // it runs.
  strand->RunAll();
  EXPECT_EQ(completedInsideSend, 0);
  EXPECT_EQ(completed, 2);
}

}  // namespace
}  // namespace oxtest::loopback_transport_test

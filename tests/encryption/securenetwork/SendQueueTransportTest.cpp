// The send queue over a recording transport: sends and flags held until the
// transport is set, replayed in order, abandoned ones completed with 4; the
// cancel transport and the transports' error category.
#include "encryption/securenetwork/SendQueueTransport.h"

#include "encryption/securenetwork/CallbackCancelTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::send_queue_transport_test {
namespace {

using namespace oxtest::securechanneltest;

// The number travels as the one-byte command type, so a test can tell payloads apart at the far
// end with GetCommandType. Numbers must stay below 256, or the cast would fold two of them
// together.
oxencrypt::PayloadPtr Numbered(int number) {
  oxhelper::BCommand command(static_cast<std::uint8_t>(number));
  return oxencrypt::CreateBCommandPayload(command);
}

TEST(SendQueueTransportTest, CallsBeforeTheTransportAreReplayedInOrderAndLaterOnesPassStraightDown) {
  const auto queue = oxencrypt::SendQueueTransport::Create();
  const auto inner = RecordingSecureNetworkTransport::Create();
  // 77 differs from the 0 the queue answers on its own, so the second NextPacketID check shows
  // that the call reached the inner transport.
  inner->SetNextPacketID(77);
  const auto completions = std::make_shared<CompletionRecorder>();

  EXPECT_EQ(queue->NextPacketID(), 0u);
  queue->SendPacket(5, 1, Numbered(1), completions->Callback(), {});
  queue->SetFlag(true);
  // A send without a callback stands between two that have one, so a replay that mixed up
  // callbacks and sends would show.
  queue->SendPacket(6, 1, Numbered(2), nullptr, {});
  queue->SendPacket(7, 2, Numbered(3), completions->Callback(), {});
  EXPECT_TRUE(inner->SentPackets().empty());

  // The replay happens inside this call: the sends to 5, 6 and 7 and the flag true go down before
  // it returns. The send to 8 and the flag false that follow therefore cannot overtake them.
  queue->SetTransport(inner);
  EXPECT_EQ(queue->NextPacketID(), 77u);
  queue->SendPacket(8, 1, Numbered(4), nullptr, {});
  queue->SetFlag(false);

  const auto sent = inner->SentPackets();
  ASSERT_EQ(sent.size(), 4u);
  const std::vector<std::uint32_t> targets{sent[0].targetID, sent[1].targetID, sent[2].targetID, sent[3].targetID};
  EXPECT_EQ(targets, (std::vector<std::uint32_t>{5, 6, 7, 8}));
  EXPECT_EQ(sent[2].senderID, 2u);
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(sent[2].payload)->GetCommandType(), 3);
  EXPECT_TRUE(sent[0].callback);
  EXPECT_FALSE(sent[1].callback);
  // The recorder lists flags apart from packets, so the order checked here is the one among the
  // flags: true from the replay, then false passed straight down.
  EXPECT_EQ(inner->Flags(), (std::vector<bool>{true, false}));

  // The inner transport's completion reaches the caller unchanged.
  sent[0].callback(TransportError(3), nullptr, {});
  // The callbacks of the sends to 5 and 7 share one recorder, but the test ran the first alone, so
  // a count of 1 shows that the replay completed nothing by itself.
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(3));
}

TEST(SendQueueTransportTest, PassesTheInnerTransportsPacketsOnUnchanged) {
  const auto queue = oxencrypt::SendQueueTransport::Create();
  const auto inner = RecordingSecureNetworkTransport::Create();
  const auto packets = std::make_shared<PacketRecorder>();
  // Registering comes before SetTransport on purpose: the queue has to accept a receiver while it
  // has nothing below it and still reach that receiver once a transport is there.
  queue->RegisterForPackets(packets->Callback());
  queue->SetTransport(inner);

  const auto acknowledgement = oxhelper::CRCmdAck::Create({});
  oxencrypt::Context context;
  context.Set(oxencrypt::TargetIDKey(), 42u);
  // Error 3, command 9, packet 12, sender 34 and target 42 are all different, so two values
  // swapped on the way up would fail a check.
  inner->Deliver(TransportError(3), Numbered(9), 12, 34, acknowledgement, context);

  ASSERT_EQ(packets->Count(), 1u);
  const ReceivedPacket packet = packets->At(0);
  EXPECT_EQ(packet.error, TransportError(3));
  EXPECT_EQ(oxencrypt::GetBCommandFromPayload(packet.payload)->GetCommandType(), 9);
  EXPECT_EQ(packet.packetID, 12u);
  EXPECT_EQ(packet.senderID, 34u);
  EXPECT_EQ(packet.acknowledgement, acknowledgement);
  EXPECT_EQ(packet.context.Get(oxencrypt::TargetIDKey()), 42u);
}

TEST(SendQueueTransportTest, ADestroyedQueueCompletesEveryQueuedSendWithFailedToSend) {
  const auto completions = std::make_shared<CompletionRecorder>();
  // Both completions carry the same error and a null payload, so the target ids 1 and 2 in the
  // contexts are what ties each completion to its send.
  oxencrypt::Context first;
  first.Set(oxencrypt::TargetIDKey(), 1u);
  oxencrypt::Context second;
  second.Set(oxencrypt::TargetIDKey(), 2u);
  {
    // The block is there to destroy the queue at its closing brace. The recorder is made outside
    // it because the callbacks run during that destruction.
    const auto queue = oxencrypt::SendQueueTransport::Create();
    queue->SendPacket(5, 1, Numbered(1), completions->Callback(), first);
    queue->SendPacket(5, 1, Numbered(2), nullptr, {});  // dropped silently
    queue->SetFlag(true);
    queue->SendPacket(6, 1, Numbered(3), completions->Callback(), second);
    EXPECT_EQ(completions->Count(), 0u);
  }
  // Of the three queued sends two have a callback, hence 2; the flag completes nothing. The
  // contexts checked below also show that the completions come in the order of the sends.
  ASSERT_EQ(completions->Count(), 2u);
  for (const Completion& completion : completions->Completions()) {
    EXPECT_EQ(completion.error, TransportError(oxencrypt::SecureNetworkTransportErrorCategory::FailedToSend));
    EXPECT_EQ(completion.error.message(), "Failed to Send");
    EXPECT_EQ(completion.payload, nullptr);
  }
  EXPECT_EQ(completions->At(0).context.Get(oxencrypt::TargetIDKey()), 1u);
  EXPECT_EQ(completions->At(1).context.Get(oxencrypt::TargetIDKey()), 2u);
}

TEST(SendQueueTransportTest, ADestroyedQueueLeavesTheInnerTransport) {
  const auto inner = RecordingSecureNetworkTransport::Create();
  {
    const auto queue = oxencrypt::SendQueueTransport::Create();
    queue->SetTransport(inner);
    // Nobody registered with the queue, so this one receiver is the queue's own link to the inner
    // transport. It has to be cut when the queue goes, since the inner transport lives on.
    EXPECT_EQ(inner->Receivers(), 1u);
  }
  EXPECT_EQ(inner->Receivers(), 0u);
}

TEST(CallbackCancelTransportTest, CompletesSendsWithFailedToSendAndRefusesTheCallsOfARealTransport) {
  LogCapture log;
  oxencrypt::CallbackCancelTransport cancel;
  const auto completions = std::make_shared<CompletionRecorder>();
  cancel.SendPacket(5, 1, Numbered(1), completions->Callback(), {});
  // A null callback must be accepted here as well; the count of 1 below shows that neither this
  // send nor the flag completes anything.
  cancel.SendPacket(5, 1, Numbered(1), nullptr, {});
  cancel.SetFlag(true);
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(4));

  EXPECT_EQ(cancel.NextPacketID(), 0u);
  // A refused registration still returns a connection object, one that is not connected, and
  // writes a line at level 300 instead of throwing.
  EXPECT_FALSE(cancel.RegisterForPackets([](auto&&...) {}).connected());
  EXPECT_TRUE(log.Contains(L"CallbackCancelTransport: Illegal call to NextPacketID", 300));
  EXPECT_TRUE(log.Contains(L"CallbackCancelTransport: Illegal call to RegisterForPackets", 300));
}

TEST(SecureNetworkTransportErrorCategoryTest, NamesAndMessages) {
  const auto& category = oxencrypt::GetSecureNetworkTransportErrorCategory();
  EXPECT_STREQ(category.name(), "SecureNetwork");
  // 5 and 0 lie outside the known values 1 to 4 and get a text with their number in it; 0 has no
  // wording of its own for success.
  const std::vector<std::pair<int, std::string>> messages{{1, "UnknownError in Transport"},
                                                          {2, "Wrong Packet Type"},
                                                          {3, "Invalid Data"},
                                                          {4, "Failed to Send"},
                                                          {5, "unknown error 5"},
                                                          {0, "unknown error 0"}};
  for (const auto& [value, message] : messages) EXPECT_EQ(category.message(value), message) << value;
  // One instance; a code of the same value in another category of the same name is another code.
  EXPECT_EQ(&oxencrypt::MakeSecureNetworkTransportError(4).category(), &category);
  // Two error codes are equal when both value and category match. With 6 on both sides the
  // category alone decides.
  EXPECT_NE(oxencrypt::MakeSecureNetworkTransportError(6), SecureNetworkError(6));
}

}  // namespace
}  // namespace oxtest::send_queue_transport_test

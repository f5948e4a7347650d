// The packet queue over a recording transport: packets held until release,
// then passed on in arrival order; receivers that deliver into the queue; the
// cap on held packets.
#include "encryption/securenetwork/PacketQueueTransport.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::packet_queue_transport_test {
namespace {

using namespace oxtest::securechanneltest;

// Reduces the recorded deliveries to their IDs in arrival order. Comparing the whole vector shows
// a lost, repeated or swapped packet in one assertion.
std::vector<std::uint32_t> PacketIDs(const PacketRecorder& recorder) {
  std::vector<std::uint32_t> ids;
  for (const auto& packet : recorder.Packets()) ids.push_back(packet.packetID);
  return ids;
}

// Delivers a packet in which only the ID matters: the same command each time, sender 9, no
// acknowledgement and an empty context.
void DeliverNumbered(RecordingSecureNetworkTransport& lower, std::uint32_t packetID) {
  lower.Deliver({}, oxencrypt::CreateBCommandPayload(oxhelper::BCommand(1)), packetID, 9, nullptr, {});
}

TEST(PacketQueueTransportTest, HoldsPacketsUntilReleaseThenPassesThemOnInOrderAndLaterOnesAtOnce) {
  const auto lower = RecordingSecureNetworkTransport::Create();
  // The second argument decides whether the queue starts out holding packets; with true nothing
  // gets through before Release.
  const auto queue = oxencrypt::PacketQueueTransport::Create(lower, true);
  const auto packets = std::make_shared<PacketRecorder>();
  queue->RegisterForPackets(packets->Callback());

  const auto acknowledgement = oxhelper::CRCmdAck::Create({});
  oxencrypt::Context context;
  context.Set(oxencrypt::TargetIDKey(), 55u);
  // The first packet has a distinct value in each field checked later (error 3, sender 7, target
  // 55, an acknowledgement), so the checks after the release show that the queue kept the whole
  // delivery and not just its ID. It also shows that a delivery with an error and no payload is
  // held like the others.
  lower->Deliver(TransportError(3), nullptr, 1, 7, acknowledgement, context);
  DeliverNumbered(*lower, 2);
  DeliverNumbered(*lower, 3);
  EXPECT_EQ(packets->Count(), 0u);

  queue->Release();
  EXPECT_EQ(PacketIDs(*packets), (std::vector<std::uint32_t>{1, 2, 3}));
  const ReceivedPacket first = packets->At(0);
  EXPECT_EQ(first.error, TransportError(3));
  EXPECT_EQ(first.senderID, 7u);
  EXPECT_EQ(first.acknowledgement, acknowledgement);
  EXPECT_EQ(first.context.Get(oxencrypt::TargetIDKey()), 55u);

  // Release ends the holding for good: packet 4 arrives without a second call.
  DeliverNumbered(*lower, 4);
  EXPECT_EQ(PacketIDs(*packets), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(PacketQueueTransportTest, WithoutQueueingPacketsPassAtOnceAndSendsGoStraightDown) {
  const auto lower = RecordingSecureNetworkTransport::Create();
  // The number is set on the lower transport only, so reading 31 through the queue shows that the
  // queue keeps no packet counter of its own.
  lower->SetNextPacketID(31);
  const auto queue = oxencrypt::PacketQueueTransport::Create(lower, false);
  const auto packets = std::make_shared<PacketRecorder>();
  queue->RegisterForPackets(packets->Callback());
  DeliverNumbered(*lower, 1);
  EXPECT_EQ(packets->Count(), 1u);

  EXPECT_EQ(queue->NextPacketID(), 31u);
  queue->SendPacket(5, 6, nullptr, nullptr, {});
  queue->SetFlag(true);
  ASSERT_EQ(lower->SentPackets().size(), 1u);
  EXPECT_EQ(lower->SentPackets()[0].targetID, 5u);
  EXPECT_EQ(lower->Flags(), (std::vector<bool>{true}));
}

TEST(PacketQueueTransportTest, APacketDeliveredFromAReceiverFollowsTheOneBeingPassedOn) {
  const auto lower = RecordingSecureNetworkTransport::Create();
  const auto queue = oxencrypt::PacketQueueTransport::Create(lower, true);
  std::vector<std::uint32_t> order;
  queue->RegisterForPackets([&](const boost::system::error_code&, const oxencrypt::PayloadPtr&, std::uint32_t packetID,
                                std::uint32_t, const std::shared_ptr<oxhelper::CRCmdAck>&, const oxencrypt::Context&) {
    order.push_back(packetID);
    if (packetID == 1) DeliverNumbered(*lower, 10);  // would deadlock under the queue's mutex
  });
  // Two packets are held so that 2 is still waiting when the receiver of 1 delivers 10. The new
  // packet has to line up behind it, giving 1, 2, 10 and not 1, 10, 2.
  DeliverNumbered(*lower, 1);
  DeliverNumbered(*lower, 2);
  queue->Release();
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 10}));
}

TEST(PacketQueueTransportTest, HoldsAtMostTheCapAndCountsWhatItDropped) {
  LogCapture log;
  const auto lower = RecordingSecureNetworkTransport::Create();
  const auto queue = oxencrypt::PacketQueueTransport::Create(lower, true);
  const auto packets = std::make_shared<PacketRecorder>();
  queue->RegisterForPackets(packets->Callback());

  const std::size_t cap = oxencrypt::PacketQueueTransport::kMaxHeldPackets;
  // Fills the queue exactly to its cap with IDs 0 to cap - 1; the next delivery is the first one
  // too many.
  for (std::size_t i = 0; i < cap; ++i) DeliverNumbered(*lower, static_cast<std::uint32_t>(i));
  std::vector<std::int32_t> droppedResults;
  for (int i = 0; i < 3; ++i) {
    // The test keeps no reference to the acknowledgement. Its result has to arrive during the
    // holding, because the results are compared before Release is called.
    lower->Deliver({}, nullptr, 99999, 9, oxhelper::CRCmdAck::Create([&](const oxhelper::CRCmdAck::TContent& content) {
                     droppedResults.push_back(content.ackResult);
                   }),
                   {});
  }
  // The sender hears that nobody handled the dropped packets.
  EXPECT_EQ(droppedResults, (std::vector<std::int32_t>(3, oxrcmd::AckResult_NotHandled)));

  queue->Release();
  EXPECT_EQ(packets->Count(), cap);
  // The drops are logged once, as a count at the release. The text spells out the cap as 1024, so
  // a change of kMaxHeldPackets has to be made here too.
  EXPECT_TRUE(log.Contains(L"PacketQueueTransport::Release: 3 packets dropped while held (at most 1024)", 200));
}

TEST(PacketQueueTransportTest, LeavesTheLowerTransportWhenDestroyed) {
  const auto lower = RecordingSecureNetworkTransport::Create();
  {
    const auto queue = oxencrypt::PacketQueueTransport::Create(lower, true);
    EXPECT_EQ(lower->Receivers(), 1u);
    // This packet is still held when the queue goes out of scope, so destruction is tested with a
    // queue that is not empty.
    DeliverNumbered(*lower, 1);
  }
  EXPECT_EQ(lower->Receivers(), 0u);
  // With no receiver left, this delivery has to pass without reaching the destroyed queue.
  DeliverNumbered(*lower, 2);
}

}  // namespace
}  // namespace oxtest::packet_queue_transport_test

/*
 * Checks the order in which a UDP send queue hands out its entries, and how its byte and entry
 * totals follow. Entries wrap datagrams built by the factory, each carrying a one-byte mark that
 * is read back after popping, so a run of pops becomes a list of letters to compare.
 */
#include "transport/udp/UdpSendQueue.h"

#include "core/commands/CCommand.h"
#include "transport/connection/IConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using oxasiolib::IUdpCmdBuffer;
using oxasiolib::SendCompletion;
using oxasiolib::UdpSendQueue;

class UdpSendQueueTest : public ::testing::Test {
 protected:
  enum Kind { Bypass, Unnumbered, Numbered };
  // An entry whose datagram carries its mark as its one data byte.
  SendCompletion Entry(Kind kind, std::uint8_t mark) {
    const std::uint8_t data[1] = {mark};
    std::shared_ptr<IUdpCmdBuffer> buffer = factory_->CreateCmdBuffer(oxhelper::CCommand(107, data, 1));
    if (kind == Bypass) buffer->SetBypass(true);
    // Bypass entries get the numbered flag too, so the order test also shows that bypass outranks
    // numbering.
    buffer->AddFlags(kind == Unnumbered ? oxasiolib::UDPFLAG_UNNUMBERED : oxasiolib::UDPFLAG_NUMBERED);
    return SendCompletion(buffer, {});
  }
  static std::uint8_t Mark(const SendCompletion& entry) {
    // A marker has no datagram, so the cast yields null and the mark reads as 0.
    const auto* datagram = dynamic_cast<const IUdpCmdBuffer*>(entry.buffer.get());
    const std::uint8_t* frame = datagram != nullptr ? datagram->PeekCCmdBuffer(6) : nullptr;
    // The data follows the five-byte frame header (two lead bytes, type, two length bytes), hence
    // index 5 of the 6 bytes peeked.
    return frame != nullptr ? frame[5] : 0;
  }

  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ =
      oxasiolib::UdpCmdBufferFactoryPlc::Create(std::make_shared<oxasiolib::UdpStatistics>(1));
};

TEST_F(UdpSendQueueTest, BypassThenUnnumberedThenNumberedEachInArrivalOrder) {
  UdpSendQueue queue;
  queue.Push(Entry(Numbered, 'n'));
  queue.Push(Entry(Bypass, 'a'));
  queue.Push(SendCompletion());  // a marker waits among the numbered entries
  queue.Push(Entry(Unnumbered, 'u'));
  queue.Push(Entry(Bypass, 'b'));
  queue.Push(Entry(Numbered, 'm'));
  EXPECT_EQ(queue.GetCount(), 6u);
  EXPECT_TRUE(queue.HasBypass());
  EXPECT_TRUE(queue.HasUnnumbered());

  std::vector<std::uint8_t> order;
  while (!queue.IsEmpty()) order.push_back(Mark(queue.Pop()));
  EXPECT_EQ(order, (std::vector<std::uint8_t>{'a', 'b', 'u', 'n', 0, 'm'}));
  EXPECT_EQ(queue.GetBytes(), 0u);
  // Popping an empty queue yields a marker.
  EXPECT_TRUE(queue.Pop().IsMarker());
}

TEST_F(UdpSendQueueTest, ByteTotalFollowsPushAndPop) {
  UdpSendQueue queue;
  SendCompletion first = Entry(Numbered, 'a');
  // Read before the move below empties the entry.
  const std::size_t size = first.buffer->GetTotalSize();
  queue.Push(std::move(first));
  queue.Push(Entry(Bypass, 'b'));
  queue.Push(SendCompletion());
  EXPECT_EQ(queue.GetBytes(), 2 * size);
  // Takes the bypass entry 'b', leaving 'a' and the marker, both held as numbered.
  queue.Pop();
  EXPECT_EQ(queue.GetBytes(), size);
  EXPECT_EQ(queue.GetNumbered().size(), 2u);
  queue.Pop();
  EXPECT_EQ(queue.GetBytes(), 0u);
  EXPECT_EQ(queue.GetCount(), 1u);
}

}  // namespace

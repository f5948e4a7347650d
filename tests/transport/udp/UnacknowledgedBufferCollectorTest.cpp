#include "transport/udp/UnacknowledgedBufferCollector.h"

#include "core/commands/CCommand.h"
#include "platform/LittleEndian.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/connection/IConnection.h"
#include "transport/udp/UdpPacketNumber.h"
#include "transport/udp/UdpSendQueue.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace {

using oxasiolib::IUdpCmdBuffer;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UnacknowledgedBufferCollector;
using Buffer = std::shared_ptr<IUdpCmdBuffer>;

// The packet numbers and the first data byte of each datagram the flush
// commands carry, in order.
struct Flushed {
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint8_t> marks;
};

Flushed Read(const std::vector<oxhelper::CCommand>& commands) {
  Flushed out;
  for (const oxhelper::CCommand& command : commands) {
    EXPECT_EQ(command.GetCommandType(), 113);
    const std::uint8_t* data = command.GetData();
    const std::uint32_t count = oxplatform::GetUInt32LE(data + 4);
    const std::uint8_t* payload = data + 12 + 4 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
      out.numbers.push_back(oxplatform::GetUInt32LE(data + 12 + 4 * i));
      // Each payload is a V1 frame of 5 header bytes and one data byte.
      out.marks.push_back(payload[5]);
      payload += 6;
    }
  }
  return out;
}

class UnacknowledgedBufferCollectorTest : public ::testing::Test {
 protected:
  Buffer Make(std::uint16_t type, std::uint8_t mark, std::uint32_t number = 0, bool numbered = true) {
    const std::uint8_t data[1] = {mark};
    Buffer buffer = factory_->CreateCmdBuffer(oxhelper::CCommand(type, data, 1));
    if (numbered) buffer->AddFlags(oxasiolib::UDPFLAG_NUMBERED);
    if (number != 0) buffer->SetPacketNumber(UdpPacketNumber(number));
    return buffer;
  }

  std::shared_ptr<oxasiolib::UdpStatistics> stats_ = std::make_shared<oxasiolib::UdpStatistics>(1);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
};

TEST_F(UnacknowledgedBufferCollectorTest, UnacknowledgedThenQueueThenListsFlushInOrder) {
  UnacknowledgedBufferCollector collector;
  collector.AddUnacknowledged(UdpPacketNumber(2), Make(107, 'a', 2));
  collector.AddUnacknowledged(UdpPacketNumber(3), Make(107, 'b', 3));
  collector.SetAcknowledgementNumber(UdpPacketNumber(9));
  collector.SetHighestSentPacketNumber(UdpPacketNumber(3));
  // The queue: one entry numbered already, one not yet, a bypass entry and an
  // unnumbered one (neither needs the cache).
  Buffer bypass = Make(107, 'x', 0);
  bypass->SetBypass(true);
  oxasiolib::UdpSendQueue queue;
  for (Buffer buffer : {Make(107, 'c', 4), Make(107, 'd'), bypass, Make(107, 'y', 0, false)}) {
    queue.Push(oxasiolib::SendCompletion(buffer, {}));
  }
  queue.Push(oxasiolib::SendCompletion());
  collector.AddQueue(queue);
  // The carrier's lists: data commands get fresh numbers, others stay out.
  collector.AddList({Make(116, 'e'), Make(24, 'z'), Make(107, 'f')});
  collector.AddList({Make(118, 'g'), Make(119, 'h'), Make(10, 'w'), Make(107, 'i')});

  const Flushed flushed = Read(collector.TakeFlushCommands());
  EXPECT_EQ(flushed.numbers, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(flushed.marks, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}));
  EXPECT_EQ(collector.TakeAcknowledgementNumber().GetValue(), 9u);
}

// With nothing unacknowledged, fresh numbers follow what the path sent: the
// peer has acknowledged those numbers and would drop a flushed one at or
// before them.
TEST_F(UnacknowledgedBufferCollectorTest, FreshNumbersFollowTheHighestSentWhenNothingIsHeld) {
  struct Case {
    std::vector<std::uint32_t> held;
    UdpPacketNumber highestSent;
    std::vector<std::uint32_t> expected;
  };
  for (const Case& c : {Case{{}, UdpPacketNumber(40), {41, 42}},
                        Case{{}, UdpPacketNumber::None(), {1, 2}},
                        Case{{30}, UdpPacketNumber(30), {30, 31, 32}},
                        Case{{0xFFFFFFFFu}, UdpPacketNumber(0xFFFFFFFFu), {0xFFFFFFFFu, 0, 1}}}) {
    UnacknowledgedBufferCollector collector;
    for (std::uint32_t n : c.held) collector.AddUnacknowledged(UdpPacketNumber(n), Make(107, 'a', n));
    collector.SetHighestSentPacketNumber(c.highestSent);
    collector.AddList({Make(107, 'b'), Make(107, 'c')});
    EXPECT_EQ(Read(collector.TakeFlushCommands()).numbers, c.expected) << c.highestSent.GetValue();
  }
}

TEST_F(UnacknowledgedBufferCollectorTest, HandlersOfEveryHeldDatagramAreCollected) {
  int calls = 0;
  auto count = [&calls](const boost::system::error_code&) { ++calls; };
  UnacknowledgedBufferCollector collector;
  Buffer held = Make(107, 'a', 5);
  held->SetHandlers(count, count);
  collector.AddUnacknowledged(UdpPacketNumber(5), held);
  Buffer pending = Make(107, 'b');
  pending->SetHandlers(count, nullptr);
  collector.AddList({pending});
  std::vector<UnacknowledgedBufferCollector::CompletionHandler> sent;
  std::vector<UnacknowledgedBufferCollector::CompletionHandler> acknowledged;
  collector.TakeHandlers(sent, acknowledged);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(acknowledged.size(), 1u);
}

// A datagram offered under a number it does not carry, or one that cannot
// carry a number (legacy), would replace another held datagram: neither is held.
TEST_F(UnacknowledgedBufferCollectorTest, DatagramsThatCannotBeKeyedAreNotHeld) {
  UnacknowledgedBufferCollector collector;
  collector.AddUnacknowledged(UdpPacketNumber(1), Make(107, 'a', 1));
  collector.AddUnacknowledged(UdpPacketNumber(1), Make(107, 'b', 2));
  auto legacy = oxasiolib::UdpCmdBufferFactoryLegacy::Create(stats_);
  const std::uint8_t data[1] = {'c'};
  collector.AddList({legacy->CreateCmdBuffer(oxhelper::CCommand(107, data, 1)), nullptr});
  const Flushed flushed = Read(collector.TakeFlushCommands());
  EXPECT_EQ(flushed.numbers, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(flushed.marks, (std::vector<std::uint8_t>{'a'}));
  EXPECT_TRUE(UnacknowledgedBufferCollector().TakeFlushCommands().empty());
}

}  // namespace

/*
 * Checks the buffers that hold one UDP datagram each and the factories that make and pool them. A
 * factory turns a command into a buffer with header and frame, or gives an empty one to receive
 * into; when its handle goes, the buffer returns to a pool of its kind and size class. The
 * expected bytes spell out the layouts of the legacy, plain PLC and protected PLC kinds. Both
 * factories of the fixture share one statistics object, whose count of new buffers shows whether a
 * buffer was made or reused. Packet numbers are tested on their own.
 */
#include "transport/udp/UdpCmdBufferFactory.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpCmdBufferPlc.h"
#include "transport/udp/UdpPacketNumber.h"
#include "transport/udp/UdpStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::udp_cmd_buffer_test {

namespace {

using oxasiolib::IUdpCmdBuffer;
using oxasiolib::UdpPacketNumber;
using oxasiolib::UdpStatistics;
using udptest::Bytes;

// The byte at to is not included. Both positions must lie within bytes, so the caller checks the
// size first.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

class UdpCmdBufferTest : public ::testing::Test {
 protected:
  // Level 50 lets through the level 300 lines that a test here looks for.
  void SetUp() override { oxhelper::SetLogLevel(50); }

  std::shared_ptr<UdpStatistics> stats_ = std::make_shared<UdpStatistics>(1);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryLegacy> legacy_ = oxasiolib::UdpCmdBufferFactoryLegacy::Create(stats_);
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> plc_ = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats_);
};

TEST(UdpPacketNumberTest, SerialOrderAndNone) {
  struct Case {
    std::uint32_t a, b;
    bool less, greater;
  };
  // The order goes by distance modulo 2^32: a is less than b when b - a lies between 1 and
  // 0x7FFFFFFE. So 0xFFFFFFFF is less than 0, as the distance is 1. At the distances 0x7FFFFFFF,
  // 0x80000000 and 0x80000001 a number is neither less nor greater, so "not less" must not be read
  // as "greater or equal".
  const Case cases[] = {
      {1, 2, true, false},           {0xFFFFFFFF, 0, true, false},  {0, 0xFFFFFFFF, false, true},
      {0, 0x7FFFFFFE, true, false},  {0, 0, false, false},          {0, 0x7FFFFFFF, false, false},
      {0, 0x80000000, false, false}, {0, 0x80000001, false, false}, {0x7FFFFFFF, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(UdpPacketNumber(c.a).IsLessThan(UdpPacketNumber(c.b)), c.less);
    EXPECT_EQ(UdpPacketNumber(c.a).IsGreaterThan(UdpPacketNumber(c.b)), c.greater);
  }
  // A default number has the value 0 but is not valid. Incrementing or adding gives a valid
  // number, so counting from none starts at 1.
  const UdpPacketNumber none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetValue(), 0u);
  EXPECT_TRUE(none == UdpPacketNumber(0));  // the flag takes no part in equality
  UdpPacketNumber next = none;
  ++next;
  EXPECT_TRUE(next.IsValid());
  EXPECT_EQ(next.GetValue(), 1u);
  EXPECT_TRUE((none + 1).IsValid());
}

TEST_F(UdpCmdBufferTest, HeaderLayoutsOfTheThreeKinds) {
  std::shared_ptr<IUdpCmdBuffer> beep = legacy_->CreateCmdBuffer(oxhelper::CCommand(27));
  ASSERT_TRUE(beep);
  beep->SetConnectionNumber(0x1234);
  // The legacy header is 3 bytes: the connection number, low byte first, and a 0. The frame
  // follows: 0x17 0x24, type 27 (0x1B) and a 2-byte length of 0.
  EXPECT_EQ(udptest::Wire(*beep), (Bytes{0x34, 0x12, 0x00, 0x17, 0x24, 0x1B, 0x00, 0x00}));
  EXPECT_EQ(beep->GetKind(), IUdpCmdBuffer::Legacy);
  EXPECT_FALSE(beep->GetPacketNumber().IsValid());
  // The legacy kind keeps no flags, so adding one has no effect.
  beep->AddFlags(0x08);
  EXPECT_EQ(beep->GetFlags(), 0);

  std::shared_ptr<IUdpCmdBuffer> plcBeep = plc_->CreateCmdBuffer(oxhelper::CCommand(27));
  ASSERT_TRUE(plcBeep);
  plcBeep->SetConnectionNumber(0x1234);
  plcBeep->SetPacketNumber(UdpPacketNumber(0x01020304));
  plcBeep->SetAckNumber(UdpPacketNumber(0x0A0B0C0D));
  EXPECT_EQ(plcBeep->GetTotalSize(), 16u);
  // The packet, acknowledgement and connection numbers go out low byte first. The 0x03 after them
  // is the flags byte of a command that is both first and last part. With the 5-byte empty frame
  // that makes 11 + 5 = 16.
  EXPECT_EQ(udptest::Wire(*plcBeep), (Bytes{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12, 0x03, 0x17,
                                            0x24, 0x1B, 0x00, 0x00}));
  EXPECT_TRUE(plcBeep->IsFirstPart());
  EXPECT_TRUE(plcBeep->IsLastPart());
  EXPECT_FALSE(plcBeep->IsProtected());

  const std::uint8_t data[] = {0x00, 0x00};
  std::shared_ptr<IUdpCmdBuffer> meeting = plc_->CreateCmdBuffer(oxhelper::CCommand(57, data, 2));
  ASSERT_TRUE(meeting);
  meeting->SetProtectionNumber(UdpPacketNumber(1));
  const Bytes wire = udptest::Wire(*meeting);
  ASSERT_EQ(wire.size(), 27u);
  // The outer frame has type 112 (0x70) and length 11: 4 bytes of protection number and the 7-byte
  // inner frame of type 57 (0x39) with its 2 data bytes. With the outer frame's own 5-byte head
  // and the 11-byte datagram header that makes 27.
  EXPECT_EQ(Slice(wire, 11, 27),
            (Bytes{0x17, 0x24, 0x70, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x17, 0x24, 0x39, 0x02, 0x00, 0x00, 0x00}));
  // The type reported is that of the outer frame, not the 57 inside.
  EXPECT_EQ(meeting->GetCCmdType(), 112);
  EXPECT_EQ(meeting->GetTotalSize(), 27u);
  EXPECT_EQ(meeting->GetKind(), IUdpCmdBuffer::PlcProtected);
  EXPECT_TRUE(meeting->IsProtected());
}

TEST_F(UdpCmdBufferTest, ReceivesIntoTheHeaderPiecesAndThePayload) {
  // What a peer sends as a protected datagram is received by a plain PLC buffer as type 112.
  const Bytes inner = udptest::Frame(57, {0x00, 0x00});
  const Bytes datagram = udptest::Concat(udptest::PlcHeader(5, 3, 0x1234, 0x0B), udptest::ProtectedFrame(9, inner));
  std::shared_ptr<IUdpCmdBuffer> received = udptest::Received(*plc_, datagram);
  EXPECT_EQ(received->GetKind(), IUdpCmdBuffer::Plc);
  EXPECT_EQ(received->GetPacketNumber().GetValue(), 5u);
  EXPECT_TRUE(received->GetPacketNumber().IsValid());
  EXPECT_EQ(received->GetAckNumber().GetValue(), 3u);
  EXPECT_TRUE(received->HasConnectionNumber(0x1234));
  EXPECT_TRUE(received->IsNumbered());
  EXPECT_FALSE(received->IsUnnumbered());
  EXPECT_EQ(received->GetCCmdType(), 112);
  EXPECT_EQ(received->PeekCCmdType(), 112);
  // Writing the received buffer out again must give the same bytes, so neither the header fields
  // nor the payload lost anything.
  EXPECT_EQ(udptest::Wire(*received), datagram);

  // A 10-byte datagram is shorter than the header: the payload stays empty.
  std::shared_ptr<IUdpCmdBuffer> shortOne = udptest::Received(*plc_, Bytes(10, 0xEE));
  EXPECT_EQ(shortOne->GetStreamBuf().size(), 0u);
  // The header counts in full, 11 + 0, even though only 10 bytes came in.
  EXPECT_EQ(shortOne->GetTotalSize(), 11u);

  // Consume takes datagram sizes: the header is not part of the payload.
  std::shared_ptr<IUdpCmdBuffer> sent = plc_->CreateCmdBuffer(oxhelper::CCommand(27));
  // The datagram has 16 bytes, of which 5 are payload. Each call takes off the header's 11 afresh:
  // 10 leaves the payload alone, 14 removes 3 and leaves 2, and 1000 is limited to what is left.
  sent->Consume(10);
  EXPECT_EQ(sent->GetStreamBuf().size(), 5u);
  sent->Consume(14);
  EXPECT_EQ(sent->GetStreamBuf().size(), 2u);
  sent->Consume(1000);
  EXPECT_EQ(sent->GetStreamBuf().size(), 0u);
}

TEST_F(UdpCmdBufferTest, ShortPayloadHasNoCommandType) {
  LogCapture log;
  // The type byte 0x6B is there, but a frame's head needs 5 bytes and only 4 arrived, so the type
  // reads as 0 and a line is logged.
  std::shared_ptr<IUdpCmdBuffer> received =
      udptest::Received(*plc_, udptest::Concat(udptest::PlcHeader(0, 0, 1, 3), Bytes{0x17, 0x24, 0x6B, 0x00}));
  EXPECT_EQ(received->GetCCmdType(), 0);
  EXPECT_EQ(received->PeekCCmdType(), 0);
  EXPECT_TRUE(log.Contains(L"UdpCmdBuffer::PeekCCmdType(): ", 300));
  EXPECT_EQ(received->PeekCCmdBuffer(5), nullptr);
  EXPECT_TRUE(log.Contains(L"UdpCmdBuffer::PeekCCmdBuffer(): ", 300));
  // A peek within the payload's size points at its start, where index 2 is the type byte; one byte
  // more gave null above.
  ASSERT_NE(received->PeekCCmdBuffer(4), nullptr);
  EXPECT_EQ(received->PeekCCmdBuffer(4)[2], 0x6B);
}

TEST_F(UdpCmdBufferTest, SizeClassFollowsTheFrameSize) {
  std::vector<std::uint8_t> data(1003, 1);
  // 1003 data bytes and 5 of frame head make exactly 1008, which still fits the small class; one
  // more byte moves the command to the large one.
  EXPECT_EQ(plc_->CreateCmdBuffer(oxhelper::CCommand(107, data.data(), 1003))->GetReservedCapacity(), 1008u);
  data.push_back(1);
  EXPECT_EQ(plc_->CreateCmdBuffer(oxhelper::CCommand(107, data.data(), 1004))->GetReservedCapacity(), 65535u);
  EXPECT_EQ(plc_->CreateReceiveBuffer()->GetReservedCapacity(), 65535u);
}

// The size class is what the pool counts; the memory a buffer holds is its
// frame's. A 1 KiB command in the 65535 class must not cost 64 KiB.
TEST_F(UdpCmdBufferTest, ABufferHoldsItsFrameNotItsClass) {
  std::vector<std::uint8_t> data(1024, 0x5A);
  const std::vector<oxasiolib::UdpCmdBufferFactory*> factories{legacy_.get(), plc_.get()};
  for (oxasiolib::UdpCmdBufferFactory* factory : factories) {
    std::shared_ptr<IUdpCmdBuffer> buffer = factory->CreateCmdBuffer(oxhelper::CCommand(107, data.data(), 1024));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetReservedCapacity(), 65535u);
    // 1024 data bytes and the 5-byte frame head. The limit of 4096 below leaves the stream buffer
    // some room for growing in steps.
    EXPECT_EQ(buffer->GetStreamBuf().size(), 1029u);
    EXPECT_LT(buffer->GetStreamBuf().capacity(), 4096u);
  }
  // A receive buffer still offers a whole datagram's room.
  std::shared_ptr<IUdpCmdBuffer> received = plc_->CreateReceiveBuffer();
  // The room may come as several ranges, so their sizes are added up.
  const auto room = received->PrepareBuffers(65535);
  std::size_t offered = 0;
  for (const auto& range : room) offered += range.size();
  EXPECT_GE(offered, 65535u);
}

TEST_F(UdpCmdBufferTest, HandlesReturnTheirBuffersCleared) {
  {
    // The settings made here must be gone when the buffer is reused; the end of the block drops
    // the only handle and sends the buffer to its pool.
    std::shared_ptr<IUdpCmdBuffer> buffer = plc_->CreateCmdBuffer(oxhelper::CCommand(27));
    buffer->SetBypass(true);
    buffer->SetConnectionNumber(9);
    buffer->AddFlags(0x08);
    buffer->SetHandlers([](const boost::system::error_code&) {}, [](const boost::system::error_code&) {});
  }
  EXPECT_EQ(stats_->Get(UdpStatistics::NewBuffer), 1);
  EXPECT_EQ(plc_->GetPool(IUdpCmdBuffer::Plc).GetSmallCount(), 1u);

  // The pooled buffer comes back for the next command of its pool and class, as new.
  std::shared_ptr<IUdpCmdBuffer> reused = plc_->CreateCmdBuffer(oxhelper::CCommand(108));
  EXPECT_EQ(stats_->Get(UdpStatistics::NewBuffer), 1);
  EXPECT_FALSE(reused->IsBypass());
  EXPECT_FALSE(reused->GetSentHandler());
  EXPECT_FALSE(reused->GetAcknowledgedHandler());
  EXPECT_EQ(reused->GetConnectionNumber(), 0);
  // The numbers are back to 0 and the flags to 0x03, without the 0x08 added earlier; the type is
  // 108 (0x6C).
  EXPECT_EQ(udptest::Wire(*reused), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x17, 0x24, 0x6C, 0x00, 0x00}));

  // Protected commands have a pool of their own.
  const std::uint8_t data[] = {1};
  std::shared_ptr<IUdpCmdBuffer> meeting = plc_->CreateCmdBuffer(oxhelper::CCommand(117, data, 1));
  EXPECT_EQ(stats_->Get(UdpStatistics::NewBuffer), 2);
  EXPECT_EQ(meeting->GetKind(), IUdpCmdBuffer::PlcProtected);

  // The factory lives as long as a handle does.
  std::weak_ptr<oxasiolib::UdpCmdBufferFactoryPlc> weak = plc_;
  // The fixture's pointer goes, yet the two handles still hold the factory, whose pools their
  // buffers return to. It ends with the last of them.
  plc_.reset();
  EXPECT_FALSE(weak.expired());
  reused.reset();
  meeting.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(UdpCmdBufferTest, PoolReleasesBuffersPastItsCap) {
  // 1025 large buffers fill the pool past 64 MiB (1024 x 65535 is still below it).
  std::vector<std::shared_ptr<IUdpCmdBuffer>> buffers;
  // The buffers are held together, so none can be reused and each one is new.
  for (int i = 0; i < 1026; ++i) buffers.push_back(legacy_->CreateReceiveBuffer());
  EXPECT_EQ(stats_->Get(UdpStatistics::NewBuffer), 1026);
  buffers.clear();
  // The cap is tested before a buffer is added: 1024 x 65535 is 67107840, which is 1024 bytes
  // below 64 MiB, so the 1025th is still taken. That passes the cap, and the 1026th is released.
  EXPECT_EQ(legacy_->GetPool(IUdpCmdBuffer::Legacy).GetLargeCount(), 1025u);
  // Served from the pool, so the count of new buffers does not move.
  legacy_->CreateReceiveBuffer();
  EXPECT_EQ(stats_->Get(UdpStatistics::NewBuffer), 1026);
}

TEST_F(UdpCmdBufferTest, FactoryOutsideASharedPointerRefusesToMakeBuffers) {
  oxasiolib::UdpCmdBufferFactoryPlc unowned(nullptr);
  // A buffer's handle shares ownership of its factory, which cannot be done for a factory that
  // lives on the stack.
  EXPECT_THROW(unowned.CreateReceiveBuffer(), std::bad_weak_ptr);
}

}  // namespace

}  // namespace oxtest::udp_cmd_buffer_test

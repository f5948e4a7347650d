/*
 * Checks the peers' datagram code in two ways. Datagrams are built once by the kit and once by the
 * product's buffer factories from the same command, and the bytes must be equal; literal bytes pin
 * parts of the layout independently of both. Control bodies are written, read back and compared,
 * and cut copies of some must be refused. The two tests share no state.
 */
#include "tests/peers/wire/WireDatagram.h"

#include "core/commands/CCommand.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/UdpCmdBufferFactoryLegacy.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace oxtest::peers::wire_datagram_test {

namespace {

// The kit's datagrams and the product's agree byte for byte.
TEST(WireDatagramTest, DatagramsMatchTheProductsBuffers) {
  auto legacy = oxasiolib::UdpCmdBufferFactoryLegacy::Create(nullptr);
  auto plc = oxasiolib::UdpCmdBufferFactoryPlc::Create(nullptr);

  const WireOctets beep = WireLegacyDatagram(0x1234, WireFrameV1(27));
  // 0x1234 goes out low byte first, then the zero byte, then a frame of type 27 (0x1B) with length
  // 0.
  EXPECT_EQ(beep, (WireOctets{0x34, 0x12, 0x00, 0x17, 0x24, 0x1B, 0x00, 0x00}));
  auto productBeep = legacy->CreateCmdBuffer(oxhelper::CCommand(27));
  productBeep->SetConnectionNumber(0x1234);
  EXPECT_EQ(udptest::Wire(*productBeep), beep);
  // The ASSERT ends the test on a failed read; the next line would otherwise dereference an empty
  // optional.
  ASSERT_TRUE(ReadWireLegacyDatagram(beep));
  EXPECT_EQ(ReadWireLegacyDatagram(beep)->type, 27);

  WireUdpHeader header;
  header.connectionNumber = 0x1234;
  const WireOctets plcBeep = WirePlcDatagram(header, WireFrameV1(27));
  // 11 header bytes and 5 frame bytes; the flags at offset 10 are the header's default, 0x01 |
  // 0x02.
  EXPECT_EQ(plcBeep.size(), 16u);
  EXPECT_EQ(plcBeep[10], 0x03);
  auto productPlcBeep = plc->CreateCmdBuffer(oxhelper::CCommand(27));
  productPlcBeep->SetConnectionNumber(0x1234);
  EXPECT_EQ(udptest::Wire(*productPlcBeep), plcBeep);

  const WireOctets meeting = WireProtectedDatagram(header, 1, WireFrameV1(57, {0, 0}));
  // 11 header + 5 outer frame header + 4 protection number + 7 inner frame = 27. The outer length
  // 0x0B is 4 + 7.
  ASSERT_EQ(meeting.size(), 27u);
  EXPECT_EQ(WireOctets(meeting.begin() + 11, meeting.end()),
            (WireOctets{0x17, 0x24, 0x70, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x17, 0x24, 0x39, 0x02, 0x00, 0x00, 0x00}));
  const std::uint8_t data[] = {0, 0};
  auto productMeeting = plc->CreateCmdBuffer(oxhelper::CCommand(57, data, 2));
  productMeeting->SetConnectionNumber(0x1234);
  productMeeting->SetProtectionNumber(oxasiolib::UdpPacketNumber(1));
  EXPECT_EQ(udptest::Wire(*productMeeting), meeting);
  std::optional<WireUdpDatagram> read = ReadWirePlcDatagram(meeting);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->protectionNumber, 1u);
  // The type is the inner command's, not the outer 112.
  EXPECT_EQ(read->type, 57);
  EXPECT_EQ(read->body, (WireOctets{0, 0}));

  // A control command's body travels rotated; the kit reads it back.
  auto ack = plc->CreateCmdBuffer(oxhelper::CCommand(111, WireAckBody({0x01020304, 0x8090A0B0}).data(), 8));
  read = ReadWirePlcDatagram(udptest::Wire(*ack));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->type, kWireUdpAckPackets);
  std::optional<WireAck> body = ReadWireAckBody(read->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->ackNumber, 0x01020304u);
  EXPECT_EQ(body->highestSent, 0x8090A0B0u);
  EXPECT_FALSE(body->extended);

  // One byte short of the PLC header, then one byte too many behind the frame.
  EXPECT_FALSE(ReadWirePlcDatagram(WireOctets(10, 0)));
  EXPECT_FALSE(ReadWirePlcDatagram(udptest::Concat(WirePlcDatagram(header, WireFrameV1(27)), {0})));
}

TEST(WireDatagramTest, ControlBodiesReadBack) {
  EXPECT_EQ(WireResendSingleBody(3, 4), (WireOctets{0x0C, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(ReadWireResendBody(WireResendSingleBody(3, 4)), (std::vector<WireRange>{{3, 4}}));
  const std::vector<WireRange> ranges = {{2, 4}, {9, 9}};
  const WireOctets batch = WireResendBatchBody(ranges);
  EXPECT_EQ(batch.size(), 32u);
  EXPECT_EQ(ReadWireResendBody(batch), ranges);
  // Without the last 4 bytes the stated size of 32 no longer equals the body's 28.
  EXPECT_FALSE(ReadWireResendBody(WireOctets(batch.begin(), batch.end() - 4)));

  WireAck extended;
  extended.ackNumber = 5;
  extended.highestSent = 6;
  extended.extended = true;
  extended.sequence = 8;
  extended.roundTrip = 1000;
  extended.freeSendCache = 40960;
  extended.bandwidth = 125000;
  const WireOctets extendedBody = WireAckBody(extended);
  ASSERT_EQ(extendedBody.size(), 40u);
  std::optional<WireAck> read = ReadWireAckBody(extendedBody);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->extended);
  EXPECT_EQ(read->sequence, 8u);
  EXPECT_EQ(read->freeSendCache, 40960u);
  EXPECT_EQ(read->bandwidth, 125000u);
  EXPECT_EQ(ReadWireAck2Body(WireAck2Body(8)), 8u);

  WireFlush flush;
  flush.last = true;
  flush.datagrams = {{7, WireFrameV1(107, WireOctets(12, 1))}, {8, WireFrameV1(57, {0, 0})}};
  const WireOctets flushBody = WireFlushBody(flush);
  // An entry counts 4 for its packet number plus its frame: 5 + 12 = 17 and 5 + 2 = 7.
  EXPECT_EQ(flushBody[2] | (flushBody[3] << 8), 4 + 17 + 4 + 7);
  std::optional<WireFlush> readFlush = ReadWireFlushBody(flushBody);
  ASSERT_TRUE(readFlush);
  EXPECT_TRUE(readFlush->last);
  EXPECT_EQ(readFlush->datagrams, flush.datagrams);
  // The last frame's own length now reaches one byte past the body's end.
  EXPECT_FALSE(ReadWireFlushBody(WireOctets(flushBody.begin(), flushBody.end() - 1)));
}

}  // namespace

}  // namespace oxtest::peers::wire_datagram_test

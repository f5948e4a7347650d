/*
 * Checks the byte layout of the two hole-punching records, the 156-byte flow record and the
 * 80-byte ping record. Records are built through their factory functions and then read back twice,
 * through the accessors and straight from the bytes, so that a writer and a reader with the same
 * wrong offset cannot agree unnoticed. The cases centre on the limits of the fixed fields: text
 * that does not fit is left out whole and logged, unused bytes stay zero, and readers stop at a
 * field's end. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "network/records/UdpConnectivity.h"
#include "tests/support/LogCapture.h"

namespace oxtest::hole_punch_record_test {

using oxnetwork::HolePunchFlowRecord;
using oxnetwork::HolePunchPingRecord;

namespace {

// The ports count up from 5000, so a port's value tells its index. The two bytes end up at offsets
// 146 and 147 of a flow record.
oxhelper::oxudp::UdpConnectivity MakeConnectivity(std::uint8_t byte1, std::uint8_t byte2, std::size_t portCount) {
  oxhelper::oxudp::UdpConnectivity connectivity;
  connectivity.isDefault = false;
  connectivity.p1 = byte1;
  connectivity.p2 = byte2;
  connectivity.firstField = "203.0.113.7";
  for (std::size_t i = 0; i < portCount; ++i) connectivity.ports.push_back(static_cast<std::uint16_t>(5000 + i));
  return connectivity;
}

// Puts the value together by hand, low byte first, independent of the machine's byte order: 0x40
// followed by 0x9C gives 0x9C40, which is 40000.
std::uint16_t U16At(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The range is half-open: `to` itself is not looked at, so field limits can be passed as they
// stand.
bool AllZero(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

TEST(HolePunchRecordTest, PunchInitCarriesConnectivityPortsAndLocalEndpoint) {
  const auto connectivity = MakeConnectivity(3, 5, 25);
  const HolePunchFlowRecord record = HolePunchFlowRecord::PunchInit(
      HolePunchFlowRecord::UDPFLOW_PUNCHINIT_ANSWER, 0x01020304, connectivity,
      HolePunchFlowRecord::LocalEndpoint{"192.168.1.20,10.0.0.3", 40000});
  const std::uint8_t* b = record.Bytes().data();
  EXPECT_EQ(b[0], 3);
  EXPECT_TRUE(AllZero(b, 1, 4));
  // The id is little-endian at 4 to 7: the low byte 0x04 of 0x01020304 comes first, the high byte
  // 0x01 last.
  EXPECT_EQ(b[4], 0x04);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(record.ConnectionId(), 0x01020304u);
  EXPECT_EQ(record.Address(), "203.0.113.7");
  EXPECT_TRUE(AllZero(b, 8 + 11, 24));
  // The first 20 of 25 stored ports, little-endian at 24-63.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(U16At(b, 24 + 2 * i), 5000 + i);
  EXPECT_EQ(record.Ports().size(), 20u);
  EXPECT_EQ(record.LocalAddresses(), "192.168.1.20,10.0.0.3");
  // The local address list fills 80 bytes from offset 64, which puts the port at 64 + 80 = 144.
  EXPECT_EQ(U16At(b, 144), 40000);
  EXPECT_EQ(b[146], 3);
  EXPECT_EQ(b[147], 5);
  EXPECT_TRUE(AllZero(b, 148, 156));

  // Unknown local endpoint: neither the list nor the port is written.
  const HolePunchFlowRecord noLocal =
      HolePunchFlowRecord::PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, 1, connectivity, std::nullopt);
  EXPECT_TRUE(AllZero(noLocal.Bytes().data(), 64, 146));
  EXPECT_THROW(HolePunchFlowRecord::PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHRECEIVED, 1, connectivity,
                                              std::nullopt),
               std::invalid_argument);
}

TEST(HolePunchRecordTest, Byte2GoesWithByte1InPunchInitButAlwaysInRequestUdp) {
  // A first byte of 0 with a second byte of 5 is the combination in which the two builders differ:
  // PunchInit then writes neither, RequestUdp still writes the 5.
  const auto connectivity = MakeConnectivity(0, 5, 0);
  const HolePunchFlowRecord init =
      HolePunchFlowRecord::PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, 9, connectivity, std::nullopt);
  EXPECT_EQ(init.Byte146(), 0);
  EXPECT_EQ(init.Byte147(), 0);
  const HolePunchFlowRecord request = HolePunchFlowRecord::RequestUdp(connectivity);
  EXPECT_EQ(request.Kind(), 1);
  EXPECT_EQ(request.Byte147(), 5);
  // The connectivity also holds an address, but a request must carry nothing between its kind and
  // byte 147.
  EXPECT_TRUE(AllZero(request.Bytes().data(), 1, 147));
}

TEST(HolePunchRecordTest, AddressesThatDoNotFitAreLeftOutNotCut) {
  struct Case {
    std::string address;
    std::string stored;
    bool logged;
  };
  // PunchInit takes at most 15 characters for the 16-byte field. The third and fourth cases, 15
  // and 16 characters long, sit on either side of that limit.
  const std::vector<Case> cases = {
      {"192.168.100.200", "192.168.100.200", false},  // 15 characters fit
      {"fe80::1234:5678:9abc", "", true},           // cut it would name another host
      {"fe80::12345:678", "fe80::12345:678", false},
      {"fe80::1234:56789", "", true},  // 16 characters are one too many here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new capture per case, so that a line logged for an earlier address cannot satisfy or spoil
    // the check of this one.
    LogCapture log;
    auto connectivity = MakeConnectivity(1, 1, 1);
    connectivity.firstField = c.address;
    const HolePunchFlowRecord record =
        HolePunchFlowRecord::PunchInit(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, 1, connectivity, std::nullopt);
    EXPECT_EQ(record.Address(), c.stored);
    if (c.stored.empty()) {
      EXPECT_TRUE(AllZero(record.Bytes().data(), 8, 24));
    }
    EXPECT_EQ(log.Contains(L"HolePunchFlowRecord: address " + std::wstring(c.address.begin(), c.address.end()) +
                               L" does not fit, left out",
                           200),
              c.logged);
  }
}

TEST(HolePunchRecordTest, LocalListJoinsWholeAddressesWhileTheNextFits) {
  LogCapture log;
  const std::string v6a = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1";  // 35 characters
  const std::string v6b = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:2";
  const std::string list = v6a + "," + v6b + ",192.168.1.20,10.0.0.3";
  const HolePunchFlowRecord record = HolePunchFlowRecord::PunchInit(
      HolePunchFlowRecord::UDPFLOW_PUNCHINIT, 1, MakeConnectivity(1, 1, 1),
      HolePunchFlowRecord::LocalEndpoint{list, 1});
  // 35 + 1 + 35 = 71; ",192.168.1.20" would make 84, over 79: stop there.
  EXPECT_EQ(record.LocalAddresses(), v6a + "," + v6b);
  EXPECT_TRUE(log.Contains(L"HolePunchFlowRecord: address 192.168.1.20 does not fit, left out", 200));
  // This short address would not fit either: 71 + 1 + 8 = 80, one more than the 79 characters
  // allowed.
  EXPECT_TRUE(log.Contains(L"HolePunchFlowRecord: address 10.0.0.3 does not fit, left out", 200));
}

TEST(HolePunchRecordTest, OtherFlowKindsCarryOnlyTheirFields) {
  HolePunchFlowRecord::AddressField field{};
  // Copies 16 characters without the terminating zero, so the field is full. PunchReceived takes
  // the raw field and does not apply the 15-character limit of PunchInit.
  std::memcpy(field.data(), "0123456789abcdef", 16);
  const HolePunchFlowRecord received = HolePunchFlowRecord::PunchReceived(77, field, 6000, 2, 9);
  EXPECT_EQ(received.Kind(), 5);
  EXPECT_EQ(received.ConnectionId(), 77u);
  EXPECT_EQ(received.Address(), "0123456789abcdef");  // all 16 bytes, read to the field's end
  EXPECT_EQ(received.Ports()[0], 6000);
  EXPECT_EQ(received.Ports()[1], 0);
  EXPECT_EQ(received.Byte146(), 2);
  EXPECT_EQ(received.Byte147(), 9);

  const HolePunchFlowRecord mtu = HolePunchFlowRecord::MtuTestReceived(1008);
  EXPECT_EQ(mtu.Kind(), 6);
  // The size shares offset 144 with the local port of a punch-init record; its meaning follows
  // from the kind.
  EXPECT_EQ(mtu.LocalPortOrSize(), 1008);
  EXPECT_TRUE(AllZero(mtu.Bytes().data(), 1, 144));

  const HolePunchFlowRecord handshake =
      HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_HANDSHAKE2, 0x200, 513, true, 4);
  EXPECT_EQ(handshake.Kind(), 12);
  EXPECT_EQ(handshake.SupportedFeatures(), 0x200u);
  EXPECT_EQ(handshake.LocalConnectionNumber(), 513);
  EXPECT_EQ(handshake.Bytes()[10], 0);
  EXPECT_TRUE(handshake.FlowControlV2());
  EXPECT_EQ(handshake.Byte146(), 4);
  EXPECT_THROW(HolePunchFlowRecord::Handshake(HolePunchFlowRecord::UDPFLOW_PUNCHINIT, 0, 0, false, 0),
               std::invalid_argument);

  const oxhelper::CCommand command = HolePunchFlowRecord::Plain(HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE).ToCommand();
  EXPECT_EQ(command.GetCommandType(), 97);
  ASSERT_EQ(command.GetLength(), 156u);
  EXPECT_EQ(command.GetData()[0], 7);
  EXPECT_TRUE(AllZero(command.GetData(), 1, 156));
}

TEST(HolePunchRecordTest, PunchReceivedSenderIsLeftOutWhenTooLong) {
  LogCapture log;
  HolePunchFlowRecord record;
  record.SetSender("10.1.2.3", 4242);
  EXPECT_EQ(record.Address(), "10.1.2.3");
  EXPECT_EQ(record.Ports()[0], 4242);
  // The second call must also clear the address stored by the first. Keeping it would pair the old
  // host with the new port 4243.
  record.SetSender("fe80::1234:5678:9abc%eth0", 4243);
  EXPECT_EQ(record.Address(), "");
  EXPECT_EQ(record.Ports()[0], 4243);
  EXPECT_TRUE(log.Contains(L"does not fit, left out", 200));
}

TEST(HolePunchRecordTest, PingRecordsBuildAndReadEveryKind) {
  const HolePunchPingRecord ping = HolePunchPingRecord::MasterPing(HolePunchPingRecord::UDPPING_MASTERPING2, 123456, 7);
  EXPECT_EQ(ping.Kind(), 2);
  EXPECT_EQ(ping.ClientId(), 123456u);
  EXPECT_EQ(ping.ConnectionId(), 7u);
  EXPECT_EQ(ping.ToCommand().GetLength(), 80u);
  EXPECT_EQ(ping.ToCommand().GetCommandType(), 71);
  EXPECT_THROW(HolePunchPingRecord::MasterPing(HolePunchPingRecord::UDPPING_PUNCH, 1, 1), std::invalid_argument);

  HolePunchPingRecord::PingOkValues values;
  values.address = "198.51.100.4";
  values.ports = {4000, 4001};
  values.byte1 = 1;
  values.byte2 = 2;
  values.value1 = 300;
  values.value2 = 400;
  const HolePunchPingRecord ok = HolePunchPingRecord::PingOk(values);
  EXPECT_EQ(ok.Kind(), 3);
  EXPECT_EQ(ok.Address(), "198.51.100.4");
  EXPECT_EQ(ok.Ports()[1], 4001);
  EXPECT_EQ(ok.Ports()[2], 0);
  EXPECT_EQ(ok.Byte1(), 1);
  EXPECT_EQ(ok.Byte2(), 2);
  EXPECT_EQ(ok.Value1(), 300);
  EXPECT_EQ(ok.Value2(), 400);

  // A punch address may fill all 16 bytes; 17 characters are left out.
  EXPECT_EQ(HolePunchPingRecord::Punch("fe80::1234:56789", 9).Address(), "fe80::1234:56789");
  LogCapture log;
  const HolePunchPingRecord tooLong = HolePunchPingRecord::Punch("fe80::1234:5678:9", 9);
  EXPECT_EQ(tooLong.Address(), "");
  // Leaving the address out does not drop the port.
  EXPECT_EQ(tooLong.Ports()[0], 9);
  EXPECT_TRUE(log.Contains(L"address fe80::1234:5678:9 does not fit, left out", 200));
}

TEST(HolePunchRecordTest, MtuTestIsTheRecordAtTheStartOfAZeroFilledCommand) {
  for (const std::uint16_t length : {std::uint16_t{448}, std::uint16_t{1008}}) {
    SCOPED_TRACE(length);
    const HolePunchPingRecord mtu = HolePunchPingRecord::MtuTest(5, 6, length);
    const oxhelper::CCommand command = mtu.ToCommand();
    EXPECT_EQ(command.GetCommandType(), 71);
    ASSERT_EQ(command.GetLength(), length);
    EXPECT_EQ(command.GetData()[0], 4);
    // The length is written into the last two bytes of the 80-byte record, 78 and 79; what follows
    // up to the command's length is padding.
    EXPECT_EQ(U16At(command.GetData(), 78), length);
    EXPECT_TRUE(AllZero(command.GetData(), 80, length));
  }
  // Sizes other than the supported ones are refused by an exception, not rounded.
  EXPECT_THROW(HolePunchPingRecord::MtuTest(5, 6, 1500), std::invalid_argument);
}

TEST(HolePunchRecordTest, ReadersNeedWholeRecordsAndStayInsideFields) {
  // With no zero byte in the buffer, a reader that looks for a terminator would run on into the
  // next field. The lengths 155 and 79 are each one byte short of a record.
  std::vector<std::uint8_t> bytes(156, 'x');
  EXPECT_FALSE(HolePunchFlowRecord::FromBytes(bytes.data(), 155).has_value());
  EXPECT_FALSE(HolePunchPingRecord::FromBytes(bytes.data(), 79).has_value());
  const auto flow = HolePunchFlowRecord::FromBytes(bytes.data(), bytes.size());
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(flow->Address(), std::string(16, 'x'));
  EXPECT_EQ(flow->LocalAddresses(), std::string(80, 'x'));
  // The buffer is longer than a ping record and is still accepted, as the padded MTU test commands
  // require.
  const auto ping = HolePunchPingRecord::FromBytes(bytes.data(), bytes.size());
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->Address(), std::string(16, 'x'));
}

}  // namespace oxtest::hole_punch_record_test

/*
 * Builds and reads the fixed-size UDP ping record by placing little-endian fields at set offsets
 * in one byte array. The builders start from a zeroed record with the kind in byte 0 and fill just
 * the fields of that kind, so the rest stays zero. FromBytes copies received bytes without looking
 * at the kind, and the getters decode whatever stands at their offset, so a caller checks Kind()
 * before trusting a field. ToCommand wraps the bytes for sending.
 */
#include "network/records/HolePunchPingRecord.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "network/records/HolePunchRecordBytes.h"

namespace oxnetwork {

namespace {

namespace bytes = hole_punch_bytes;

constexpr std::size_t kPingValue2At = 2;
constexpr std::size_t kPingClientIdAt = 4;
constexpr std::size_t kPingConnectionIdAt = 8;
// The fields lie back to back here: the address takes 12 to 27, and twenty 2-byte ports take 28 to
// 67, just before the single bytes at 68 and 69. A larger address field or more port slots would
// run into the next field.
constexpr std::size_t kPingAddressAt = 12;
constexpr std::size_t kPingPortsAt = 28;
constexpr std::size_t kPingValue1At = 70;
constexpr std::size_t kPingMtuLengthAt = 78;

}  // namespace

HolePunchPingRecord::HolePunchPingRecord() = default;

HolePunchPingRecord::HolePunchPingRecord(std::uint8_t kind) { m_bytes[0] = kind; }

std::optional<HolePunchPingRecord> HolePunchPingRecord::FromBytes(const std::uint8_t* data, std::size_t length) {
  // Longer input is accepted and its tail ignored, so a 1008-byte MTU test yields its first 80
  // bytes.
  if (data == nullptr || length < kSize) return std::nullopt;
  HolePunchPingRecord record;
  std::memcpy(record.m_bytes.data(), data, kSize);
  return record;
}

HolePunchPingRecord HolePunchPingRecord::MasterPing(PingKind kind, std::uint32_t clientId,
                                                    std::uint32_t connectionId) {
  if (kind != UDPPING_MASTERPING1 && kind != UDPPING_MASTERPING2) {
    throw std::invalid_argument("HolePunchPingRecord: not a master ping kind");
  }
  HolePunchPingRecord record(kind);
  bytes::PutU32(record.m_bytes.data() + kPingClientIdAt, clientId);
  bytes::PutU32(record.m_bytes.data() + kPingConnectionIdAt, connectionId);
  return record;
}

HolePunchPingRecord HolePunchPingRecord::PingOk(const PingOkValues& values) {
  HolePunchPingRecord record(UDPPING_PINGOK);
  std::uint8_t* b = record.m_bytes.data();
  bytes::PutU16(b + kPingValue2At, values.value2);
  // One character less than the field keeps a closing 0 byte. A 16-character text is therefore
  // left out here, with a log line, and the field stays zero.
  bytes::PutAddressText(b + kPingAddressAt, kAddressFieldSize - 1, values.address);
  // A shorter list leaves the remaining slots zero; values beyond the twentieth are dropped.
  bytes::PutU16s(b + kPingPortsAt, values.ports, kPortSlots);
  b[68] = values.byte1;
  b[69] = values.byte2;
  bytes::PutU16(b + kPingValue1At, values.value1);
  return record;
}

HolePunchPingRecord HolePunchPingRecord::MtuTest(std::uint32_t clientId, std::uint32_t connectionId,
                                                 std::uint16_t totalLength) {
  if (totalLength != kSmallMtuTest && totalLength != kLargeMtuTest) {
    throw std::invalid_argument("HolePunchPingRecord: an MTU test is 448 or 1008 bytes long");
  }
  HolePunchPingRecord record(UDPPING_MTUTEST);
  bytes::PutU32(record.m_bytes.data() + kPingClientIdAt, clientId);
  bytes::PutU32(record.m_bytes.data() + kPingConnectionIdAt, connectionId);
  bytes::PutU16(record.m_bytes.data() + kPingMtuLengthAt, totalLength);
  return record;
}

HolePunchPingRecord HolePunchPingRecord::Punch(std::string_view address, std::uint16_t port) {
  HolePunchPingRecord record(UDPPING_PUNCH);
  // A punch may use all 16 bytes and then has no closing 0; Address() copes because it also stops
  // at the field's end.
  bytes::PutAddressText(record.m_bytes.data() + kPingAddressAt, kAddressFieldSize, address);
  // The port goes into the first of the 20 slots, so a reader finds it as Ports()[0].
  bytes::PutU16(record.m_bytes.data() + kPingPortsAt, port);
  return record;
}

std::uint16_t HolePunchPingRecord::Value2() const { return bytes::GetU16(m_bytes.data() + kPingValue2At); }

std::uint32_t HolePunchPingRecord::ClientId() const { return bytes::GetU32(m_bytes.data() + kPingClientIdAt); }

std::uint32_t HolePunchPingRecord::ConnectionId() const {
  return bytes::GetU32(m_bytes.data() + kPingConnectionIdAt);
}

std::string HolePunchPingRecord::Address() const {
  return bytes::GetText(m_bytes.data() + kPingAddressAt, kAddressFieldSize);
}

HolePunchPingRecord::AddressField HolePunchPingRecord::GetAddressField() const {
  return bytes::GetBytes<kAddressFieldSize>(m_bytes.data() + kPingAddressAt);
}

std::vector<std::uint16_t> HolePunchPingRecord::Ports() const {
  return bytes::GetU16s(m_bytes.data() + kPingPortsAt, kPortSlots);
}

std::uint16_t HolePunchPingRecord::Value1() const { return bytes::GetU16(m_bytes.data() + kPingValue1At); }

std::uint16_t HolePunchPingRecord::MtuTestLength() const { return bytes::GetU16(m_bytes.data() + kPingMtuLengthAt); }

oxhelper::CCommand HolePunchPingRecord::ToCommand() const {
  if (Kind() != UDPPING_MTUTEST) {
    return oxhelper::CCommand(kCommandType, m_bytes.data(), static_cast<std::uint32_t>(kSize));
  }
  // A record from FromBytes can hold an arbitrary length value. Everything but 1008 becomes 448,
  // so the buffer has room for the 80 bytes copied below.
  const std::uint16_t length = MtuTestLength() == kLargeMtuTest ? kLargeMtuTest : kSmallMtuTest;
  std::vector<std::uint8_t> data(length, 0);
  std::memcpy(data.data(), m_bytes.data(), kSize);
  return oxhelper::CCommand(kCommandType, data.data(), length);
}

}  // namespace oxnetwork

/*
 * Builds and reads a fixed-size binary record for setting up a UDP flow, with the kind in byte 0
 * and the other values at fixed offsets. Static factories fill in what a kind needs, the getters
 * read the same offsets back, and ToCommand wraps the bytes for sending. Several offsets carry
 * different values depending on the kind, so a caller has to know the kind before a getter's
 * result means anything.
 */
#include "network/records/HolePunchFlowRecord.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "network/records/HolePunchRecordBytes.h"

namespace oxnetwork {

namespace {

namespace bytes = hole_punch_bytes;

// Offsets from the start of the record. A handshake reuses three places: its feature bits lie at
// 4, its connection number at 8 where other kinds put the address text, and its flow-control word
// at 12, ahead of the ports at 24.
constexpr std::size_t kFlowConnectionIdAt = 4;
constexpr std::size_t kFlowAddressAt = 8;
constexpr std::size_t kFlowFlowControlAt = 12;
constexpr std::size_t kFlowPortsAt = 24;
constexpr std::size_t kFlowLocalAddressesAt = 64;
constexpr std::size_t kFlowLocalPortAt = 144;
constexpr std::size_t kFlowMaxAddressChars = HolePunchFlowRecord::kAddressFieldSize - 1;
constexpr std::size_t kFlowMaxLocalChars = HolePunchFlowRecord::kLocalAddressesFieldSize - 1;

// Whole addresses of the ","-joined list, in order, while the next one fits.
void PutLocalAddresses(std::uint8_t* at, std::string_view list) {
  std::string joined;
  std::size_t pos = 0;
  // Once one address is refused, all later ones are refused too, even shorter ones that would fit,
  // so the stored list is always an unbroken run from the front of the input.
  bool full = false;
  // The last address sets pos to size + 1, which ends the loop. An empty list makes one pass,
  // finds an empty address and stores an empty text.
  while (pos <= list.size()) {
    const std::size_t comma = std::min(list.find(',', pos), list.size());
    const std::string_view address = list.substr(pos, comma - pos);
    pos = comma + 1;
    if (address.empty()) continue;
    const std::size_t needed = joined.size() + (joined.empty() ? 0 : 1) + address.size();
    if (full || needed > kFlowMaxLocalChars || address.find('\0') != std::string_view::npos) {
      full = true;
      bytes::LogAddressLeftOut(address);
      continue;
    }
    if (!joined.empty()) joined += ',';
    joined.append(address);
  }
  bytes::PutText(at, kFlowMaxLocalChars, joined);
}

}  // namespace

HolePunchFlowRecord::HolePunchFlowRecord() = default;

HolePunchFlowRecord::HolePunchFlowRecord(std::uint8_t kind) { m_bytes[0] = kind; }

std::optional<HolePunchFlowRecord> HolePunchFlowRecord::FromBytes(const std::uint8_t* data, std::size_t length) {
  // Longer input is accepted and the surplus ignored. The kind byte is copied unchecked, so the
  // receiver has to examine it.
  if (data == nullptr || length < kSize) return std::nullopt;
  HolePunchFlowRecord record;
  std::memcpy(record.m_bytes.data(), data, kSize);
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::RequestUdp(const oxhelper::oxudp::UdpConnectivity& connectivity) {
  HolePunchFlowRecord record(UDPFLOW_REQUESTUDP);
  // Only p2 is written here, whatever p1 holds, unlike in PunchInit.
  record.m_bytes[147] = connectivity.p2;
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::PunchInit(FlowKind kind, std::uint32_t connectionId,
                                                   const oxhelper::oxudp::UdpConnectivity& connectivity,
                                                   const std::optional<LocalEndpoint>& local) {
  if (kind != UDPFLOW_PUNCHINIT && kind != UDPFLOW_PUNCHINIT_ANSWER && kind != UDPFLOW_PUNCHINIT_CONFIRM) {
    throw std::invalid_argument("HolePunchFlowRecord: not a punch-init kind");
  }
  HolePunchFlowRecord record(kind);
  std::uint8_t* b = record.m_bytes.data();
  bytes::PutU32(b + kFlowConnectionIdAt, connectionId);
  bytes::PutAddressText(b + kFlowAddressAt, kFlowMaxAddressChars, connectivity.firstField);
  bytes::PutU16s(b + kFlowPortsAt, connectivity.ports, kPortSlots);
  // Without a local endpoint both local fields stay as the constructor left them.
  if (local) {
    PutLocalAddresses(b + kFlowLocalAddressesAt, local->addresses);
    bytes::PutU16(b + kFlowLocalPortAt, local->port);
  }
  // p1 decides for both bytes: with p1 = 0 and p2 = 3 neither is written, so the 3 is not sent.
  if (connectivity.p1 != 0) {
    b[146] = connectivity.p1;
    b[147] = connectivity.p2;
  }
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::PunchReceived(std::uint32_t connectionId, const AddressField& punchAddress,
                                                       std::uint16_t punchPort, std::uint8_t byte1,
                                                       std::uint8_t byte3) {
  HolePunchFlowRecord record(UDPFLOW_PUNCHRECEIVED);
  std::uint8_t* b = record.m_bytes.data();
  bytes::PutU32(b + kFlowConnectionIdAt, connectionId);
  // Copies the raw field rather than formatting text, so the bytes obtained from GetAddressField
  // go back unchanged.
  std::memcpy(b + kFlowAddressAt, punchAddress.data(), punchAddress.size());
  bytes::PutU16(b + kFlowPortsAt, punchPort);
  b[146] = byte1;
  b[147] = byte3;
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::MtuTestReceived(std::uint16_t size) {
  HolePunchFlowRecord record(UDPFLOW_MTUTESTRECEIVED);
  // The measured size takes the place of the local port; LocalPortOrSize reads either.
  bytes::PutU16(record.m_bytes.data() + kFlowLocalPortAt, size);
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::Handshake(FlowKind kind, std::uint32_t supportedFeatures,
                                                   std::uint16_t localConnectionNumber, bool flowControlV2,
                                                   std::uint8_t pingVersion) {
  if (kind != UDPFLOW_HANDSHAKE && kind != UDPFLOW_HANDSHAKE2) {
    throw std::invalid_argument("HolePunchFlowRecord: not a handshake kind");
  }
  HolePunchFlowRecord record(kind);
  std::uint8_t* b = record.m_bytes.data();
  // Read back through ConnectionId, since both share offset 4.
  bytes::PutU32(b + kFlowConnectionIdAt, supportedFeatures);
  bytes::PutU16(b + kFlowAddressAt, localConnectionNumber);
  bytes::PutU32(b + kFlowFlowControlAt, flowControlV2 ? 1 : 0);
  b[146] = pingVersion;
  return record;
}

HolePunchFlowRecord HolePunchFlowRecord::Plain(FlowKind kind) { return HolePunchFlowRecord(kind); }

void HolePunchFlowRecord::SetSender(std::string_view addressText, std::uint16_t port) {
  std::uint8_t* b = m_bytes.data();
  // Clears the whole field first so that no tail of a longer earlier address survives. On a
  // handshake record this would also wipe the connection number.
  std::memset(b + kFlowAddressAt, 0, kAddressFieldSize);
  bytes::PutAddressText(b + kFlowAddressAt, kFlowMaxAddressChars, addressText);
  // Replaces the first port slot only; the other slots keep their values.
  bytes::PutU16(b + kFlowPortsAt, port);
}

std::uint32_t HolePunchFlowRecord::ConnectionId() const { return bytes::GetU32(m_bytes.data() + kFlowConnectionIdAt); }

std::string HolePunchFlowRecord::Address() const {
  return bytes::GetText(m_bytes.data() + kFlowAddressAt, kAddressFieldSize);
}

HolePunchFlowRecord::AddressField HolePunchFlowRecord::GetAddressField() const {
  return bytes::GetBytes<kAddressFieldSize>(m_bytes.data() + kFlowAddressAt);
}

std::uint16_t HolePunchFlowRecord::LocalConnectionNumber() const {
  return bytes::GetU16(m_bytes.data() + kFlowAddressAt);
}

// Any non-zero word counts as true, although Handshake writes only 0 or 1.
bool HolePunchFlowRecord::FlowControlV2() const { return bytes::GetU32(m_bytes.data() + kFlowFlowControlAt) != 0; }

std::vector<std::uint16_t> HolePunchFlowRecord::Ports() const {
  return bytes::GetU16s(m_bytes.data() + kFlowPortsAt, kPortSlots);
}

std::string HolePunchFlowRecord::LocalAddresses() const {
  return bytes::GetText(m_bytes.data() + kFlowLocalAddressesAt, kLocalAddressesFieldSize);
}

std::uint16_t HolePunchFlowRecord::LocalPortOrSize() const { return bytes::GetU16(m_bytes.data() + kFlowLocalPortAt); }

// The full kSize bytes go out for every kind, which matches the minimum length FromBytes demands.
oxhelper::CCommand HolePunchFlowRecord::ToCommand() const {
  return oxhelper::CCommand(kCommandType, m_bytes.data(), static_cast<std::uint32_t>(kSize));
}

}  // namespace oxnetwork

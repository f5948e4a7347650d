/*
 * Builds and parses datagrams and control bodies byte by byte, with no state kept between calls.
 * Writers append little-endian fields to a growing vector, so the order of the Put calls is the
 * wire layout. Datagram readers take the header at fixed offsets and hand over to ReadFrame, which
 * checks the frame against the datagram's end and undoes the body's rotation. Control-body
 * functions work on unrotated bytes: framing a body rotates it, and ReadFrame gives it back plain.
 * Malformed input gives nullopt.
 */
#include "tests/peers/wire/WireDatagram.h"

#include "core/commands/BitScramble.h"
#include "tests/peers/wire/WireFrames.h"

#include <cstddef>

namespace oxtest::peers {
namespace {

constexpr std::size_t kLegacyHeader = 3;
constexpr std::size_t kPlcHeader = 11;

void Put16(WireOctets& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(WireOctets& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The bytes are widened before the shift: 0x80 or more shifted by 24 as a plain int would reach
// the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

WireOctets Append(WireOctets out, const WireOctets& more) {
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// The single V1 frame at `at`, which must end the datagram; its body as the
// sender meant it.
bool ReadFrame(const WireOctets& datagram, std::size_t at, WireUdpDatagram& out) {
  if (datagram.size() < at + 5 || datagram[at] != 0x17 || datagram[at + 1] != 0x24) return false;
  const std::size_t length = Get16(datagram.data() + at + 3);
  // An exact match rejects both a cut frame and extra bytes behind it: at = 11 with a length of 2
  // needs 18 bytes.
  if (datagram.size() != at + 5 + length) return false;
  out.type = datagram[at + 2];
  out.body.assign(datagram.begin() + static_cast<std::ptrdiff_t>(at + 5), datagram.end());
  if (!out.body.empty() && IsRotatedOnWire(out.type)) {
    oxhelper::BitDescramble(out.body.data(), static_cast<std::uint32_t>(out.body.size()));
  }
  return true;
}

}  // namespace

WireOctets WireLegacyDatagram(std::uint16_t connectionNumber, const WireOctets& frame) {
  WireOctets out;
  Put16(out, connectionNumber);
  out.push_back(0);
  return Append(std::move(out), frame);
}

WireOctets WirePlcDatagram(const WireUdpHeader& header, const WireOctets& frame) {
  WireOctets out;
  Put32(out, header.packetNumber);
  Put32(out, header.ackNumber);
  Put16(out, header.connectionNumber);
  out.push_back(header.flags);
  return Append(std::move(out), frame);
}

// Writes the outer frame by hand because WireFrameV1 would rotate a body of type 112. The inner
// frame must arrive complete, its own body already rotated where its type asks for it.
WireOctets WireProtectedDatagram(const WireUdpHeader& header, std::uint32_t protectionNumber,
                                const WireOctets& innerFrame) {
  WireOctets frame = {0x17, 0x24, static_cast<std::uint8_t>(kWireUdpProtected)};
  // The 4 covers the protection number: a 7-byte inner frame gives a length of 11.
  Put16(frame, static_cast<std::uint16_t>(innerFrame.size() + 4));
  Put32(frame, protectionNumber);
  return WirePlcDatagram(header, Append(std::move(frame), innerFrame));
}

std::optional<WireUdpDatagram> ReadWireLegacyDatagram(const WireOctets& datagram) {
  WireUdpDatagram out;
  out.legacy = true;
  if (datagram.size() < kLegacyHeader || datagram[2] != 0) return std::nullopt;
  out.header.connectionNumber = Get16(datagram.data());
  // Clears the first-part and last-part flags that WireUdpHeader sets by default, since the legacy
  // header has no flags.
  out.header.flags = 0;
  if (!ReadFrame(datagram, kLegacyHeader, out)) return std::nullopt;
  return out;
}

std::optional<WireUdpDatagram> ReadWirePlcDatagram(const WireOctets& datagram) {
  if (datagram.size() < kPlcHeader) return std::nullopt;
  WireUdpDatagram out;
  out.header.packetNumber = Get32(datagram.data());
  out.header.ackNumber = Get32(datagram.data() + 4);
  out.header.connectionNumber = Get16(datagram.data() + 8);
  out.header.flags = datagram[10];
  // A protected command's body is the protection number and the inner
  // frame as they are.
  if (datagram.size() >= kPlcHeader + 3 && datagram[kPlcHeader + 2] == kWireUdpProtected) {
    // This branch has to come before the plain ReadFrame, which would descramble the outer body
    // because IsRotatedOnWire is true for 112. The 9 bytes are the outer frame header and the
    // protection number, so the inner frame starts at 20. A 27-byte datagram must state an outer
    // length of 27 - 11 - 5 = 11.
    if (datagram.size() < kPlcHeader + 9 || datagram[kPlcHeader] != 0x17 || datagram[kPlcHeader + 1] != 0x24 ||
        Get16(datagram.data() + kPlcHeader + 3) != datagram.size() - kPlcHeader - 5) {
      return std::nullopt;
    }
    out.protectionNumber = Get32(datagram.data() + kPlcHeader + 5);
    if (!ReadFrame(datagram, kPlcHeader + 9, out)) return std::nullopt;
    return out;
  }
  if (!ReadFrame(datagram, kPlcHeader, out)) return std::nullopt;
  return out;
}

WireOctets WireResendSingleBody(std::uint32_t first, std::uint32_t last) {
  WireOctets out;
  Put16(out, 12);
  Put16(out, 0);
  Put32(out, first);
  Put32(out, last);
  return out;
}

// The count field holds values, not ranges: two ranges give a size of 16 + 16 = 32 and a count of
// 4. The size field is 16 bits wide, which is enough for up to 8189 ranges.
WireOctets WireResendBatchBody(const std::vector<WireRange>& ranges) {
  WireOctets out;
  Put16(out, static_cast<std::uint16_t>(16 + 8 * ranges.size()));
  out.resize(12, 0);
  Put16(out, static_cast<std::uint16_t>(2 * ranges.size()));
  Put16(out, 16);
  for (const WireRange& range : ranges) {
    Put32(out, range.first);
    Put32(out, range.second);
  }
  return out;
}

std::optional<std::vector<WireRange>> ReadWireResendBody(const WireOctets& body) {
  std::vector<WireRange> ranges;
  if (body.size() == 12 && Get16(body.data()) == 12) {
    ranges.emplace_back(Get32(body.data() + 4), Get32(body.data() + 8));
    return ranges;
  }
  if (body.size() < 16 || Get16(body.data()) != body.size() || Get16(body.data() + 14) != 16) return std::nullopt;
  const std::size_t count = Get16(body.data() + 12);
  // An odd count would leave a first without its last. A count of 0 in a 16-byte body passes and
  // gives an empty list.
  if (count % 2 != 0 || body.size() != 16 + 4 * count) return std::nullopt;
  for (std::size_t i = 0; i < count; i += 2) {
    ranges.emplace_back(Get32(body.data() + 16 + 4 * i), Get32(body.data() + 20 + 4 * i));
  }
  return ranges;
}

WireOctets WireAckBody(const WireAck& ack) {
  WireOctets out;
  Put32(out, ack.ackNumber);
  Put32(out, ack.highestSent);
  if (!ack.extended) return out;
  // The 40 equals the whole body's size, and the 24 further down equals the bytes from its own
  // offset 16 to the end.
  Put16(out, 40);
  Put16(out, 0);
  Put32(out, ack.sequence);
  Put16(out, 24);
  Put16(out, 0);
  Put32(out, ack.roundTrip);
  Put32(out, ack.roundTripDeviation);
  Put32(out, ack.receiveRate);
  Put32(out, ack.freeSendCache);
  Put32(out, ack.bandwidth);
  return out;
}

std::optional<WireAck> ReadWireAckBody(const WireOctets& body) {
  if (body.size() != 8 && body.size() != 40) return std::nullopt;
  WireAck ack;
  ack.ackNumber = Get32(body.data());
  ack.highestSent = Get32(body.data() + 4);
  if (body.size() == 8) return ack;
  if (Get16(body.data() + 8) != 40 || Get16(body.data() + 16) != 24) return std::nullopt;
  ack.extended = true;
  ack.sequence = Get32(body.data() + 12);
  ack.roundTrip = Get32(body.data() + 20);
  ack.roundTripDeviation = Get32(body.data() + 24);
  ack.receiveRate = Get32(body.data() + 28);
  ack.freeSendCache = Get32(body.data() + 32);
  ack.bandwidth = Get32(body.data() + 36);
  return ack;
}

WireOctets WireAck2Body(std::uint32_t sequence) {
  WireOctets out;
  Put32(out, sequence);
  return out;
}

std::optional<std::uint32_t> ReadWireAck2Body(const WireOctets& body) {
  if (body.size() != 4) return std::nullopt;
  return Get32(body.data());
}

WireOctets WireFlushBody(const WireFlush& flush) {
  std::size_t serialized = 0;
  for (const auto& datagram : flush.datagrams) serialized += 4 + datagram.second.size();
  WireOctets out;
  Put16(out, 12);
  Put16(out, static_cast<std::uint16_t>(serialized));
  Put32(out, static_cast<std::uint32_t>(flush.datagrams.size()));
  out.push_back(flush.last ? 1 : 0);
  out.resize(12, 0);
  // Two passes, since all packet numbers stand before the first frame. Both keep the list's order,
  // which is what pairs number i with frame i on reading.
  for (const auto& datagram : flush.datagrams) Put32(out, datagram.first);
  for (const auto& datagram : flush.datagrams) out.insert(out.end(), datagram.second.begin(), datagram.second.end());
  return out;
}

std::optional<WireFlush> ReadWireFlushBody(const WireOctets& body) {
  if (body.size() < 12 || Get16(body.data()) != 12) return std::nullopt;
  const std::size_t count = Get32(body.data() + 4);
  // Bounds the count by division before it is used, so the number table fits the body and 4 *
  // count can't overflow: a 20-byte body allows at most 2.
  if (count > (body.size() - 12) / 4) return std::nullopt;
  WireFlush flush;
  flush.last = body[8] == 1;
  std::size_t at = 12 + 4 * count;
  for (std::size_t i = 0; i < count; ++i) {
    // Each frame's length is in its own header.
    if (body.size() < at + 5) return std::nullopt;
    const std::size_t size = 5 + Get16(body.data() + at + 3);
    if (body.size() < at + size) return std::nullopt;
    // The frame is kept whole, header included and body still rotated where its type asks for it,
    // just as WireFlushBody takes it.
    flush.datagrams.emplace_back(Get32(body.data() + 12 + 4 * i),
                                 WireOctets(body.begin() + static_cast<std::ptrdiff_t>(at),
                                           body.begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  if (at != body.size()) return std::nullopt;
  return flush;
}

}  // namespace oxtest::peers

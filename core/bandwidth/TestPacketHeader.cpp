/*
 * Writes and parses the header of bandwidth-test packets and wraps it in a carrier command.
 * MakeCommand allocates the packet and lets WriteTo fill its start; ReadFrom is the counterpart on
 * the receiving end.
 */
#include "core/bandwidth/TestPacketHeader.h"

#include "core/commands/CommandNames.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>

namespace oxhelper {

void TestPacketHeader::WriteTo(std::uint8_t* out) const {
  // Clears the reserved bytes 5 to 7 and 16 to 23, which no store below touches.
  std::memset(out, 0, kSize);
  boost::endian::store_little_u16(out + 0, headerLength);
  boost::endian::store_little_u16(out + 2, testType);
  out[4] = responseFlag;
  boost::endian::store_little_u32(out + 8, burstPosition);
  boost::endian::store_little_u32(out + 12, sequenceNumber);
  boost::endian::store_little_u64(out + 24, elapsedMicroseconds);
}

bool TestPacketHeader::ReadFrom(const std::uint8_t* data, std::uint32_t length, TestPacketHeader& header) {
  if (data == nullptr || length < kSize) return false;
  const std::uint16_t headerLength = boost::endian::load_little_u16(data + 0);
  // In a 100-byte packet, header lengths from 32 to 100 pass. On refusal `header` is left
  // untouched.
  if (headerLength < kSize || headerLength > length) return false;
  header.headerLength = headerLength;
  header.testType = boost::endian::load_little_u16(data + 2);
  header.responseFlag = data[4];
  header.burstPosition = boost::endian::load_little_u32(data + 8);
  header.sequenceNumber = boost::endian::load_little_u32(data + 12);
  header.elapsedMicroseconds = boost::endian::load_little_u64(data + 24);
  return true;
}

CCommand TestPacketHeader::MakeCommand(std::uint32_t packetSize) const {
  CCommand command(CMD_BANDWIDTH_TEST);
  const std::uint32_t size = std::max<std::uint32_t>(packetSize, kSize);
  command.AllocateData(size);
  std::uint8_t* data = command.GetData();
  // Zeroes the padding too, as WriteTo clears just the first 32 bytes.
  std::memset(data, 0, size);
  WriteTo(data);
  return command;
}

}  // namespace oxhelper

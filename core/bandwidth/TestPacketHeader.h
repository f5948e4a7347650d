#pragma once
// The 32-byte header of a bandwidth-test packet (the data of a carrier command
// of type CMD_BANDWIDTH_TEST), all integers little-endian:
//
//   0  uint16  header length, always 32
//   2  uint16  test type: 1 capacity, 2 round trip
//   4  uint8   response flag: 0 request, 1 answer
//   5  3 bytes reserved, zero
//   8  uint32  capacity request: position in the burst (1 first, 0 middle, 2 last)
//   12 uint32  round trip: sequence number
//   16 8 bytes reserved, zero
//   24 uint64  capacity answer: microseconds between the first and the last packet

#include "core/commands/CCommand.h"

#include <cstdint>

namespace oxhelper {

struct TestPacketHeader {
  static constexpr std::uint16_t kSize = 32;
  static constexpr std::uint32_t kBurstMiddle = 0;
  static constexpr std::uint32_t kBurstFirst = 1;
  static constexpr std::uint32_t kBurstLast = 2;

  std::uint16_t headerLength = kSize;
  std::uint16_t testType = 0;
  std::uint8_t responseFlag = 0;
  std::uint32_t burstPosition = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint64_t elapsedMicroseconds = 0;

  bool IsResponse() const { return responseFlag != 0; }

  // Writes the 32 bytes (reserved bytes zero) to `out`.
  void WriteTo(std::uint8_t* out) const;

  // Reads a header from a packet: empty when the data is shorter than 32
  // bytes, or the header length is below 32 or beyond the data.
  static bool ReadFrom(const std::uint8_t* data, std::uint32_t length, TestPacketHeader& header);

  // A carrier command of type CMD_BANDWIDTH_TEST: this header followed by zero
  // bytes up to `packetSize` (at least the 32 header bytes).
  CCommand MakeCommand(std::uint32_t packetSize = kSize) const;
};

}  // namespace oxhelper

#pragma once
// The result of one bandwidth test towards one participant and its 16-byte
// record form, the element of the router's bandwidth results and of the
// network side's bandwidth reports to the session side:
//
//   offset 0  int32   id: device ID of the participant at the far end (0 for
//                     a result of the device's own tests)
//   offset 4  int32   test type (1 capacity, 2 round trip)
//   offset 8  uint32  value: kbit/s for capacity, microseconds for round trip; 0 = none
//   offset 12 int32   reliability, 0 to 3
//
// all little-endian.

#include "core/runtime/ByteArrayTuple.h"

#include <cstdint>

namespace oxhelper {

struct ClientBandwidthResult {
  static constexpr std::uint32_t kRecordSize = 16;

  std::int32_t id = 0;
  std::int32_t testType = 0;
  std::uint32_t value = 0;
  std::int32_t reliability = 0;

  bool operator==(const ClientBandwidthResult&) const = default;
};

// The record as a byte array of exactly 16 bytes, for a command parameter.
ByteArrayTuple ClientBandwidthResultToByteArray(const ClientBandwidthResult& result);

// The record from a command parameter: all zero unless the block is exactly
// 16 bytes long. Never reads past `length`.
ClientBandwidthResult ClientBandwidthResultFromByteArray(const std::uint8_t* bytes, std::uint32_t length);
ClientBandwidthResult ClientBandwidthResultFromByteArray(const ByteArrayTuple& bytes);

}  // namespace oxhelper

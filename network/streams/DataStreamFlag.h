#pragma once
// The flags of a data-stream packet (u16 at offset 2 of its header), as the
// sending streams set them and the receiving half reads them, and where a
// packet's key stream starts.

#include <cstdint>

namespace oxnetwork {

struct DataStreamFlag {
  // The stream's first packet: restarts the receiver's sequence.
  static constexpr std::uint16_t kStreamStart = 0x01;
  // Kept on the last packet of a command that had it.
  static constexpr std::uint16_t kCommandEnd = 0x02;
  // The first packet of a command whose compressor was reset: restarts the sequence.
  static constexpr std::uint16_t kCompressorReset = 0x04;
  // Bucket streams: the buckets start anew (the receiver drops its layer parsers).
  static constexpr std::uint16_t kBucketRestart = 0x08;
  // Bucket streams: the last packet of a command whose delivery is reported.
  static constexpr std::uint16_t kReportDelivery = 0x10;
  // The payload is not enciphered.
  static constexpr std::uint16_t kPlain = 0x20;
  // A meta packet: an embedded command, not stream data.
  static constexpr std::uint16_t kMeta = 0x40;
  // The last packet of a command.
  static constexpr std::uint16_t kLastOfCommand = 0x80;
  // What restarts a receiver's sequence.
  static constexpr std::uint16_t kRestart = kStreamStart | kCompressorReset | kBucketRestart;
};

// A packet's key stream starts from its number and its stream's ID.
inline std::uint64_t PacketKeyStreamStart(std::uint32_t number, std::uint32_t streamId) {
  return number | (static_cast<std::uint64_t>(streamId) << 32);
}

}  // namespace oxnetwork

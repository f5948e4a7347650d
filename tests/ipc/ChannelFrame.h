#pragma once
// The frame of the command channel on local TCP written from the format's
// bytes (little-endian): header size, frame version, payload length, payload.
// Shared by the tests of the frame reader, the connector and the listener.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"

namespace oxtest::channel_frame {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Frame(const Bytes& payload, std::uint16_t headerSize = 8, std::uint16_t version = 1,
                   std::optional<std::uint32_t> length = std::nullopt) {
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(payload.size()));
  Bytes frame = {static_cast<std::uint8_t>(headerSize), static_cast<std::uint8_t>(headerSize >> 8),
                 static_cast<std::uint8_t>(version),    static_cast<std::uint8_t>(version >> 8),
                 static_cast<std::uint8_t>(n),          static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n >> 16),    static_cast<std::uint8_t>(n >> 24)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

inline Bytes Wire(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  if (bytes.first == 0) return {};
  return Bytes(bytes.second.get(), bytes.second.get() + bytes.first);
}

inline Bytes Framed(const oxhelper::BCommand& command) { return Frame(Wire(command)); }

}  // namespace oxtest::channel_frame

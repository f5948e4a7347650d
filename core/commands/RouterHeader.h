#pragma once
// The two 24-byte headers of commands cut into carrier commands (little-endian):
//
// Router header (start of every CMD_ROUTERCMD body):
//   0 header size (uint16, 24) | 2 payload kind (uint16) | 4 sender ID | 8 target ID
//   | 12 command number (uint32) | 16 lengthOfData (uint16) | 18 offsetToData (uint16)
//   | 20 flags (uint16) | 22 reserved (uint16, 0)
// The payload begins header size + offsetToData bytes into the body.
//
// Routing header (in front of every piece of a command to a partner): a kind
// byte, three bytes without meaning and five uint32 values; the cutting copies
// it verbatim and does not interpret it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace oxhelper {

// Payload kinds of a router command.
enum RouterCmdPayloadKind : std::uint16_t {
  RouterCmdPayload_BCommand = 1,   // one serialised parameter command
  RouterCmdPayload_CCommand = 2,   // one serialised carrier command
  RouterCmdPayload_CCommands = 3,  // a sequence of serialised carrier commands
};

// Router-header flags.
enum RouterCmdFlags : std::uint16_t {
  RouterCmdFlag_FirstChunk = 1,
  RouterCmdFlag_LastChunk = 2,
  RouterCmdFlag_AckRequested = 4,  // last piece only
  RouterCmdFlag_AckRequested2 = 8, // always sent together with 4
};

struct tRouterCmd {
  static constexpr std::size_t kSize = 24;

  std::uint16_t headerSize = kSize;
  std::uint16_t payloadKind = RouterCmdPayload_BCommand;
  std::uint32_t senderId = 0;
  std::uint32_t targetId = 0;
  std::uint32_t commandNumber = 0;
  std::uint16_t lengthOfData = 0;
  std::uint16_t offsetToData = 0;
  std::uint16_t flags = 0;
  std::uint16_t reserved = 0;

  // Writes the 24 bytes.
  void WriteTo(std::uint8_t* out) const;
  // Reads the 24 bytes at `body`; false (header untouched) when fewer than 24 are given.
  bool ReadFrom(const std::uint8_t* body, std::size_t length);

  bool IsFirst() const { return (flags & RouterCmdFlag_FirstChunk) != 0; }
  bool IsLast() const { return (flags & RouterCmdFlag_LastChunk) != 0; }
};

struct RoutingHeader {
  static constexpr std::size_t kSize = 24;

  std::array<std::uint8_t, kSize> bytes{};

  // Kind byte and up to five values; the padding is zero.
  static RoutingHeader Make(std::uint8_t kind, std::uint32_t value1 = 0, std::uint32_t value2 = 0,
                            std::uint32_t value3 = 0, std::uint32_t value4 = 0, std::uint32_t value5 = 0);
  std::uint8_t GetKind() const { return bytes[0]; }
  // index 0 to 4: the value at offset 4 + 4 * index.
  std::uint32_t GetValue(std::size_t index) const;
};

}  // namespace oxhelper

#pragma once
// Parameter commands and router-command pieces as the peers write and read
// them, with their own small code (never the product's command classes):
//
//   parameter command: type (1 byte) | count (1 byte) | per parameter, in
//   ascending id order: id (1 byte) | length (uint32 LE) | bytes
//   (parameter 254 holds the command class as one byte)
//
//   router-command piece (body of CMD_ROUTERCMD, 60): header size (uint16 24)
//   | kind (uint16) | sender (uint32) | target (uint32) | command number
//   (uint32) | data length (uint16) | data offset (uint16 0) | flags (uint16:
//   1 first, 2 last, 4 acknowledgement wanted, 8 no-route answer wanted)
//   | 0 (uint16) | at most 32744 bytes of the serialised command
//
//   int32 list parameter: count (int32) | per entry: 4 (int32) | value (int32)
//
//   byte-array list parameter: per entry: length (uint32 LE) | bytes; no
//   count, the list ends with the parameter; an empty list is no parameter

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

using WireBytesT = std::vector<std::uint8_t>;

struct WireBCommand {
  std::uint8_t type = 0;
  std::map<std::uint8_t, WireBytesT> params;

  static constexpr std::uint8_t kClassParam = 254;

  WireBCommand() = default;
  WireBCommand(std::uint8_t commandType, std::uint8_t commandClass);

  std::uint8_t Class() const;
  void SetUInt(std::uint8_t id, std::uint32_t value);
  // The value when the parameter is exactly 4 bytes.
  std::optional<std::uint32_t> GetUInt(std::uint8_t id) const;
  // A text as the device reads a wide one: UTF-16LE with a 2-byte terminator.
  void SetText(std::uint8_t id, const std::u16string& text);
  void SetIntList(std::uint8_t id, const std::vector<std::int32_t>& values);
  // The list when the parameter is a well-formed int32 list.
  std::optional<std::vector<std::int32_t>> GetIntList(std::uint8_t id) const;
  // An empty list removes the parameter.
  void SetByteArrayList(std::uint8_t id, const std::vector<WireBytesT>& values);
  // The entries (none when the parameter is missing); nothing when an entry
  // reaches past the parameter's end.
  std::optional<std::vector<WireBytesT>> GetByteArrayList(std::uint8_t id) const;

  WireBytesT Serialize() const;
  // The command when the bytes are exactly one well-formed command.
  static std::optional<WireBCommand> Parse(const std::uint8_t* data, std::size_t size);
  static std::optional<WireBCommand> Parse(const WireBytesT& bytes) { return Parse(bytes.data(), bytes.size()); }
};

struct WireRouterHeader {
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kMaxPieceData = 32744;
  std::uint16_t kind = 1;
  std::uint32_t sender = 0;
  std::uint32_t target = 0;
  std::uint32_t number = 0;
  std::uint16_t dataLength = 0;
  std::uint16_t flags = 0;

  static std::optional<WireRouterHeader> Read(const WireBytesT& body);
};

// The pieces (CMD_ROUTERCMD bodies) of a command: numbers from `firstNumber`
// on, flags 1/2 on the first/last piece (3 for one piece) and `lastFlags`
// added to the last. pieceData (at most 32744) sets the slice size.
std::vector<WireBytesT> WireRouterPieces(std::uint16_t kind, std::uint32_t sender, std::uint32_t target,
                                         const WireBytesT& payload, std::uint16_t lastFlags,
                                         std::uint32_t firstNumber,
                                         std::size_t pieceData = WireRouterHeader::kMaxPieceData);

}  // namespace oxtest::peers

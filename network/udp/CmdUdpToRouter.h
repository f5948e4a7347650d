#pragma once
// The 32-byte record of every CMD_REQUEST_UDP_TO_ROUTER command (type 72)
// exchanged with the router while a UDP path to it is set up; all integers
// little-endian:
//
//   0 size uint16 (32) | 2 router port uint16 | 4 requestState uint32 |
//   8 connection number uint16 | 10 packet size uint16 | 12 token [16] |
//   28 router IPv4 address uint32 (most significant byte = first octet)
//
// requestState: 1 client request, 2 router's response, 3 UDP request,
// 4 router's acknowledgement, 5 router's initiation, 6 client acknowledgement.

#include "core/commands/CCommand.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace oxnetwork {

struct CmdUdpToRouter {
  static constexpr std::size_t kSize = 32;
  static constexpr std::uint16_t kCommandType = 72;

  std::uint16_t size = kSize;
  std::uint16_t routerPort = 0;
  std::uint32_t requestState = 0;
  std::uint16_t connectionNumber = 0;
  std::uint16_t packetSize = 0;
  std::array<std::uint8_t, 16> token{};
  std::uint32_t routerAddress = 0;

  // The record from the first 32 bytes; nothing when there are fewer.
  static std::optional<CmdUdpToRouter> Parse(const std::uint8_t* data, std::size_t length);
  std::array<std::uint8_t, kSize> Serialize() const;
  // A type-72 command: the record, then zero bytes up to `length` (at least 32).
  oxhelper::CCommand ToCommand(std::size_t length = kSize) const;
};

}  // namespace oxnetwork

/*
 * Converts the record between its struct and a fixed little-endian byte layout, independent of the
 * host's byte order and struct padding. Parse and Serialize use the same offsets, so a change to
 * one must be matched in the other. ToCommand wraps the serialized bytes in a command.
 */
#include "network/udp/CmdUdpToRouter.h"

#include <algorithm>

namespace oxnetwork {

namespace {

std::uint32_t ReadLe(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  // Starts at the highest byte: the bytes 34 12 give 0x12, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void WriteLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<CmdUdpToRouter> CmdUdpToRouter::Parse(const std::uint8_t* data, std::size_t length) {
  // Longer input is accepted; bytes past the record are ignored.
  if (data == nullptr || length < kSize) return std::nullopt;
  CmdUdpToRouter record;
  record.size = static_cast<std::uint16_t>(ReadLe(data, 2));
  record.routerPort = static_cast<std::uint16_t>(ReadLe(data + 2, 2));
  record.requestState = ReadLe(data + 4, 4);
  record.connectionNumber = static_cast<std::uint16_t>(ReadLe(data + 8, 2));
  record.packetSize = static_cast<std::uint16_t>(ReadLe(data + 10, 2));
  std::copy(data + 12, data + 28, record.token.begin());
  record.routerAddress = ReadLe(data + 28, 4);
  return record;
}

std::array<std::uint8_t, CmdUdpToRouter::kSize> CmdUdpToRouter::Serialize() const {
  std::array<std::uint8_t, kSize> bytes{};
  WriteLe(bytes.data(), size, 2);
  WriteLe(bytes.data() + 2, routerPort, 2);
  WriteLe(bytes.data() + 4, requestState, 4);
  WriteLe(bytes.data() + 8, connectionNumber, 2);
  WriteLe(bytes.data() + 10, packetSize, 2);
  std::copy(token.begin(), token.end(), bytes.begin() + 12);
  WriteLe(bytes.data() + 28, routerAddress, 4);
  return bytes;
}

oxhelper::CCommand CmdUdpToRouter::ToCommand(std::size_t length) const {
  // A length below kSize is raised to it so that the copy fits; a greater one leaves zeros after
  // the record.
  std::vector<std::uint8_t> data(std::max(length, kSize), 0);
  const auto record = Serialize();
  std::copy(record.begin(), record.end(), data.begin());
  return oxhelper::CCommand(kCommandType, data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace oxnetwork

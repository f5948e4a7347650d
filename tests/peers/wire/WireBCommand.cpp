/*
 * Builds and reads two little-endian layouts: a command of typed parameters, and a router header
 * with its payload cut into pieces. The setters encode a value into the bytes stored under a
 * parameter id and the getters decode them again; Serialize and Parse move the whole parameter set
 * to and from one buffer. Readers check each length against the bytes that remain before using it,
 * and give an empty optional for malformed input.
 */
#include "tests/peers/wire/WireBCommand.h"

#include <algorithm>

namespace oxtest::peers {
namespace {

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. Higher bytes that don't fit are dropped.
void WirePutLE(WireBytesT& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The result has 32 bits, so bytes must be at most 4; the caller checks that they are there.
std::uint32_t WireGetLE(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

WireBCommand::WireBCommand(std::uint8_t commandType, std::uint8_t commandClass) : type(commandType) {
  // Class 0 is expressed by leaving the parameter out, and Class() gives 0 when it is absent or
  // not one byte long.
  if (commandClass != 0) params[kClassParam] = {commandClass};
}

std::uint8_t WireBCommand::Class() const {
  auto it = params.find(kClassParam);
  return it != params.end() && it->second.size() == 1 ? it->second[0] : 0;
}

void WireBCommand::SetUInt(std::uint8_t id, std::uint32_t value) {
  WireBytesT bytes;
  WirePutLE(bytes, value, 4);
  params[id] = bytes;
}

void WireBCommand::SetText(std::uint8_t id, const std::u16string& text) {
  WireBytesT bytes;
  for (const char16_t unit : text) WirePutLE(bytes, unit, 2);
  // The terminating zero unit is part of the stored length: "A" becomes 41 00 00 00.
  WirePutLE(bytes, 0, 2);
  params[id] = bytes;
}

std::optional<std::uint32_t> WireBCommand::GetUInt(std::uint8_t id) const {
  auto it = params.find(id);
  if (it == params.end() || it->second.size() != 4) return std::nullopt;
  return WireGetLE(it->second.data(), 4);
}

// A count, then each value preceded by its own size, 4. {5, -1} takes 4 + 2 * 8 = 20 bytes; an
// empty list is stored as a zero count.
void WireBCommand::SetIntList(std::uint8_t id, const std::vector<std::int32_t>& values) {
  WireBytesT bytes;
  WirePutLE(bytes, values.size(), 4);
  for (std::int32_t v : values) {
    WirePutLE(bytes, 4, 4);
    WirePutLE(bytes, static_cast<std::uint32_t>(v), 4);
  }
  params[id] = bytes;
}

std::optional<std::vector<std::int32_t>> WireBCommand::GetIntList(std::uint8_t id) const {
  auto it = params.find(id);
  if (it == params.end() || it->second.size() < 4) return std::nullopt;
  const WireBytesT& b = it->second;
  const std::uint32_t count = WireGetLE(b.data(), 4);
  // The division bounds count before it is multiplied, and the second test refuses leftover bytes.
  // For 20 bytes, (20 - 4) / 8 allows 2 values.
  if (count > (b.size() - 4) / 8 || b.size() != 4 + 8 * static_cast<std::size_t>(count)) return std::nullopt;
  std::vector<std::int32_t> values;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (WireGetLE(b.data() + 4 + 8 * i, 4) != 4) return std::nullopt;
    values.push_back(static_cast<std::int32_t>(WireGetLE(b.data() + 8 + 8 * i, 4)));
  }
  return values;
}

void WireBCommand::SetByteArrayList(std::uint8_t id, const std::vector<WireBytesT>& values) {
  // This layout has no count, so an empty list is shown by the parameter's absence. A list holding
  // one empty array differs: it is stored as four zero bytes.
  if (values.empty()) {
    params.erase(id);
    return;
  }
  WireBytesT bytes;
  for (const WireBytesT& value : values) {
    WirePutLE(bytes, value.size(), 4);
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  params[id] = bytes;
}

std::optional<std::vector<WireBytesT>> WireBCommand::GetByteArrayList(std::uint8_t id) const {
  std::vector<WireBytesT> values;
  auto it = params.find(id);
  // An absent parameter reads as an empty list, matching SetByteArrayList; no value is returned
  // only when the bytes are cut short.
  if (it == params.end()) return values;
  const WireBytesT& b = it->second;
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 4) return std::nullopt;
    const std::uint32_t length = WireGetLE(b.data() + at, 4);
    at += 4;
    if (length > b.size() - at) return std::nullopt;
    values.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                        b.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return values;
}

// Type, parameter count, then for each parameter its id, a 4-byte length and its bytes. One 4-byte
// parameter makes 2 + 5 + 4 = 11 bytes.
WireBytesT WireBCommand::Serialize() const {
  WireBytesT out{type, static_cast<std::uint8_t>(params.size())};
  for (const auto& [id, bytes] : params) {
    out.push_back(id);
    WirePutLE(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::optional<WireBCommand> WireBCommand::Parse(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  WireBCommand command;
  command.type = data[0];
  const std::size_t count = data[1];
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    // at never passes size, so the subtraction cannot wrap; 5 is the id plus the length field.
    if (size - at < 5) return std::nullopt;
    const std::uint8_t id = data[at];
    const std::uint32_t length = WireGetLE(data + at + 1, 4);
    at += 5;
    if (length > size - at) return std::nullopt;
    // A repeated id replaces the earlier value.
    command.params[id] = WireBytesT(data + at, data + at + length);
    at += length;
  }
  // Bytes after the last counted parameter make the whole command invalid.
  if (at != size) return std::nullopt;
  return command;
}

std::optional<WireRouterHeader> WireRouterHeader::Read(const WireBytesT& body) {
  if (body.size() < kSize || WireGetLE(body.data(), 2) != kSize) return std::nullopt;
  WireRouterHeader header;
  header.kind = static_cast<std::uint16_t>(WireGetLE(body.data() + 2, 2));
  header.sender = WireGetLE(body.data() + 4, 4);
  header.target = WireGetLE(body.data() + 8, 4);
  header.number = WireGetLE(body.data() + 12, 4);
  header.dataLength = static_cast<std::uint16_t>(WireGetLE(body.data() + 16, 2));
  header.flags = static_cast<std::uint16_t>(WireGetLE(body.data() + 20, 2));
  // The two bytes at 18 must be zero, and the body must end exactly where the announced data ends.
  if (WireGetLE(body.data() + 18, 2) != 0 || body.size() != kSize + header.dataLength) return std::nullopt;
  return header;
}

std::vector<WireBytesT> WireRouterPieces(std::uint16_t kind, std::uint32_t sender, std::uint32_t target,
                                         const WireBytesT& payload, std::uint16_t lastFlags,
                                         std::uint32_t firstNumber, std::size_t pieceData) {
  // At least 1, so that each turn of the loop advances; a pieceData of 0 would never end.
  pieceData = std::clamp<std::size_t>(pieceData, 1, WireRouterHeader::kMaxPieceData);
  std::vector<WireBytesT> pieces;
  std::size_t at = 0;
  // The body runs once even for an empty payload, giving a single piece with no data that is both
  // first and last.
  do {
    const std::size_t n = std::min(pieceData, payload.size() - at);
    std::uint16_t flags = 0;
    if (at == 0) flags |= 1;
    // Bit 1 marks the first piece and bit 2 the last, which alone carries lastFlags. Ten bytes in
    // pieces of 4 give sizes 4, 4, 2 with flags 1, 0 and 2 | lastFlags, numbered upwards from
    // firstNumber.
    if (at + n == payload.size()) flags |= static_cast<std::uint16_t>(2 | lastFlags);
    WireBytesT piece;
    WirePutLE(piece, WireRouterHeader::kSize, 2);
    WirePutLE(piece, kind, 2);
    WirePutLE(piece, sender, 4);
    WirePutLE(piece, target, 4);
    WirePutLE(piece, firstNumber + static_cast<std::uint32_t>(pieces.size()), 4);
    WirePutLE(piece, n, 2);
    WirePutLE(piece, 0, 2);
    WirePutLE(piece, flags, 2);
    WirePutLE(piece, 0, 2);
    piece.insert(piece.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    pieces.push_back(std::move(piece));
    at += n;
  } while (at < payload.size());
  return pieces;
}

}  // namespace oxtest::peers

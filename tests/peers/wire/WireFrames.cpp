/*
 * Writes V1 and V2 command frames and a few fixed bodies, reads some of those bodies, and converts
 * bytes to and from hexadecimal text. A frame is a header stating the body's size, followed by the
 * body, which is scrambled or left alone as IsRotatedOnWire decides; datagram reading asks the
 * same function, so both directions stay in step. Numbers go out little-endian. No state is kept:
 * header writers fill memory the caller provides, while the frame and body writers return new
 * vectors.
 */
#include "tests/peers/wire/WireFrames.h"

#include "core/commands/BitScramble.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace oxtest::peers {
namespace {

void PutWire16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutWire32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Scrambles the copy inside `out` from `start` on, so the header in front and the caller's body
// stay as they are.
void AppendWireBody(std::vector<std::uint8_t>& out, std::uint16_t type, const std::vector<std::uint8_t>& body) {
  const std::size_t start = out.size();
  out.insert(out.end(), body.begin(), body.end());
  if (!body.empty() && IsRotatedOnWire(type)) {
    oxhelper::BitScramble(out.data() + start, static_cast<std::uint32_t>(body.size()));
  }
}

void PutWire16At(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutWire32At(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

int WireNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  throw std::invalid_argument("not a hexadecimal digit");
}

}  // namespace

// Lists the exceptions: a type not named here is rotated, 57 and 112 among them. A changed entry
// affects both the frames written and the datagrams read.
bool IsRotatedOnWire(std::uint16_t type) {
  switch (type) {
    case 46: case 71: case 72: case 92: case 99: case 106: case 107:
    case 116: case 117: case 118: case 119:
      return false;
    default:
      return true;
  }
}

// Needs at least 5 writable bytes at `out`. The length field keeps the low 16 bits, so a body may
// have at most 65535 bytes.
std::size_t WireHeaderV1(std::uint8_t* out, std::uint8_t type, std::size_t bodySize) {
  out[0] = 0x17;
  out[1] = 0x24;
  out[2] = type;
  PutWire16At(out + 3, static_cast<std::uint16_t>(bodySize));
  return kWireHeaderV1Size;
}

// Fills offsets 0 to 23 of `out`, which the caller must provide; the last field is the header's
// own size.
std::size_t WireHeaderV2(std::uint8_t* out, std::uint16_t type, std::size_t bodySize, std::uint32_t commandNumber,
                         std::uint32_t ackNumber, std::uint32_t flags) {
  out[0] = 0x11;
  out[1] = 0x30;
  PutWire16At(out + 2, type);
  PutWire32At(out + 4, static_cast<std::uint32_t>(bodySize));
  PutWire32At(out + 8, commandNumber);
  PutWire32At(out + 12, ackNumber);
  PutWire32At(out + 16, flags);
  PutWire32At(out + 20, static_cast<std::uint32_t>(kWireHeaderV2Size));
  return kWireHeaderV2Size;
}

// Changes the caller's bytes in place. A body meant for WireFrameV1 or WireFrameV2 must not pass
// here first, or it is rotated twice.
void WireRotateBody(std::uint16_t type, std::vector<std::uint8_t>& body) {
  if (!body.empty() && IsRotatedOnWire(type)) {
    oxhelper::BitScramble(body.data(), static_cast<std::uint32_t>(body.size()));
  }
}

std::vector<std::uint8_t> WireFrameV1(std::uint8_t type, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out(kWireHeaderV1Size);
  WireHeaderV1(out.data(), type, body.size());
  AppendWireBody(out, type, body);
  return out;
}

std::vector<std::uint8_t> WireFrameV2(std::uint16_t type, const std::vector<std::uint8_t>& body,
                                      std::uint32_t commandNumber, std::uint32_t ackNumber, std::uint32_t flags) {
  std::vector<std::uint8_t> out(kWireHeaderV2Size);
  WireHeaderV2(out.data(), type, body.size(), commandNumber, ackNumber, flags);
  AppendWireBody(out, type, body);
  return out;
}

std::vector<std::uint8_t> WireIdentifyBody(const WireIdentify& identify) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t word : {identify.clientId, identify.clientValue1, identify.clientValue2, identify.major,
                                   identify.minor, identify.flags, identify.features1, identify.features2}) {
    PutWire32(out, word);
  }
  return out;
}

std::optional<WireIdentify> ReadWireIdentify(const std::vector<std::uint8_t>& body) {
  // Bytes behind the eight words are accepted and ignored.
  if (body.size() < 32) return std::nullopt;
  auto word = [&body](std::size_t index) {
    std::uint32_t value = 0;
    // Goes from the highest byte down, so 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i) value = value << 8 | body[index * 4 + static_cast<std::size_t>(i)];
    return value;
  };
  return WireIdentify{word(0), word(1), word(2), word(3), word(4), word(5), word(6), word(7)};
}

// Reads the layout WireReconnectToSessionBody writes: 8 as uint16, key, number.
std::optional<WireSessionId> ReadWireSessionIdBody(const std::vector<std::uint8_t>& body) {
  if (body.size() < 8 || body[0] != 8 || body[1] != 0) return std::nullopt;
  WireSessionId id;
  id.key = static_cast<std::uint16_t>(body[2] | body[3] << 8);
  for (int i = 7; i >= 4; --i) id.number = id.number << 8 | body[static_cast<std::size_t>(i)];
  return id;
}

std::string WireHex(const std::vector<std::uint8_t>& bytes) {
  // Every frame a peer records passes here: no formatting call per byte.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // For no bytes, size * 3 - 1 would wrap around to a huge length.
  if (bytes.empty()) return {};
  // Starts as all spaces, so the loop sets just the digits: 2 bytes give 5 characters, as in 17
  // 24.
  std::string out(bytes.size() * 3 - 1, ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[i * 3] = kDigits[bytes[i] >> 4];
    out[i * 3 + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::vector<std::uint8_t> WireBytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // -1 means no first digit is waiting; 0 can't serve, being a digit's value. Spaces are skipped
  // even within a pair, so 1 7 gives 0x17.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int nibble = WireNibble(c);
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

std::vector<std::uint8_t> WireReconnectToSessionBody(std::uint32_t sessionId, std::uint16_t key) {
  std::vector<std::uint8_t> body;
  PutWire16(body, 8);
  PutWire16(body, key);
  PutWire32(body, sessionId);
  return body;
}

std::vector<std::uint8_t> WireReconnectAnswerBody(std::uint16_t result) {
  std::vector<std::uint8_t> body;
  PutWire16(body, 4);
  PutWire16(body, result);
  return body;
}

}  // namespace oxtest::peers

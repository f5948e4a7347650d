#include "core/commands/RouterHeader.h"

namespace oxhelper {
namespace {

void Put16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

std::uint32_t Get32(const std::uint8_t* in) {
  return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16) |
         (std::uint32_t(in[3]) << 24);
}

}  // namespace

void tRouterCmd::WriteTo(std::uint8_t* out) const {
  Put16(out + 0, headerSize);
  Put16(out + 2, payloadKind);
  Put32(out + 4, senderId);
  Put32(out + 8, targetId);
  Put32(out + 12, commandNumber);
  Put16(out + 16, lengthOfData);
  Put16(out + 18, offsetToData);
  Put16(out + 20, flags);
  Put16(out + 22, reserved);
}

bool tRouterCmd::ReadFrom(const std::uint8_t* body, std::size_t length) {
  if (!body || length < kSize) return false;
  headerSize = Get16(body + 0);
  payloadKind = Get16(body + 2);
  senderId = Get32(body + 4);
  targetId = Get32(body + 8);
  commandNumber = Get32(body + 12);
  lengthOfData = Get16(body + 16);
  offsetToData = Get16(body + 18);
  flags = Get16(body + 20);
  reserved = Get16(body + 22);
  return true;
}

RoutingHeader RoutingHeader::Make(std::uint8_t kind, std::uint32_t value1, std::uint32_t value2,
                                  std::uint32_t value3, std::uint32_t value4, std::uint32_t value5) {
  RoutingHeader header;
  header.bytes[0] = kind;
  const std::uint32_t values[5] = {value1, value2, value3, value4, value5};
  for (std::size_t i = 0; i < 5; ++i) Put32(header.bytes.data() + 4 + 4 * i, values[i]);
  return header;
}

std::uint32_t RoutingHeader::GetValue(std::size_t index) const {
  if (index >= 5) return 0;
  return Get32(bytes.data() + 4 + 4 * index);
}

}  // namespace oxhelper

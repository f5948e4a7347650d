/*
 * Converts the two headers between fields and bytes at fixed little-endian offsets. tRouterCmd is
 * written and read field by field, while RoutingHeader keeps its raw bytes and works out each
 * value's position on demand.
 */
#include "core/commands/RouterHeader.h"

#include "platform/LittleEndian.h"

namespace oxhelper {
namespace {

using oxplatform::GetUInt16LE;
using oxplatform::GetUInt32LE;
using oxplatform::PutUInt16LE;
using oxplatform::PutUInt32LE;

}  // namespace

// The caller provides 24 writable bytes. Writing each field by offset keeps the format independent
// of the machine's byte order and struct padding.
void tRouterCmd::WriteTo(std::uint8_t* out) const {
  PutUInt16LE(out + 0, headerSize);
  PutUInt16LE(out + 2, payloadKind);
  PutUInt32LE(out + 4, senderId);
  PutUInt32LE(out + 8, targetId);
  PutUInt32LE(out + 12, commandNumber);
  PutUInt16LE(out + 16, lengthOfData);
  PutUInt16LE(out + 18, offsetToData);
  PutUInt16LE(out + 20, flags);
  PutUInt16LE(out + 22, reserved);
}

bool tRouterCmd::ReadFrom(const std::uint8_t* body, std::size_t length) {
  if (!body || length < kSize) return false;
  headerSize = GetUInt16LE(body + 0);
  payloadKind = GetUInt16LE(body + 2);
  senderId = GetUInt32LE(body + 4);
  targetId = GetUInt32LE(body + 8);
  commandNumber = GetUInt32LE(body + 12);
  lengthOfData = GetUInt16LE(body + 16);
  offsetToData = GetUInt16LE(body + 18);
  flags = GetUInt16LE(body + 20);
  reserved = GetUInt16LE(body + 22);
  return true;
}

RoutingHeader RoutingHeader::Make(std::uint8_t kind, std::uint32_t value1, std::uint32_t value2,
                                  std::uint32_t value3, std::uint32_t value4, std::uint32_t value5) {
  RoutingHeader header;
  header.bytes[0] = kind;
  const std::uint32_t values[5] = {value1, value2, value3, value4, value5};
  // The values land at offsets 4, 8, 12, 16 and 20, so the last one ends exactly at byte 24.
  for (std::size_t i = 0; i < 5; ++i) PutUInt32LE(header.bytes.data() + 4 + 4 * i, values[i]);
  return header;
}

std::uint32_t RoutingHeader::GetValue(std::size_t index) const {
  // A bad index gives 0, which the caller cannot tell from a stored 0.
  if (index >= 5) return 0;
  return GetUInt32LE(bytes.data() + 4 + 4 * index);
}

}  // namespace oxhelper

/*
 * Copies raw bytes into a shared immutable box and back out.
 */
#include "platform/Value.h"

#include <cstring>

namespace oxplatform {

ValueRef Value::valueWithBytes(const void* bytes, size_t size, std::string objCType) {
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  // A null pointer gives an empty box, whatever the size.
  return std::make_shared<const Value>(std::vector<std::uint8_t>(begin, begin + (bytes ? size : 0)),
                                       std::move(objCType));
}

bool Value::getValue(void* out, size_t size) const {
  if (!out || size != m_bytes.size()) return false;
  // An empty box skips memcpy, as its data() may be null.
  if (size) std::memcpy(out, m_bytes.data(), size);
  return true;
}

}  // namespace oxplatform

#pragma once
// A byte array as the core passes it around: (length, shared buffer). The
// buffer is reference-counted and freed with its last owner; an empty array
// has length 0 and may have no buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace oxhelper {

using ByteBuffer = std::shared_ptr<uint8_t[]>;
using ByteArrayTuple = std::pair<uint32_t, ByteBuffer>;

// A new buffer of that many bytes, contents not initialised; null for 0. The
// bytes and the count share one allocation.
inline ByteBuffer AllocateByteBuffer(size_t size) {
  return size ? std::make_shared_for_overwrite<uint8_t[]>(size) : ByteBuffer();
}

// A byte array holding a copy of the bytes (no buffer for 0 bytes).
inline ByteArrayTuple MakeByteArrayTuple(const void* data, size_t size) {
  ByteBuffer buffer = AllocateByteBuffer(data ? size : 0);
  if (buffer) std::memcpy(buffer.get(), data, size);
  return {buffer ? static_cast<uint32_t>(size) : 0u, std::move(buffer)};
}
inline ByteArrayTuple MakeByteArrayTuple(std::string_view bytes) {
  return MakeByteArrayTuple(bytes.data(), bytes.size());
}

// The bytes of an array as a view (empty when there is no buffer).
inline std::string_view ByteArrayView(const ByteArrayTuple& array) {
  if (!array.second || array.first == 0) return {};
  return {reinterpret_cast<const char*>(array.second.get()), array.first};
}

}  // namespace oxhelper

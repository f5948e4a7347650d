#pragma once
// Integers in little-endian byte order, the order of every number on the wire
// and in the stored files.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace oxplatform {

// Writes the sizeof(T) bytes of `value` to `out`, lowest first.
template <class T>
void StoreLE(std::uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  const U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads sizeof(T) bytes at `in`, lowest first.
template <class T>
T LoadLE(const std::uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
  return static_cast<T>(v);
}

inline void PutUInt16LE(std::uint8_t* out, std::uint16_t value) { StoreLE(out, value); }
inline void PutUInt32LE(std::uint8_t* out, std::uint32_t value) { StoreLE(out, value); }
inline std::uint16_t GetUInt16LE(const std::uint8_t* in) { return LoadLE<std::uint16_t>(in); }
inline std::uint32_t GetUInt32LE(const std::uint8_t* in) { return LoadLE<std::uint32_t>(in); }

}  // namespace oxplatform

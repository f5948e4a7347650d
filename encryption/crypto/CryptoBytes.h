#pragma once
// Small conversions between the system's byte arrays and the raw buffers the
// cryptographic library works on. Internal to the crypto library.

#include "core/runtime/CByteArrayWrapper.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace oxencrypt::detail {

inline const std::uint8_t* BytesOf(const oxhelper::CByteArrayWrapper& a) {
  return a.GetSize() > 0 ? reinterpret_cast<const std::uint8_t*>(a.GetBuffer().get()) : nullptr;
}

inline std::uint8_t* MutableBytesOf(oxhelper::CByteArrayWrapper& a) {
  return a.GetSize() > 0 ? reinterpret_cast<std::uint8_t*>(a.GetBuffer().get()) : nullptr;
}

inline std::size_t SizeOf(const oxhelper::CByteArrayWrapper& a) {
  return a.GetSize() > 0 ? static_cast<std::size_t>(a.GetSize()) : 0;
}

inline oxhelper::CByteArrayWrapper MakeByteArray(const void* data, std::size_t length) {
  if (length == 0) return oxhelper::CByteArrayWrapper();
  if (length > 0x7FFFFFFFu) throw std::length_error("byte array too long");
  return oxhelper::CByteArrayWrapper(data, length);
}

inline oxhelper::CByteArrayWrapper MakeByteArray(const std::string& bytes) {
  return MakeByteArray(bytes.data(), bytes.size());
}

inline std::string ToString(const oxhelper::CByteArrayWrapper& a) {
  return std::string(reinterpret_cast<const char*>(BytesOf(a)), SizeOf(a));
}

inline void PutUInt32LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t GetUInt32LE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void PutUInt16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::uint16_t GetUInt16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace oxencrypt::detail

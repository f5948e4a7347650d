/*
 * Gives the hash, MAC and key code one way to read a byte array as pointer plus length and to
 * build one from raw bytes. BytesOf and SizeOf belong together: an empty array yields a null
 * pointer and length 0, so the pointer must not be read without checking the length.
 */
#pragma once
// Small conversions between the system's byte arrays and the raw buffers the
// cryptographic library works on. Internal to the crypto library.

#include "core/runtime/CByteArrayWrapper.h"
#include "platform/LittleEndian.h"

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
  // The limit is 2147483647, the largest signed 32-bit value; a longer buffer throws before a byte
  // array is made.
  if (length > 0x7FFFFFFFu) throw std::length_error("byte array too long");
  return oxhelper::CByteArrayWrapper(data, length);
}

inline oxhelper::CByteArrayWrapper MakeByteArray(const std::string& bytes) {
  return MakeByteArray(bytes.data(), bytes.size());
}

inline std::string ToString(const oxhelper::CByteArrayWrapper& a) {
  return std::string(reinterpret_cast<const char*>(BytesOf(a)), SizeOf(a));
}

using oxplatform::GetUInt16LE;
using oxplatform::GetUInt32LE;
using oxplatform::PutUInt16LE;
using oxplatform::PutUInt32LE;

}  // namespace oxencrypt::detail

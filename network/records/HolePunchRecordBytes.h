#pragma once
// Byte access shared by the hole-punch records: little-endian integers and
// NUL-terminated texts in fixed fields, never read or written past a field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxnetwork::hole_punch_bytes {

inline void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t GetU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t GetU32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// `count` little-endian 16-bit values, zeros included.
inline std::vector<std::uint16_t> GetU16s(const std::uint8_t* at, std::size_t count) {
  std::vector<std::uint16_t> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = GetU16(at + 2 * i);
  return values;
}

// At most `max` values of the list, in order, from `at` on.
inline void PutU16s(std::uint8_t* at, const std::vector<std::uint16_t>& values, std::size_t max) {
  for (std::size_t i = 0; i < values.size() && i < max; ++i) PutU16(at + 2 * i, values[i]);
}

template <std::size_t N>
std::array<std::uint8_t, N> GetBytes(const std::uint8_t* at) {
  std::array<std::uint8_t, N> bytes{};
  std::memcpy(bytes.data(), at, N);
  return bytes;
}

// The text up to its first 0 byte or the field's end.
inline std::string GetText(const std::uint8_t* at, std::size_t fieldSize) {
  const void* end = std::memchr(at, 0, fieldSize);
  const std::size_t length =
      end == nullptr ? fieldSize : static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - at);
  return std::string(reinterpret_cast<const char*>(at), length);
}

// Writes the whole text when it has at most maxChars characters and no 0 byte;
// a text that does not fit is not cut (a cut address can name another host),
// the field stays as it was and false comes back.
inline bool PutText(std::uint8_t* at, std::size_t maxChars, std::string_view text) {
  if (text.size() > maxChars || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(at, text.data(), text.size());
  return true;
}

inline void LogAddressLeftOut(std::string_view text) {
  oxhelper::LogFormatted(boost::wformat(L"HolePunchFlowRecord: address %1% does not fit, left out") %
                             oxhelper::StringToWString(text),
                         200);
}

// PutText, with the line that tells which address was left out.
inline void PutAddressText(std::uint8_t* at, std::size_t maxChars, std::string_view text) {
  if (!PutText(at, maxChars, text)) LogAddressLeftOut(text);
}

}  // namespace oxnetwork::hole_punch_bytes

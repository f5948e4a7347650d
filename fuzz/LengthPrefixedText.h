#pragma once
// The texts of the file fuzz targets' records: one byte of length (255: two
// more bytes, little-endian, give it) and the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace oxfuzz {

// False, and `next` somewhere before `end`, when the text does not fit.
inline bool ReadLengthPrefixedText(const std::uint8_t*& next, const std::uint8_t* end, std::string& text) {
  if (next >= end) return false;
  std::size_t length = *next++;
  if (length == 255) {
    if (end - next < 2) return false;
    length = next[0] | (std::size_t{next[1]} << 8);
    next += 2;
  }
  if (static_cast<std::size_t>(end - next) < length) return false;
  text.assign(reinterpret_cast<const char*>(next), length);
  next += length;
  return true;
}

}  // namespace oxfuzz

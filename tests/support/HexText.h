#pragma once
// Bytes as lower-case hexadecimal text, for assertions on wire values.
#include <cstdint>
#include <string>

#include "core/runtime/ByteArrayTuple.h"

namespace oxtest {

inline std::string HexText(const oxhelper::ByteArrayTuple& bytes) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint32_t i = 0; i < bytes.first; ++i) {
    text += kHexDigits[bytes.second[i] >> 4];
    text += kHexDigits[bytes.second[i] & 0xF];
  }
  return text;
}

}  // namespace oxtest

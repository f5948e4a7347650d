/*
 * Computes the checksum one byte at a time from a 256-entry table, where each entry holds the
 * result of eight single-bit steps.
 */
#include "core/runtime/Crc32c.h"

#include <array>

namespace oxhelper {

namespace {

// The reflected polynomial's table, built once on first use.
const std::array<std::uint32_t, 256>& Crc32cTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78;
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
      entries[i] = value;
    }
    return entries;
  }();
  return table;
}

}  // namespace

std::uint32_t ComputeCrc32c(const std::uint8_t* bytes, std::int64_t length) {
  if (bytes == nullptr || length <= 0) return 0;
  const std::array<std::uint32_t, 256>& table = Crc32cTable();
  std::uint32_t crc = 0;
  // The low byte of crc picks the entry and the shift drops it. Entry 0 is 0, so leading zero
  // bytes leave crc at 0 and do not change the result.
  for (std::int64_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace oxhelper

#pragma once
// CRC-32C (Castagnoli polynomial 0x1EDC6F41, input and output reflected),
// started at 0 and without a final inversion: the number that stands for a
// value such as an IPv6 address.

#include <cstdint>

namespace oxhelper {

// 0 for a length of 0 or less. "123456789" gives 0x58E3FA20.
std::uint32_t ComputeCrc32c(const std::uint8_t* bytes, std::int64_t length);

}  // namespace oxhelper

#pragma once
// The keyless one-bit rotation applied to most carrier command bodies on the wire.
// The body is one bit string (byte 0 first, most significant bit first);
// scrambling rotates it right by one bit, descrambling rotates it back.

#include <cstdint>

namespace oxhelper {

// Rotates the n bytes right by one bit, in place. Nothing for n = 0 or no data.
void BitScramble(std::uint8_t* data, std::uint32_t n);

// Rotates the n bytes left by one bit, in place: the exact inverse of BitScramble.
// A null buffer with n > 0 changes nothing and is logged at level 400.
void BitDescramble(std::uint8_t* data, std::uint32_t n);

// The same rotations from one buffer into another in one pass (the buffers
// must not overlap): `to` gets the n bytes of `from`, rotated. Nothing for n = 0.
void BitScrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n);
void BitDescrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n);

}  // namespace oxhelper

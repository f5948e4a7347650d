#pragma once
// The rotation's four forms against the slow bit-by-bit rotation, at lengths
// around every block width and at every source and destination offset from
// a 64-byte boundary, with guard bytes around each destination. Shared by the
// sanitizer test and the program that checks the optimised g++ build (no test
// framework here: the program has none).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oxtest::bit_scramble_check {

// The four forms of one version of the rotation.
struct BitScrambleForms {
  void (*scramble)(std::uint8_t*, std::uint32_t);
  void (*descramble)(std::uint8_t*, std::uint32_t);
  void (*scrambleCopy)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
  void (*descrambleCopy)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
};

// The body as one bit string (byte 0 first, most significant bit first),
// rotated by one bit the slow way, bit by bit: right for the scramble, left
// for the way back.
inline std::vector<std::uint8_t> BitScrambleReference(const std::vector<std::uint8_t>& in, bool right) {
  const std::size_t bits = in.size() * 8;
  const auto bit = [&in](std::size_t k) { return (in[k / 8] >> (7 - k % 8)) & 1; };
  std::vector<std::uint8_t> out(in.size(), 0);
  for (std::size_t k = 0; k < bits; ++k) {
    const std::size_t from = right ? (k + bits - 1) % bits : (k + 1) % bits;
    out[k / 8] = static_cast<std::uint8_t>(out[k / 8] | (bit(from) << (7 - k % 8)));
  }
  return out;
}

// What the forms got wrong, one line each (empty: all right). Each length
// runs at 64 offsets of the source and of the destination (every alignment
// a 512-bit block can meet).
inline std::vector<std::string> BitScrambleFaults(const BitScrambleForms& forms) {
  std::mt19937 rng(4711);
  std::vector<std::size_t> lengths = {1, 2, 31, 32, 33, 63, 64, 65, 66, 127, 128, 129, 4096, 32767, 32768};
  for (int i = 0; i < 40; ++i) lengths.push_back(1 + rng() % 700);
  constexpr std::size_t kOffsets = 64;
  constexpr std::size_t kGuard = kOffsets + 64;
  constexpr std::uint8_t kGuardByte = 0xA5;
  std::vector<std::string> faults;
  for (const std::size_t n : lengths) {
    std::vector<std::uint8_t> original(n);
    for (auto& b : original) b = static_cast<std::uint8_t>(rng());
    const auto right = BitScrambleReference(original, true);
    const auto left = BitScrambleReference(original, false);
    const auto n32 = static_cast<std::uint32_t>(n);
    // Longer bodies at a few offsets only: the short ones meet every case of the loops' ends.
    const std::size_t step = n > 1000 ? 13 : 1;
    for (std::size_t offset = 0; offset < kOffsets; offset += step) {
      const std::size_t toOffset = (offset * 7 + 3) % kOffsets;
      std::vector<std::uint8_t> source(n + kGuard, kGuardByte);
      std::copy(original.begin(), original.end(), source.begin() + static_cast<std::ptrdiff_t>(offset));
      const auto check = [&](const char* form, const std::vector<std::uint8_t>& buffer, std::size_t at,
                             const std::vector<std::uint8_t>& expected) {
        const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = begin + static_cast<std::ptrdiff_t>(n);
        const std::string where = std::string(form) + ", length " + std::to_string(n) + ", offset " + std::to_string(at);
        if (!std::equal(expected.begin(), expected.end(), begin)) faults.push_back(where + ": wrong bytes");
        if (!std::all_of(buffer.begin(), begin, [](std::uint8_t b) { return b == kGuardByte; }) ||
            !std::all_of(end, buffer.end(), [](std::uint8_t b) { return b == kGuardByte; })) {
          faults.push_back(where + ": wrote outside its bytes");
        }
      };
      std::vector<std::uint8_t> target(n + kGuard, kGuardByte);
      forms.scrambleCopy(source.data() + offset, target.data() + toOffset, n32);
      check("scrambling copy", target, toOffset, right);
      std::fill(target.begin(), target.end(), kGuardByte);
      forms.descrambleCopy(source.data() + offset, target.data() + toOffset, n32);
      check("descrambling copy", target, toOffset, left);
      std::vector<std::uint8_t> inPlace = source;
      forms.scramble(inPlace.data() + offset, n32);
      check("scramble in place", inPlace, offset, right);
      inPlace = source;
      forms.descramble(inPlace.data() + offset, n32);
      check("descramble in place", inPlace, offset, left);
    }
  }
  return faults;
}

}  // namespace oxtest::bit_scramble_check

#include "core/commands/BitScramble.h"

#include "core/runtime/Logging.h"

#include <cstring>

namespace oxhelper {
namespace {

// 32 bytes at a time: every output byte is made of two neighbouring input
// bytes, so a block of outputs is two overlapping loads, two shifts, two
// masks and an or. The shifts work on 64-bit lanes (byte shifts have no
// instruction of their own and would be emulated); the masks keep of every
// byte only what came from that byte, so the result is the same on either
// byte order.
constexpr std::uint32_t kBlockBytes = 32;
// Where the processor may offer 256-bit vectors, the loops are compiled twice
// and the loader picks the version the processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define OX_ROTATION_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define OX_ROTATION_LOOP
#endif
using Block = std::uint64_t __attribute__((vector_size(kBlockBytes)));
constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBit = 0x8080808080808080ULL;
constexpr std::uint64_t kHighSevenBits = 0xFEFEFEFEFEFEFEFEULL;
constexpr std::uint64_t kLowBit = 0x0101010101010101ULL;

// One block of the right rotation: to[k] = (current[k] >> 1) | (previous[k] << 7).
// Both inputs are loaded before the store, so `to` may be `current`.
inline __attribute__((always_inline)) void RightBlock(std::uint8_t* to, const std::uint8_t* current, const std::uint8_t* previous) {
  Block c;
  Block p;
  std::memcpy(&c, current, kBlockBytes);
  std::memcpy(&p, previous, kBlockBytes);
  const Block rotated = ((c >> 1) & kLowSevenBits) | ((p << 7) & kHighBit);
  std::memcpy(to, &rotated, kBlockBytes);
}

// One block of the left rotation: to[k] = (current[k] << 1) | (next[k] >> 7).
inline __attribute__((always_inline)) void LeftBlock(std::uint8_t* to, const std::uint8_t* current, const std::uint8_t* next) {
  Block c;
  Block n;
  std::memcpy(&c, current, kBlockBytes);
  std::memcpy(&n, next, kBlockBytes);
  const Block rotated = ((c << 1) & kHighSevenBits) | ((n >> 7) & kLowBit);
  std::memcpy(to, &rotated, kBlockBytes);
}

// Output byte i of the right rotation: the low bit of byte i - 1, then byte i's upper seven.
std::uint8_t RightByte(std::uint8_t current, std::uint8_t previous) {
  return static_cast<std::uint8_t>((current >> 1) | (previous << 7));
}

// Output byte i of the left rotation: byte i's lower seven bits, then the high bit of byte i + 1.
std::uint8_t LeftByte(std::uint8_t current, std::uint8_t next) {
  return static_cast<std::uint8_t>((current << 1) | (next >> 7));
}

}  // namespace

OX_ROTATION_LOOP void BitScramble(std::uint8_t* data, std::uint32_t n) {
  if (data == nullptr || n == 0) return;
  const std::uint8_t last = data[n - 1];
  // Walk backwards so that every byte still sees its unrotated predecessor.
  std::uint32_t end = n;
  while (end > kBlockBytes) {  // a whole block with a predecessor byte in front of it
    const std::uint32_t start = end - kBlockBytes;
    RightBlock(data + start, data + start, data + start - 1);
    end = start;
  }
  for (std::uint32_t i = end - 1; i > 0; --i) data[i] = RightByte(data[i], data[i - 1]);
  data[0] = RightByte(data[0], last);
}

OX_ROTATION_LOOP void BitDescramble(std::uint8_t* data, std::uint32_t n) {
  if (n == 0) return;
  if (data == nullptr) {
    if (GetLogLevel() <= 400) {
      LogText(L"oxhelper::BitDescramble(): sData passed to be descrambled is NULL!", 400);
    }
    return;
  }
  const std::uint8_t first = data[0];
  // Walk forwards so that every byte still sees its unrotated successor.
  std::uint32_t i = 0;
  for (; i + kBlockBytes < n; i += kBlockBytes) {  // a whole block with a successor byte behind it
    LeftBlock(data + i, data + i, data + i + 1);
  }
  for (; i + 1 < n; ++i) data[i] = LeftByte(data[i], data[i + 1]);
  data[n - 1] = LeftByte(data[n - 1], first);
}

OX_ROTATION_LOOP void BitScrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) {
  if (from == nullptr || to == nullptr || n == 0) return;
  to[0] = RightByte(from[0], from[n - 1]);
  std::uint32_t i = 1;
  for (; i + kBlockBytes <= n; i += kBlockBytes) {
    RightBlock(to + i, from + i, from + i - 1);
  }
  for (; i < n; ++i) to[i] = RightByte(from[i], from[i - 1]);
}

OX_ROTATION_LOOP void BitDescrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) {
  if (from == nullptr || to == nullptr || n == 0) return;
  std::uint32_t i = 0;
  for (; i + kBlockBytes < n; i += kBlockBytes) {
    LeftBlock(to + i, from + i, from + i + 1);
  }
  for (; i + 1 < n; ++i) to[i] = LeftByte(from[i], from[i + 1]);
  to[n - 1] = LeftByte(from[n - 1], from[0]);
}

}  // namespace oxhelper

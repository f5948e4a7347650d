#include "core/commands/BitScramble.h"

#include "core/runtime/Logging.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace oxhelper {
namespace {

// A block at a time: every output byte is made of two neighbouring input
// bytes, so a block of outputs is two overlapping loads, two shifts, two
// masks and an or. The shifts work on 64-bit lanes (byte shifts have no
// instruction of their own and would be emulated); the masks keep of every
// byte only what came from that byte, so the result is the same on either
// byte order. Blocks are as wide as the processor's vectors: on x86-64 the
// loops come in a 512-bit, a 256-bit and a plain version, and the first use
// picks the widest the processor runs.
//
// The vector type is a member of a class template, never an alias template:
// g++ drops a vector_size attribute whose size depends on an alias template's
// argument, without a word, and the "block" is then one 64-bit word, so that
// the block's copies run past it over the caller's saved registers. The size
// checks below stop such a type at compile time.
template <unsigned kBytes>
struct BitScrambleVector {
  typedef std::uint64_t Type __attribute__((vector_size(kBytes)));
  static_assert(sizeof(Type) == kBytes, "the compiler ignored the vector's size");
};
template <unsigned kBytes>
using BitScrambleBlock = typename BitScrambleVector<kBytes>::Type;
static_assert(sizeof(BitScrambleBlock<32>) == 32 && sizeof(BitScrambleBlock<64>) == 64,
              "a block must be as wide as its vector");
constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBit = 0x8080808080808080ULL;
constexpr std::uint64_t kHighSevenBits = 0xFEFEFEFEFEFEFEFEULL;
constexpr std::uint64_t kLowBit = 0x0101010101010101ULL;

// One block of the right rotation: to[k] = (current[k] >> 1) | (previous[k] << 7).
// Both inputs are loaded before the store, so `to` may be `current`.
template <unsigned kBytes>
inline __attribute__((always_inline)) void RightBlock(std::uint8_t* to, const std::uint8_t* current,
                                                      const std::uint8_t* previous) {
  BitScrambleBlock<kBytes> c;
  BitScrambleBlock<kBytes> p;
  std::memcpy(&c, current, kBytes);
  std::memcpy(&p, previous, kBytes);
  const BitScrambleBlock<kBytes> rotated = ((c >> 1) & kLowSevenBits) | ((p << 7) & kHighBit);
  std::memcpy(to, &rotated, kBytes);
}

// One block of the left rotation: to[k] = (current[k] << 1) | (next[k] >> 7).
template <unsigned kBytes>
inline __attribute__((always_inline)) void LeftBlock(std::uint8_t* to, const std::uint8_t* current,
                                                     const std::uint8_t* next) {
  BitScrambleBlock<kBytes> c;
  BitScrambleBlock<kBytes> n;
  std::memcpy(&c, current, kBytes);
  std::memcpy(&n, next, kBytes);
  const BitScrambleBlock<kBytes> rotated = ((c << 1) & kHighSevenBits) | ((n >> 7) & kLowBit);
  std::memcpy(to, &rotated, kBytes);
}

// Output byte i of the right rotation: the low bit of byte i - 1, then byte i's upper seven.
inline std::uint8_t RightByte(std::uint8_t current, std::uint8_t previous) {
  return static_cast<std::uint8_t>((current >> 1) | (previous << 7));
}

// Output byte i of the left rotation: byte i's lower seven bits, then the high bit of byte i + 1.
inline std::uint8_t LeftByte(std::uint8_t current, std::uint8_t next) {
  return static_cast<std::uint8_t>((current << 1) | (next >> 7));
}

// The index from which on the block stores at `out + index` start on a
// block boundary (at least `from`, at most `limit`): a store that straddles
// two cache lines costs two, and a 64-byte block at any other offset always
// does.
template <unsigned kBytes>
inline std::uint32_t AlignedIndex(const std::uint8_t* out, std::uint32_t from, std::uint32_t limit) {
  const auto misalignment = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out + from) % kBytes);
  const std::uint32_t index = from + (misalignment == 0 ? 0 : kBytes - misalignment);
  return index < limit ? index : limit;
}

template <unsigned kBytes>
inline __attribute__((always_inline)) void ScrambleInPlace(std::uint8_t* data, std::uint32_t n) {
  const std::uint8_t last = data[n - 1];
  // Walk backwards so that every byte still sees its unrotated predecessor:
  // the bytes behind the last block boundary first, then whole blocks with a
  // predecessor byte in front of them, then the bytes in front.
  std::uint32_t end = n;
  if (n > kBytes) {
    const std::uint32_t boundary = n - static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data + n) % kBytes);
    for (; end > boundary; --end) data[end - 1] = RightByte(data[end - 1], data[end - 2]);
  }
  while (end > kBytes) {
    const std::uint32_t start = end - kBytes;
    RightBlock<kBytes>(data + start, data + start, data + start - 1);
    end = start;
  }
  for (std::uint32_t i = end - 1; i > 0; --i) data[i] = RightByte(data[i], data[i - 1]);
  data[0] = RightByte(data[0], last);
}

template <unsigned kBytes>
inline __attribute__((always_inline)) void DescrambleInPlace(std::uint8_t* data, std::uint32_t n) {
  const std::uint8_t first = data[0];
  // Walk forwards so that every byte still sees its unrotated successor.
  std::uint32_t i = 0;
  for (const std::uint32_t head = AlignedIndex<kBytes>(data, 0, n - 1); i < head; ++i) {
    data[i] = LeftByte(data[i], data[i + 1]);
  }
  for (; i + kBytes < n; i += kBytes) {  // a whole block with a successor byte behind it
    LeftBlock<kBytes>(data + i, data + i, data + i + 1);
  }
  for (; i + 1 < n; ++i) data[i] = LeftByte(data[i], data[i + 1]);
  data[n - 1] = LeftByte(data[n - 1], first);
}

template <unsigned kBytes>
inline __attribute__((always_inline)) void ScrambleCopying(const std::uint8_t* from, std::uint8_t* to,
                                                           std::uint32_t n) {
  to[0] = RightByte(from[0], from[n - 1]);
  std::uint32_t i = 1;
  for (const std::uint32_t head = AlignedIndex<kBytes>(to, 1, n); i < head; ++i) {
    to[i] = RightByte(from[i], from[i - 1]);
  }
  for (; i + kBytes <= n; i += kBytes) RightBlock<kBytes>(to + i, from + i, from + i - 1);
  for (; i < n; ++i) to[i] = RightByte(from[i], from[i - 1]);
}

template <unsigned kBytes>
inline __attribute__((always_inline)) void DescrambleCopying(const std::uint8_t* from, std::uint8_t* to,
                                                             std::uint32_t n) {
  std::uint32_t i = 0;
  for (const std::uint32_t head = AlignedIndex<kBytes>(to, 0, n - 1); i < head; ++i) {
    to[i] = LeftByte(from[i], from[i + 1]);
  }
  for (; i + kBytes < n; i += kBytes) LeftBlock<kBytes>(to + i, from + i, from + i + 1);
  for (; i + 1 < n; ++i) to[i] = LeftByte(from[i], from[i + 1]);
  to[n - 1] = LeftByte(from[n - 1], from[0]);
}

// The four loops of one block width.
struct BitScrambleLoops {
  void (*scramble)(std::uint8_t*, std::uint32_t);
  void (*descramble)(std::uint8_t*, std::uint32_t);
  void (*scrambleCopy)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
  void (*descrambleCopy)(const std::uint8_t*, std::uint8_t*, std::uint32_t);
};

#define OX_BIT_SCRAMBLE_LOOPS(kBytes, attributes)                                                                    \
  BitScrambleLoops{                                                                                                  \
      [](std::uint8_t* data, std::uint32_t n) attributes { ScrambleInPlace<kBytes>(data, n); },                      \
      [](std::uint8_t* data, std::uint32_t n) attributes { DescrambleInPlace<kBytes>(data, n); },                    \
      [](const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) attributes {                                   \
        ScrambleCopying<kBytes>(from, to, n);                                                                        \
      },                                                                                                             \
      [](const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) attributes {                                   \
        DescrambleCopying<kBytes>(from, to, n);                                                                      \
      }}

// Every version of the loops this build has, widest first, each with whether
// the processor runs it. The first that runs is the one used; the check of
// the optimised build runs each against the bit-by-bit rotation.
struct BitScrambleVersion {
  const char* name;
  bool runs;
  BitScrambleLoops loops;
};

std::vector<BitScrambleVersion> BitScrambleVersions() {
  std::vector<BitScrambleVersion> versions;
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
  __builtin_cpu_init();
  versions.push_back({"512-bit", __builtin_cpu_supports("avx512bw") != 0,
                      OX_BIT_SCRAMBLE_LOOPS(64, __attribute__((target("avx512f,avx512bw"))))});
  versions.push_back(
      {"256-bit", __builtin_cpu_supports("avx2") != 0, OX_BIT_SCRAMBLE_LOOPS(32, __attribute__((target("avx2"))))});
#endif
  versions.push_back({"plain", true, OX_BIT_SCRAMBLE_LOOPS(32, )});
  return versions;
}

const BitScrambleLoops& Loops() {
  static const BitScrambleLoops loops = [] {
    const std::vector<BitScrambleVersion> versions = BitScrambleVersions();
    for (const BitScrambleVersion& version : versions) {
      if (version.runs) return version.loops;
    }
    return versions.back().loops;  // the plain version, which every processor runs
  }();
  return loops;
}

#undef OX_BIT_SCRAMBLE_LOOPS

}  // namespace

void BitScramble(std::uint8_t* data, std::uint32_t n) {
  if (data == nullptr || n == 0) return;
  Loops().scramble(data, n);
}

void BitDescramble(std::uint8_t* data, std::uint32_t n) {
  if (n == 0) return;
  if (data == nullptr) {
    if (GetLogLevel() <= 400) {
      LogText(L"oxhelper::BitDescramble(): sData passed to be descrambled is NULL!", 400);
    }
    return;
  }
  Loops().descramble(data, n);
}

void BitScrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) {
  if (from == nullptr || to == nullptr || n == 0) return;
  Loops().scrambleCopy(from, to, n);
}

void BitDescrambleCopy(const std::uint8_t* from, std::uint8_t* to, std::uint32_t n) {
  if (from == nullptr || to == nullptr || n == 0) return;
  Loops().descrambleCopy(from, to, n);
}

}  // namespace oxhelper

#include "core/commands/BitScramble.h"

#include "core/runtime/Logging.h"

#include <boost/endian/conversion.hpp>

#include <cstring>

namespace oxhelper {
namespace {

// Eight bytes as one big-endian word: byte 0 holds the most significant bits,
// so shifting the word shifts the bit string.
std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return boost::endian::big_to_native(w);
}

void StoreWord(std::uint8_t* p, std::uint64_t w) {
  w = boost::endian::native_to_big(w);
  std::memcpy(p, &w, sizeof w);
}

}  // namespace

void BitScramble(std::uint8_t* data, std::uint32_t n) {
  if (data == nullptr || n == 0) return;
  const std::uint8_t carry = static_cast<std::uint8_t>(data[n - 1] << 7);
  // Walk backwards so that every byte still sees its unrotated predecessor.
  std::uint32_t end = n;
  while (end >= 9) {  // a whole word with a predecessor byte in front of it
    const std::uint32_t start = end - 8;
    const std::uint64_t w = LoadWord(data + start);
    StoreWord(data + start, (w >> 1) | (static_cast<std::uint64_t>(data[start - 1] & 1u) << 63));
    end = start;
  }
  for (std::uint32_t i = end - 1; i > 0; --i) {
    data[i] = static_cast<std::uint8_t>((data[i] >> 1) | (data[i - 1] << 7));
  }
  data[0] = static_cast<std::uint8_t>((data[0] >> 1) | carry);
}

void BitDescramble(std::uint8_t* data, std::uint32_t n) {
  if (n == 0) return;
  if (data == nullptr) {
    if (GetLogLevel() <= 400) {
      LogText(L"oxhelper::BitDescramble(): sData passed to be descrambled is NULL!", 400);
    }
    return;
  }
  const std::uint8_t carry = static_cast<std::uint8_t>(data[0] >> 7);
  // Walk forwards so that every byte still sees its unrotated successor.
  std::uint32_t i = 0;
  for (; i + 9 <= n; i += 8) {  // a whole word with a successor byte behind it
    const std::uint64_t w = LoadWord(data + i);
    StoreWord(data + i, (w << 1) | (data[i + 8] >> 7));
  }
  for (; i + 1 < n; ++i) {
    data[i] = static_cast<std::uint8_t>((data[i] << 1) | (data[i + 1] >> 7));
  }
  data[n - 1] = static_cast<std::uint8_t>((data[n - 1] << 1) | carry);
}

}  // namespace oxhelper

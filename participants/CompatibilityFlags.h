#pragma once
// The compatibility test of a participant's client flags against the flags a
// caller requires. The flag 64 counts only when it is required; a client is
// fully compatible when its flags then equal the required ones, or when they
// hold the flag 2 or the flag 4.

#include <cstdint>

namespace oxhelper {

constexpr bool IsFullyCompatible(std::int32_t required, std::int32_t flags) {
  if ((required & 64) == 0) flags &= ~64;
  return flags == required || (flags & 2) != 0 || (flags & 4) != 0;
}

}  // namespace oxhelper

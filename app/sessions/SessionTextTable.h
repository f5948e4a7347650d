#pragma once
// Texts of sessions by a 12-byte key, behind a mutex of their own. The
// session manager makes the table empty and hands it out; it neither fills
// nor reads it.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace oxsessionmanagement {

struct SessionTextTable {
  using Key = std::array<std::uint8_t, 12>;

  std::mutex mutex;
  std::map<Key, std::wstring> texts;  // under mutex
};

}  // namespace oxsessionmanagement

#pragma once
// The desktop-sharing status of a participant: a signed 32-bit value that
// travels and is stored unchanged.

#include <cstdint>

namespace oxhelper {

class DesktopSharingStatus {
 public:
  constexpr DesktopSharingStatus(std::int32_t value = 0) : m_value(value) {}
  constexpr operator std::int32_t() const { return m_value; }

 private:
  std::int32_t m_value;
};

}  // namespace oxhelper

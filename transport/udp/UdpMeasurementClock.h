#pragma once
// Small helpers of the version-2 controls' measurements: the microsecond
// clock they time with (that of the timers they arm) and the saturating
// narrowing of their 64-bit figures to the 32 bits the wire and the budgets
// hold.

#include "core/runtime/DeadlineTimer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace oxasiolib {

inline std::uint64_t UdpMeasurementMicroseconds(const oxhelper::DeadlineTimerFactory& timers) {
  return static_cast<std::uint64_t>(timers.Now().count());
}

inline std::uint32_t SaturatedU32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace oxasiolib

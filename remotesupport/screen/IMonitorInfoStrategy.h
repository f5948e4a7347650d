#pragma once
// What the information command tells the partner about the device's
// displays: the size of the display area and the number of displays. A
// value of 0 is not sent.

#include <cstdint>
#include <utility>

namespace oxdesktop {

class IMonitorInfoStrategy {
 public:
  virtual ~IMonitorInfoStrategy() = default;
  // (width, height); sent only when both are non-zero.
  virtual std::pair<std::uint32_t, std::uint32_t> GetDisplaySize() const = 0;
  virtual std::uint32_t GetDisplayCount() const = 0;
};

}  // namespace oxdesktop

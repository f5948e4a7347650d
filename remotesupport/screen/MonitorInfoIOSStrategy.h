#pragma once
// This device's displays for the information command: the partner learns
// the screen from the device information instead, so nothing is sent here.

#include "remotesupport/screen/IMonitorInfoStrategy.h"

namespace oxdesktop {

class MonitorInfoIOSStrategy : public IMonitorInfoStrategy {
 public:
  std::pair<std::uint32_t, std::uint32_t> GetDisplaySize() const override { return {0, 0}; }
  std::uint32_t GetDisplayCount() const override { return 0; }
};

}  // namespace oxdesktop

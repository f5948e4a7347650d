#pragma once
// Which operating-system login session this process runs in and whether that
// session is locked, as the information command tells the partner. The
// information filler asks it; without one both values are 0.

#include <cstdint>

namespace oxshared {

class IWindowsSessionState {
 public:
  virtual ~IWindowsSessionState() = default;

  virtual std::int32_t GetWindowsSessionId() = 0;
  // 0 unknown; 1 means locked.
  virtual std::int32_t getWindowsSessionLocked() = 0;
};

}  // namespace oxshared

#pragma once
// Which operating-system login session the process runs in and whether it
// is locked, as the information command tells the partner. This device has
// nothing to ask: the session is always 0 and its lock state stays unknown
// (0), which callers never take for locked (only 1 is). Each question of the
// lock state writes that it is unknown (300) and the answer (100).
//
// One process-wide instance, made on first use (the making logs
// "WindowsSessionStateManager(<address>) state 0" at 100). Its fields are not
// written after it is made: callable from any thread.

#include <cstdint>
#include <memory>

#include "app/sessions/IWindowsSessionState.h"

namespace oxshared {

class WindowsSessionStateManager : public IWindowsSessionState {
 public:
  static std::shared_ptr<WindowsSessionStateManager> GetInstance();

  WindowsSessionStateManager();
  WindowsSessionStateManager(const WindowsSessionStateManager&) = delete;
  WindowsSessionStateManager& operator=(const WindowsSessionStateManager&) = delete;

  std::int32_t GetWindowsSessionId() override;
  std::int32_t getWindowsSessionLocked() override;

 private:
  const std::int32_t m_sessionId = 0;
  const std::int32_t m_lockState = 0;
};

}  // namespace oxshared

/*
 * Answers from two constant fields and logs the lock state whenever it is asked for. GetInstance
 * hands out the shared object.
 */
#include "app/sessions/WindowsSessionStateManager.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"

namespace oxshared {

namespace {

constexpr const wchar_t* kClassName = L"WindowsSessionStateManager";
constexpr const wchar_t* kLockedQuestion = L"getWindowsSessionLocked";

}  // namespace

std::shared_ptr<WindowsSessionStateManager> WindowsSessionStateManager::GetInstance() {
  // The language makes this initialization thread-safe, and the static reference keeps the object
  // alive until the process tears down its statics.
  static const std::shared_ptr<WindowsSessionStateManager> instance = std::make_shared<WindowsSessionStateManager>();
  return instance;
}

WindowsSessionStateManager::WindowsSessionStateManager() {
  // Checking the level first avoids building the text when level 100 is not logged.
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"%1%(%2%) state %3%") % kClassName % static_cast<const void*>(this) %
                               m_lockState,
                           100);
  }
}

std::int32_t WindowsSessionStateManager::GetWindowsSessionId() { return m_sessionId; }

std::int32_t WindowsSessionStateManager::getWindowsSessionLocked() {
  // The state is constantly 0, so each call comes through here, and the text is formatted without
  // a level check first.
  if (m_lockState == 0) {
    oxhelper::LogFormatted(boost::wformat(L"%1%(%2%): locking state unknown.") % kLockedQuestion %
                               static_cast<const void*>(this),
                           300);
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"%1%(%2%) = %3% ") % kLockedQuestion % static_cast<const void*>(this) %
                               m_lockState,
                           100);
  }
  return m_lockState;
}

}  // namespace oxshared

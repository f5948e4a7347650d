#pragma once
// The notification service for tests: records each notice (text, flags).
// Header-only and free of the test framework.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/PlatformNotifications.h"

namespace oxtest {

class RecordingPlatformNotifications : public oxshared::IPlatformNotifications {
 public:
  using Notice = std::pair<std::wstring, std::int32_t>;

  void Notify(const std::wstring& text, std::int32_t flags) override {
    std::lock_guard lock(m_mutex);
    m_notices.emplace_back(text, flags);
  }
  void NotifyReplacing(const std::wstring& text, std::int32_t, std::int32_t flags) override { Notify(text, flags); }

  std::vector<Notice> Notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Notice> m_notices;
};

}  // namespace oxtest

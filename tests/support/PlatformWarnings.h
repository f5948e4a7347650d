#pragma once
// The platform warnings reported while it lives, from any thread, for tests
// that assert on them.
#include "platform/PlatformException.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest {

class PlatformWarnings {
 public:
  PlatformWarnings() {
    oxplatform::SetPlatformWarningReporter([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~PlatformWarnings() { oxplatform::SetPlatformWarningReporter({}); }
  PlatformWarnings(const PlatformWarnings&) = delete;
  PlatformWarnings& operator=(const PlatformWarnings&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines contain the part.
  size_t Count(const std::string& part) const {
    size_t count = 0;
    for (const auto& line : Lines()) count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace oxtest

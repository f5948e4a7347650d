#include "support/LogCapture.h"

#include "core/runtime/Logging.h"

namespace oxtest {

LogCapture::LogCapture() {
  oxhelper::SetLogLineObserver([this](int level, const std::wstring& text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(level, text);
  });
}

LogCapture::~LogCapture() { oxhelper::SetLogLineObserver({}); }

std::vector<std::pair<int, std::wstring>> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(const std::wstring& text, int level) const {
  std::lock_guard lock(mutex_);
  for (const auto& [l, t] : lines_)
    if ((level < 0 || l == level) && t.find(text) != std::wstring::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace oxtest

#pragma once
// Collects the lines logged while it lives, so that tests can assert on texts.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<int, std::wstring>> Lines() const;
  // True when some line at the given level (any level when -1) contains the text.
  bool Contains(const std::wstring& text, int level = -1) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::wstring>> lines_;
};

}  // namespace oxtest

#include "support/LogCapture.h"

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"

#include <memory>

namespace oxtest {
namespace {

// A log file that keeps nothing: the capture reads the lines from the
// logger's write path instead.
class DiscardingLogFile final : public oxhelper::LogFile {
 public:
  bool Open(const std::wstring&) override {
    open_ = true;
    return true;
  }
  bool Write(const std::wstring&) override { return open_; }
  int64_t Tell() override { return -1; }
  void Close() override { open_ = false; }

 private:
  bool open_ = false;
};

}  // namespace

LogCapture::LogCapture() {
  // Lines reach the observer only when the logger writes them. A logger that
  // still collects (no settings applied in a test) is given a file that keeps
  // nothing and starts writing; whatever it had queued is written out before
  // the capture begins, so that the capture sees only its own lines.
  oxhelper::CLogging& logger = oxhelper::CLogging::Instance();
  if (!logger.HasLogFile()) logger.SetLogFile(std::make_unique<DiscardingLogFile>(), L"");
  if (logger.GetLoggerState() == oxhelper::CLogging::kStateCollecting)
    logger.SetLoggerState(oxhelper::CLogging::kStateWriting);
  logger.FlushQueue();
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

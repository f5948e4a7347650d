#include "core/runtime/CLogging.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/FileLogFile.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "platform/AppHome.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace oxhelper {
namespace {

constexpr uint32_t kOpenRetryMs = 300000;
constexpr uint64_t kFloodQuietMs = 5000;

// Restores the caller's errno when the write path returns: logging must not
// change the error a caller is about to examine.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  int Saved() const { return saved_; }

 private:
  int saved_;
};

void AppendRightAligned(std::wstring& out, const std::wstring& digits, size_t width) {
  if (digits.size() < width) out.append(width - digits.size(), L' ');
  out += digits;
}

}  // namespace

CLogging::CLogging(std::unique_ptr<LogFile> file)
    : file_(std::move(file)),
      levelReset_([this](int32_t level, const std::wstring& text) { Write(level, text, false, L"", false, 0); },
                  [this] { return GetLogLevel(); }) {
  if (GetLogLevel() <= 100) Write(100, L"Logger started.", false, L"", false, 0);
}

CLogging::~CLogging() {
  {
    std::lock_guard lock(bindingMutex_);
    rotationSlot_.disconnect();
  }
  {
    std::lock_guard lock(rotationMutex_);
    ++retryGeneration_;
    if (retryTimer_) retryTimer_->Cancel();
    retryTimer_.reset();
  }
  std::lock_guard lock(writeLock_);
  CloseFile();
}

namespace {

// Destroyed with the other statics at exit, before everything the logger's
// constructor brought into being (the time formatters among them): from then
// on the process-wide logger drops lines, so that a thread still running at
// exit cannot format a line with objects that exit has destroyed.
struct ExitGuard {
  ~ExitGuard() { CLogging::Instance().DropLinesFromNowOn(); }
};

}  // namespace

CLogging& CLogging::Instance() {
  static CLogging* const instance = [] {
    auto* logger = new CLogging();
    logger->SetLogFileFactory([] { return std::make_unique<FileLogFile>(); });
    return logger;
  }();
  static ExitGuard exitGuard;
  return *instance;
}

void CLogging::DropLinesFromNowOn() {
  std::lock_guard lock(writeLock_);
  dropping_ = true;
}

const wchar_t* CLogging::LevelMarker(int32_t level) {
  switch (level) {
    case 50:
      return L"++ ";
    case 70:
      return L"+  ";
    case 200:
      return L"!  ";
    case 300:
      return L"!! ";
    case 400:
      return L"!!!";
    default:
      return L"   ";
  }
}

std::wstring CLogging::GetLogLevelName(int32_t level) {
  if (level <= 0) return L"LogAll";
  if (level <= 50) return L"Debug";
  if (level <= 70) return L"Verbose";
  if (level <= 100) return L"Info";
  if (level <= 200) return L"Warning";
  if (level <= 300) return L"Error";
  if (level <= 400) return L"Critical";
  return L"Logging deactivated";
}

std::wstring CLogging::BuildLine(int32_t level, const std::wstring& text, const std::wstring& timeText,
                                 uint64_t threadId, int savedErrno) const {
  std::wstring line;
  line.reserve(64 + text.size());
  line += timeText.empty() ? GetCurrentTimeString(false) : timeText;
  line += L' ';
  AppendRightAligned(line, std::to_wstring(GetProcessId()), 5);
  line += L' ';
  AppendRightAligned(line, std::to_wstring(threadId != 0 ? threadId : GetThreadId()), 10);
  line += L' ';
  line += linePrefix_;
  line += std::to_wstring(instanceNumber_);
  line += LevelMarker(level);
  line += text;
  if (level >= 300 && savedErrno != 0) {
    line += L", Errorcode=";
    line += std::to_wstring(static_cast<unsigned>(savedErrno));
  }
  line += L'\n';
  return line;
}

bool CLogging::WriteToFile(int32_t level, const std::wstring& text, const std::wstring& line) {
  if (!file_ || !file_->Write(line)) return false;
  if (observer_) observer_(level, text);
  return true;
}

void CLogging::CloseFile() {
  if (file_) file_->Close();
}

void CLogging::Write(int32_t level, const std::wstring& text, bool raw, const std::wstring& timeText, bool noFlush,
                     uint64_t threadId) {
  const ErrnoKeeper errnoKeeper;
  if (openFailed_) {
    const int64_t now = static_cast<uint32_t>(GetTickCountMs());
    if (std::llabs(now - static_cast<int64_t>(failureTick_.load())) >= kOpenRetryMs) {
      Reopen();
      failureTick_ = static_cast<uint32_t>(GetTickCountMs());
    }
  }

  std::lock_guard lock(writeLock_);
  if (dropping_) return;
  if (suspended_ || state_ == kStateCollecting) {
    // A line that comes back into the queue during a flush keeps its time.
    queue_.push_back({level, text, timeText.empty() ? GetCurrentTimeString(false) : timeText, raw});
    return;
  }
  if (openFailed_ || state_ != kStateWriting || level < minLevel_) return;
  if (!noFlush) FlushQueue();

  const std::wstring line = raw ? text + L'\n' : BuildLine(level, text, timeText, threadId, errnoKeeper.Saved());
  if (WriteToFile(level, text, line)) {
    const int64_t position = file_->Tell();
    if (position != -1 && !fileFull_.empty() && position > static_cast<int64_t>(maxFileSize_.load())) fileFull_();
    return;
  }
  CloseFile();
  Reopen();
  if (state_ == kStateWriting) WriteToFile(level, text, line);
}

void CLogging::FlushQueue() {
  std::lock_guard lock(writeLock_);
  // Lines are taken one by one, so that lines queued meanwhile are written in
  // the same pass and a re-open that discards the queue cannot pull a line
  // away under our feet. A pass that finds the logger collecting again (a
  // rotation that could not finish) leaves the rest queued.
  while (!queue_.empty() && !suspended_ && state_ == kStateWriting && !openFailed_) {
    QueuedLine line = std::move(queue_.front());
    queue_.pop_front();
    Write(line.level, line.text, line.raw, line.timeText, true, 0);
  }
}

void CLogging::LogRateLimited(int32_t level, const void* key, const std::wstring& text) {
  std::wstring out;
  bool write = false;
  {
    std::lock_guard lock(floodMutex_);
    const uint64_t now = GetTickCountMs();
    FloodEntry& entry = floodTable_[key];
    // Nothing of this place was written in the last 5 seconds (or ever: a new
    // place counts as quiet also in the first seconds after boot).
    if (!entry.written || entry.lastWritten + kFloodQuietMs < now) {
      out = entry.count >= 6 ? (boost::wformat(L"%2% -- %1% previous log entries omitted --") % (entry.count - 5) % text).str()
                             : text;
      entry.count = 0;
      write = true;
    } else {
      if (entry.count <= 3) {
        out = text;
        write = true;
      } else if (entry.count == 4) {
        out = (boost::wformat(L"%1% -- next log entries will be omitted --") % text).str();
        write = true;
      }
      ++entry.count;
    }
    if (write) {
      entry.lastWritten = now;
      entry.written = true;
    }
  }
  if (write) Write(level, out, false, L"", false, 0);
}

void CLogging::SetLoggerState(int32_t state) {
  state_ = state;
  Reopen();
}

void CLogging::SetLogLevel(int32_t level) {
  minLevel_ = level;
  const std::shared_ptr<ILoggerSettings> settings = LockedSettings();
  if (const auto reset = levelReset_.Check(settings.get(), level)) minLevel_ = *reset;
  Reopen();
}

void CLogging::SetSuspended(bool suspended) {
  suspended_ = suspended;
  Reopen();
  if (!suspended && state_ == kStateWriting) FlushQueue();
}

void CLogging::Reopen() {
  std::lock_guard lock(writeLock_);
  std::unique_lock guard(reopenGuard_, std::try_to_lock);
  if (!guard.owns_lock() || state_ == kStateCollecting) return;
  if (suspended_) {
    CloseFile();
    return;
  }
  if (state_ == kStateWriting) {
    if (!file_ && fileFactory_) file_ = fileFactory_();
    CloseFile();
    const bool opened = fixedPath_ ? OpenFile(logFilePath_) : OpenNamedLogFile();
    if (opened) {
      if (openFailed_) {
        openFailed_ = false;
        Write(200, L"Couldn't access Log-File since " + lastOpenText_, false, L"", false, 0);
      }
      lastOpenText_ = GetCurrentTimeString(false);
    } else {
      openFailed_ = true;
      failureTick_ = static_cast<uint32_t>(GetTickCountMs());
    }
  }
  if (openFailed_ || state_ == kStateOff) {
    CloseFile();
    queue_.clear();
  }
}

bool CLogging::OpenFile(const std::wstring& path) { return file_ && file_->Open(path); }

bool CLogging::OpenNamedLogFile() {
  const std::wstring directory = GetLogDirectory();
  logFilePath_ = directory + GetLogFileName();
  if (OpenFile(logFilePath_)) return true;
  logFilePath_ = directory + GetAltLogFileName();
  if (OpenFile(logFilePath_)) return true;
  logDirectoryText_.clear();
  logFilePath_ = GetLogDirectory() + GetLogFileName();
  if (OpenFile(logFilePath_)) return true;
  logFilePath_ = directory;
  return false;
}

void CLogging::SetMaxFileSize(uint32_t bytes) {
  if (bytes <= 1048575 || bytes == maxFileSize_) return;
  maxFileSize_ = bytes;
  Reopen();
}

std::wstring CLogging::GetLogFilePath() const {
  std::lock_guard lock(writeLock_);
  return logFilePath_;
}

void CLogging::SetLogFile(std::unique_ptr<LogFile> file, const std::wstring& path) {
  {
    std::lock_guard lock(writeLock_);
    CloseFile();
    file_ = std::move(file);
    logFilePath_ = path;
    fixedPath_ = true;
  }
  Reopen();
}

bool CLogging::HasLogFile() const {
  std::lock_guard lock(writeLock_);
  return file_ != nullptr;
}

void CLogging::SetLineObserver(LineObserver observer) {
  std::lock_guard lock(writeLock_);
  observer_ = std::move(observer);
}

size_t CLogging::QueuedLineCount() const {
  std::lock_guard lock(writeLock_);
  return queue_.size();
}

}  // namespace oxhelper

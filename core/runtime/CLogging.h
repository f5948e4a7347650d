#pragma once
// The process-wide logger: filters lines by level, stamps them with time,
// process, thread and level marker and appends them to the log file; collects
// them in memory while the file is not known yet or closed; thins out places
// that repeat a line too often.

#include "core/runtime/LogFile.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace oxhelper {

class CLogging {
 public:
  enum State : int32_t { kStateOff = 0, kStateWriting = 1, kStateCollecting = 2 };

  struct QueuedLine {
    int32_t level;
    std::wstring text;
    std::wstring timeText;  // the time of queuing
    bool raw;               // a whole line without the prefix fields
  };

  // Every line handed to the file and written, as (level, text).
  using LineObserver = std::function<void(int32_t level, const std::wstring& text)>;

  // The logger starts collecting (state 2) with the minimum level 0 and queues
  // "Logger started.". Without a writer every open fails.
  explicit CLogging(std::unique_ptr<LogFile> file = nullptr);
  ~CLogging();
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  // The process-wide logger (made on first use, never destroyed, so that
  // threads still running at exit can log).
  static CLogging& Instance();

  // The single write path. An empty time text stands for now, a thread id of 0
  // for the calling thread.
  void Write(int32_t level, const std::wstring& text, bool raw, const std::wstring& timeText, bool noFlush,
             uint64_t threadId);
  // Writes out the queued lines (they keep their time texts).
  void FlushQueue();
  // The flood guard: key identifies the calling place.
  void LogRateLimited(int32_t level, const void* key, const std::wstring& text);

  void SetLoggerState(int32_t state);
  void SetLogLevel(int32_t level);
  void SetSuspended(bool suspended);
  int32_t GetLogLevel() const { return minLevel_.load(std::memory_order_relaxed); }
  int32_t GetLoggerState() const { return state_.load(); }
  bool IsSuspended() const { return suspended_.load(); }
  bool HasOpenFailed() const { return openFailed_.load(); }

  // Closes and opens the log file as the state requires; discards the queue
  // in state 0 and when the file cannot be opened.
  void Reopen();
  // Bytes; values up to 1048575 and the current value are ignored.
  void SetMaxFileSize(uint32_t bytes);
  uint32_t GetMaxFileSize() const { return maxFileSize_.load(); }
  std::wstring GetLogFilePath() const;

  // Installs the log file writer and the path it opens, then re-opens.
  void SetLogFile(std::unique_ptr<LogFile> file, const std::wstring& path);
  bool HasLogFile() const;
  // Raised after a written line when the file position is past the maximum size.
  boost::signals2::signal<void()>& FileFullSignal() { return fileFull_; }
  void SetLineObserver(LineObserver observer);
  size_t QueuedLineCount() const;
  // Every later line is dropped (the process-wide logger at exit).
  void DropLinesFromNowOn();

  // The three-character marker of a level: "++ " 50, "+  " 70, "!  " 200,
  // "!! " 300, "!!!" 400, three blanks for every other level.
  static const wchar_t* LevelMarker(int32_t level);
  // "LogAll", "Debug", "Verbose", "Info", "Warning", "Error", "Critical" or
  // "Logging deactivated" for the range the level falls in.
  static std::wstring GetLogLevelName(int32_t level);

 private:
  struct FloodEntry {
    uint64_t lastWritten = 0;
    int32_t count = 0;
    bool written = false;
  };

  std::wstring BuildLine(int32_t level, const std::wstring& text, const std::wstring& timeText, uint64_t threadId,
                         int savedErrno) const;
  bool WriteToFile(int32_t level, const std::wstring& text, const std::wstring& line);
  void CloseFile();

  std::atomic<int32_t> state_{kStateCollecting};
  std::atomic<bool> openFailed_{false};
  std::wstring lastOpenText_ = L"startup";
  std::atomic<uint32_t> failureTick_{0};
  std::atomic<int32_t> minLevel_{0};
  std::atomic<bool> suspended_{false};
  std::atomic<uint32_t> maxFileSize_{1048576};
  wchar_t linePrefix_ = L' ';
  int32_t instanceNumber_ = 0;
  std::wstring logFilePath_;
  std::unique_ptr<LogFile> file_;
  std::deque<QueuedLine> queue_;
  mutable std::recursive_mutex writeLock_;
  std::mutex reopenGuard_;
  boost::signals2::signal<void()> fileFull_;
  LineObserver observer_;
  bool dropping_ = false;  // guarded by writeLock_
  std::mutex floodMutex_;
  std::map<const void*, FloodEntry> floodTable_;
};

}  // namespace oxhelper

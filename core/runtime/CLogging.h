#pragma once
// The process-wide logger: filters lines by level, stamps them with time,
// process, thread and level marker and appends them to the log file; collects
// them in memory while the file is not known yet or closed (up to a limit: the
// oldest lines give way, and one line says how many); thins out places that
// repeat a line too often. The log file lies in the library's
// "Logs/Oxbrindle/" directory; it is rotated when it grows past the maximum
// size, and every new file starts with the start banner. A rotation that keeps
// failing is given up after a few retries: the logger writes on in the current
// file and tries again a while later.

#include "core/runtime/ILoggerSettings.h"
#include "core/runtime/LogFile.h"
#include "core/runtime/LogLevelReset.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxhelper {

// The product word "Oxbrindle" and the file names built from it and the major
// version: "Oxbrindle11_Logfile.log", the second choice
// "Oxbrindle11_Logfile2.log" and the previous file after a rotation
// "Oxbrindle11_Logfile_OLD.log".
const std::wstring& GetProductWord();
const std::wstring& GetLogFileName();
const std::wstring& GetAltLogFileName();
const std::wstring& GetOldLogFileName();
// Nothing sets it: always false.
bool GetProductFlag();
// The library directory followed by "/Logs/Oxbrindle/" (ends with a slash).
std::wstring GetDefaultLogDirectory();

// The start banner as (label, value) pairs for the given settings, machine
// identifier (either may be null) and level.
using StartBanner = std::vector<std::pair<std::wstring, std::wstring>>;
StartBanner BuildStartBanner(ILoggerSettings* settings, ILoggerMachineIdentifier* machineIdentifier, int32_t level);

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
  // Makes the log file writer when the logger first needs one.
  using LogFileFactory = std::function<std::unique_ptr<LogFile>()>;

  // The pending retry of a failed rotation.
  class RotationRetryTimer {
   public:
    virtual ~RotationRetryTimer() = default;
    // The completion then runs with aborted set (or not at all).
    virtual void Cancel() = 0;
  };
  // Starts a timer that runs done once after delayMs (aborted set when it was
  // cancelled). The default runs a timer on the shared I/O service; tests
  // install one they fire themselves.
  using RotationRetryStarter = std::function<std::shared_ptr<RotationRetryTimer>(
      uint32_t delayMs, std::function<void(bool aborted)> done)>;
  static constexpr uint32_t kRotationRetryMs = 100;
  // Retries of a failed rotation before the logger gives it up and writes on
  // in the current file; the next rotation is tried no sooner than the pause.
  static constexpr int kMaxRotationRetries = 5;
  static constexpr uint32_t kRotationPauseMs = 300000;
  // The limits of the line queue: lines, and bytes of text held.
  static constexpr size_t kMaxQueuedLines = 10000;
  static constexpr size_t kMaxQueuedBytes = size_t{8} << 20;

  // The logger starts collecting (state 2) with the minimum level 0 and queues
  // "Logger started.". Without a writer every open fails.
  explicit CLogging(std::unique_ptr<LogFile> file = nullptr);
  ~CLogging();
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  // The process-wide logger (made on first use, never destroyed, so that
  // threads still running at exit can log). Its writer is the log file on
  // disk, made when the logger first writes.
  static CLogging& Instance();

  // Binds the logger to the settings (kept weakly) and the machine identifier:
  // connects the rotation, checks the temporary verbose level and writes the
  // start banner. Either may be null.
  void Initialize(const std::shared_ptr<ILoggerSettings>& settings,
                  const std::shared_ptr<ILoggerMachineIdentifier>& machineIdentifier);
  // Ends rotation handling: disconnects it and cancels a pending retry (the
  // logger then resumes writing into the current file).
  void Shutdown();

  // The log directory: the library's "Logs/Oxbrindle/", created when missing
  // while the logger writes; "/tmp/" when it cannot be examined or created.
  std::wstring GetLogDirectory() const;
  // Keeps the text (the "Log_Directory" setting) and re-opens; the file stays
  // in the directory that GetLogDirectory gives.
  void SetLogDirectory(const std::wstring& directory);
  std::wstring GetLogDirectorySetting() const;

  // The single write path. An empty time text stands for now, a thread id of 0
  // for the calling thread. A line below the minimum level is dropped at once,
  // also while the logger collects (the level test is made again when a
  // queued line is written).
  void Write(int32_t level, const std::wstring& text, bool raw, const std::wstring& timeText, bool noFlush,
             uint64_t threadId);
  // Writes out the queued lines (they keep their time texts).
  void FlushQueue();
  // The flood guard: key identifies the calling place.
  void LogRateLimited(int32_t level, const void* key, const std::wstring& text);
  // For tests: every calling place of the flood guard quiet, as never written.
  void ResetFloodGuardsForTesting();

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

  // Installs a log file writer with a fixed path that it opens (tests and
  // tools), then re-opens. Without it the path is the log directory and the
  // log file's name (or the second choice).
  void SetLogFile(std::unique_ptr<LogFile> file, const std::wstring& path);
  bool HasLogFile() const;
  // The writer made when the logger first needs one and has none.
  void SetLogFileFactory(LogFileFactory factory);
  // Null restores the timer on the shared I/O service.
  void SetRotationRetryStarter(RotationRetryStarter starter);
  bool IsRotationRetryPending() const;

  // Rotation: the slot of the file-full signal, the rotation steps and the
  // completion of the retry timer.
  void OnLogFileFull();
  void ContinueRotation();
  bool RotateLogFile();
  void OnRotationRetryTimer(uint64_t generation);
  // Raised after a written line when the file position is past the maximum size.
  boost::signals2::signal<void()>& FileFullSignal() { return fileFull_; }
  void SetLineObserver(LineObserver observer);
  size_t QueuedLineCount() const;
  // Every later line is dropped and the log file stays closed (the
  // process-wide logger at exit, and fuzz targets).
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

  struct TimeStamper;

  std::wstring BuildLine(int32_t level, const std::wstring& text, const std::wstring& timeText, uint64_t threadId,
                         int savedErrno);
  std::wstring CurrentTimeText();  // under the write lock
  void Enqueue(int32_t level, const std::wstring& text, const std::wstring& timeText, bool raw);
  void ClearQueue();
  void AbandonRotation();  // under the rotation mutex
  bool WriteToFile(int32_t level, const std::wstring& text, const std::wstring& line);
  void CloseFile();
  bool OpenFile(const std::wstring& path);
  bool OpenNamedLogFile();  // the three attempts; under the write lock
  void WriteBannerLine(const std::wstring& label, const std::wstring& value);
  std::shared_ptr<ILoggerSettings> LockedSettings() const;
  std::shared_ptr<ILoggerMachineIdentifier> KeptMachineIdentifier() const;
  void StartRotationRetry();  // under the rotation mutex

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
  bool fixedPath_ = false;          // guarded by writeLock_
  std::wstring logDirectoryText_;   // guarded by writeLock_
  std::unique_ptr<LogFile> file_;
  LogFileFactory fileFactory_;      // guarded by writeLock_
  std::deque<QueuedLine> queue_;
  size_t queuedBytes_ = 0;     // guarded by writeLock_
  uint64_t droppedLines_ = 0;  // queued lines that gave way; guarded by writeLock_
  std::unique_ptr<TimeStamper> stamper_;  // guarded by writeLock_
  mutable std::recursive_mutex writeLock_;
  std::mutex reopenGuard_;
  boost::signals2::signal<void()> fileFull_;
  LineObserver observer_;
  std::atomic<bool> dropping_{false};
  std::mutex floodMutex_;
  std::map<const void*, FloodEntry> floodTable_;

  LogLevelReset levelReset_;
  // Settings, machine identifier and the rotation slot's connection.
  mutable std::mutex bindingMutex_;
  std::weak_ptr<ILoggerSettings> settings_;
  std::shared_ptr<ILoggerMachineIdentifier> machineIdentifier_;
  boost::signals2::connection rotationSlot_;
  // Serialises rotations; guards the retry timer, its generation and starter.
  mutable std::mutex rotationMutex_;
  std::atomic<bool> rotating_{false};  // a rotation runs (re-entry is skipped)
  std::shared_ptr<RotationRetryTimer> retryTimer_;
  uint64_t retryGeneration_ = 0;
  int failedRotations_ = 0;  // failed attempts of the rotation in hand
  std::atomic<uint64_t> rotationPausedUntil_{0};  // tick (ms) before which no rotation starts
  RotationRetryStarter retryStarter_;
};

}  // namespace oxhelper

#include "core/runtime/CLogging.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/FileLogFile.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/Locale.h"
#include "platform/TimeZone.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/format.hpp>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cmath>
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

// Appends the decimal digits of the number, right-aligned in a field of the
// width (padded with spaces; longer numbers are written whole).
void AppendRightAligned(std::wstring& out, uint64_t magnitude, bool negative, size_t width) {
  wchar_t digits[24];
  wchar_t* first = std::end(digits);
  do {
    *--first = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = L'-';
  const auto count = static_cast<size_t>(std::end(digits) - first);
  if (count < width) out.append(width - count, L' ');
  out.append(first, count);
}

// The process and thread ids of the calling thread, asked of the system once
// per thread (and again in the child after a fork): each costs a system call.
std::atomic<uint32_t> g_forkGeneration{1};

struct CallerIds {
  uint32_t generation = 0;
  int32_t processId = 0;
  uint64_t threadId = 0;
};

const CallerIds& CurrentCallerIds() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  thread_local CallerIds ids;  // trivially destructible: usable while a thread ends
  const uint32_t generation = g_forkGeneration.load(std::memory_order_relaxed);
  if (ids.generation != generation) {
    ids.processId = GetProcessId();
    ids.threadId = GetThreadId();
    ids.generation = generation;
  }
  return ids;
}

}  // namespace

// The current local time as the long time text ("yyyy/MM/dd HH:mm:ss.SSS"),
// the same text as GetCurrentTimeString: the part up to the seconds is
// formatted once a second (zone offsets change on whole seconds only), the
// milliseconds are appended each time.
struct CLogging::TimeStamper {
  void AppendNow(std::wstring& out) {
    const double micros = std::round(oxplatform::AbsoluteTimeGetCurrent() * 1e6);
    if (!std::isfinite(micros) || std::fabs(micros) > 4.0e18) {
      out += GetCurrentTimeString(false);
      return;
    }
    const int64_t sinceReference = static_cast<int64_t>(micros);
    int64_t second = sinceReference / 1'000'000;
    int64_t fraction = sinceReference % 1'000'000;
    if (fraction < 0) {
      fraction += 1'000'000;
      --second;
    }
    if (second != second_ || prefix_.empty()) {
      // Not a static: threads still log while the program's statics are
      // destroyed at exit.
      const std::string pattern = "yyyy/MM/dd HH:mm:ss.";
      prefix_ = StringToWString(
          oxplatform::DateFormatter::FormatPattern(pattern, static_cast<double>(second), *locale_, zone_));
      second_ = second;
      if (prefix_.empty()) {
        out += GetCurrentTimeString(false);
        return;
      }
    }
    const auto millis = static_cast<int>(fraction / 1000);
    const wchar_t digits[3] = {static_cast<wchar_t>(L'0' + millis / 100), static_cast<wchar_t>(L'0' + millis / 10 % 10),
                               static_cast<wchar_t>(L'0' + millis % 10)};
    out += prefix_;
    out.append(digits, 3);
  }

 private:
  const oxplatform::LocaleRef locale_ = oxplatform::CopyCurrentLocale();
  const oxplatform::TimeZone zone_ = oxplatform::TimeZone::System();
  int64_t second_ = 0;
  std::wstring prefix_;
};

CLogging::CLogging(std::unique_ptr<LogFile> file)
    : file_(std::move(file)),
      stamper_(std::make_unique<TimeStamper>()),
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
  CloseFile();
  ClearQueue();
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

std::wstring CLogging::CurrentTimeText() {
  std::wstring text;
  stamper_->AppendNow(text);
  return text;
}

std::wstring CLogging::BuildLine(int32_t level, const std::wstring& text, const std::wstring& timeText,
                                 uint64_t threadId, int savedErrno) {
  const CallerIds& caller = CurrentCallerIds();
  std::wstring line;
  line.reserve(80 + text.size());
  if (timeText.empty()) {
    stamper_->AppendNow(line);
  } else {
    line += timeText;
  }
  line += L' ';
  AppendRightAligned(line, static_cast<uint64_t>(std::abs(static_cast<int64_t>(caller.processId))),
                     caller.processId < 0, 5);
  line += L' ';
  AppendRightAligned(line, threadId != 0 ? threadId : caller.threadId, false, 10);
  line += L' ';
  line += linePrefix_;
  AppendRightAligned(line, static_cast<uint64_t>(std::abs(static_cast<int64_t>(instanceNumber_))),
                     instanceNumber_ < 0, 0);
  line.append(LevelMarker(level), 3);
  line += text;
  if (level >= 300 && savedErrno != 0) {
    line += L", Errorcode=";
    AppendRightAligned(line, static_cast<unsigned>(savedErrno), false, 0);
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
  // Lines nobody will read are dropped before anything else, without the
  // lock: below the minimum level (also while collecting: the queue holds
  // only lines that may be written), of a logger that is off and not
  // suspended, or once lines are dropped for good.
  if (level < minLevel_.load(std::memory_order_relaxed) || dropping_.load(std::memory_order_relaxed)) return;
  if (state_.load(std::memory_order_relaxed) == kStateOff && !suspended_.load(std::memory_order_relaxed)) return;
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
    Enqueue(level, text, timeText, raw);
    return;
  }
  if (openFailed_ || state_ != kStateWriting || level < minLevel_) return;
  if (!noFlush) FlushQueue();

  const std::wstring line = raw ? text + L'\n' : BuildLine(level, text, timeText, threadId, errnoKeeper.Saved());
  if (WriteToFile(level, text, line)) {
    const int64_t position = file_->Tell();
    // The slot test (which takes the signal's lock) only past the maximum.
    if (position != -1 && position > static_cast<int64_t>(maxFileSize_.load()) && !fileFull_.empty()) fileFull_();
    return;
  }
  CloseFile();
  Reopen();
  if (state_ == kStateWriting) WriteToFile(level, text, line);
}

namespace {

// What a queued line holds in memory, roughly.
size_t QueuedSize(size_t textLength, size_t timeTextLength) {
  return sizeof(CLogging::QueuedLine) + (textLength + timeTextLength) * sizeof(wchar_t);
}

}  // namespace

void CLogging::Enqueue(int32_t level, const std::wstring& text, const std::wstring& timeText, bool raw) {
  // A line that comes back into the queue during a flush keeps its time.
  std::wstring time = timeText.empty() ? CurrentTimeText() : timeText;
  const size_t size = QueuedSize(text.size(), time.size());
  if (size > kMaxQueuedBytes) {  // larger than the whole queue: it alone gives way
    ++droppedLines_;
    return;
  }
  // The oldest lines give way; the next flush says how many.
  while (!queue_.empty() && (queue_.size() >= kMaxQueuedLines || queuedBytes_ + size > kMaxQueuedBytes)) {
    queuedBytes_ -= QueuedSize(queue_.front().text.size(), queue_.front().timeText.size());
    queue_.pop_front();
    ++droppedLines_;
  }
  queuedBytes_ += size;
  queue_.push_back({level, text, std::move(time), raw});
}

void CLogging::ClearQueue() {
  queue_.clear();
  queuedBytes_ = 0;
  droppedLines_ = 0;
}

void CLogging::FlushQueue() {
  std::lock_guard lock(writeLock_);
  // Lines are taken one by one, so that lines queued meanwhile are written in
  // the same pass and a re-open that discards the queue cannot pull a line
  // away under our feet. A pass that finds the logger collecting again (a
  // rotation that could not finish) leaves the rest queued.
  while ((!queue_.empty() || droppedLines_ != 0) && !suspended_ && state_ == kStateWriting && !openFailed_) {
    if (droppedLines_ != 0) {
      // In the place of the lines that gave way, with the time of the oldest
      // line kept.
      const std::wstring notice =
          L"Log queue full: " + std::to_wstring(std::exchange(droppedLines_, 0)) + L" earlier lines dropped";
      const std::wstring timeText = queue_.empty() ? std::wstring() : queue_.front().timeText;
      Write(200, notice, false, timeText, true, 0);
      continue;
    }
    QueuedLine line = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= QueuedSize(line.text.size(), line.timeText.size());
    Write(line.level, line.text, line.raw, line.timeText, true, 0);
  }
}

void CLogging::ResetFloodGuardsForTesting() {
  std::lock_guard lock(floodMutex_);
  floodTable_.clear();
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
  if (!guard.owns_lock() || state_ == kStateCollecting || dropping_) return;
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
      lastOpenText_ = CurrentTimeText();
    } else {
      openFailed_ = true;
      failureTick_ = static_cast<uint32_t>(GetTickCountMs());
    }
  }
  if (openFailed_ || state_ == kStateOff) {
    CloseFile();
    ClearQueue();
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

namespace {

constexpr wchar_t kLoggingIsPausedKey[] = L"Logging_Is_Paused";

// Made once per process and never destroyed (a thread may log during exit).
const std::wstring& MakeOnce(const wchar_t* suffix) {
  return *new std::wstring(GetProductWord() + std::to_wstring(kVersionMajor) + suffix);
}

std::filesystem::path ToPath(const std::wstring& text) { return std::filesystem::path(WStringToString(text)); }

std::optional<int32_t> IntOf(const SettingsValue& value) {
  if (const auto* number = std::get_if<int32_t>(&value)) return *number;
  if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<int32_t>(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  return std::nullopt;
}

std::wstring DecimalOf(const SettingsValue& value) {
  const auto number = IntOf(value);
  return number ? std::to_wstring(*number) : std::wstring(L"0");
}

SettingsValue ValueOf(ILoggerSettings* settings, const wchar_t* key) {
  return settings ? settings->GetValue(key) : SettingsValue();
}

// The timer of a failed rotation's retry on the shared I/O service.
class IOServiceRetryTimer final : public CLogging::RotationRetryTimer {
 public:
  explicit IOServiceRetryTimer(boost::asio::io_context& service) : timer_(service) {}
  void Cancel() override { timer_.cancel(); }
  boost::asio::steady_timer& Timer() { return timer_; }

 private:
  boost::asio::steady_timer timer_;
};

std::shared_ptr<CLogging::RotationRetryTimer> StartIOServiceRetryTimer(uint32_t delayMs,
                                                                       std::function<void(bool)> done) {
  auto timer = std::make_shared<IOServiceRetryTimer>(GetIOService());
  timer->Timer().expires_after(std::chrono::milliseconds(delayMs));
  // The handler holds the timer until it has run.
  timer->Timer().async_wait([timer, done = std::move(done)](const boost::system::error_code& ec) {
    done(ec == boost::asio::error::operation_aborted);
  });
  return timer;
}

}  // namespace

const std::wstring& GetProductWord() {
  static const std::wstring& word = *new std::wstring(L"Oxbrindle");
  return word;
}

const std::wstring& GetLogFileName() {
  static const std::wstring& name = MakeOnce(L"_Logfile.log");
  return name;
}

const std::wstring& GetAltLogFileName() {
  static const std::wstring& name = MakeOnce(L"_Logfile2.log");
  return name;
}

const std::wstring& GetOldLogFileName() {
  static const std::wstring& name = MakeOnce(L"_Logfile_OLD.log");
  return name;
}

bool GetProductFlag() { return false; }

std::wstring GetDefaultLogDirectory() {
  return StringToWString((oxplatform::AppHome::Logs() / WStringToString(GetProductWord())).string()) + L"/";
}

std::wstring CLogging::GetLogDirectory() const {
  try {
    const std::wstring directory = GetDefaultLogDirectory();
    const std::filesystem::path path = ToPath(directory);
    const std::filesystem::file_status status = std::filesystem::status(path);
    if (!std::filesystem::exists(status) && state_ == kStateWriting) std::filesystem::create_directories(path);
    return directory;
  } catch (const std::exception&) {
    static const char kText[] = "GetLogDirectory caught Exception";
    std::fputs(kText, stdout);
    std::fflush(stdout);
    SystemLog(L"GetLogDirectory caught Exception");
    return L"/tmp/";
  }
}

void CLogging::SetLogDirectory(const std::wstring& directory) {
  {
    std::lock_guard lock(writeLock_);
    logDirectoryText_ = directory;
  }
  Reopen();
}

std::wstring CLogging::GetLogDirectorySetting() const {
  std::lock_guard lock(writeLock_);
  return logDirectoryText_;
}

void CLogging::SetLogFileFactory(LogFileFactory factory) {
  std::lock_guard lock(writeLock_);
  fileFactory_ = std::move(factory);
}

void CLogging::SetRotationRetryStarter(RotationRetryStarter starter) {
  std::lock_guard lock(rotationMutex_);
  retryStarter_ = std::move(starter);
}

bool CLogging::IsRotationRetryPending() const {
  std::lock_guard lock(rotationMutex_);
  return retryTimer_ != nullptr;
}

std::shared_ptr<ILoggerSettings> CLogging::LockedSettings() const {
  std::lock_guard lock(bindingMutex_);
  return settings_.lock();
}

std::shared_ptr<ILoggerMachineIdentifier> CLogging::KeptMachineIdentifier() const {
  std::lock_guard lock(bindingMutex_);
  return machineIdentifier_;
}

StartBanner BuildStartBanner(ILoggerSettings* settings, ILoggerMachineIdentifier* machineIdentifier, int32_t level) {
  StartBanner banner;
  banner.emplace_back(L"Start:", GetCurrentTimeString(false) + GetTimeZoneString(false));
  banner.emplace_back(L"Version:", SettingsValueDumpText(ValueOf(settings, L"Version")));
  banner.emplace_back(L"ID:", std::to_wstring(settings ? settings->GetOwnId() : 0));
  banner.emplace_back(L"Loglevel:", (boost::wformat(L"%1% (%2%)") % CLogging::GetLogLevelName(level) % level).str());
  if (const auto channels = IntOf(ValueOf(settings, L"AddOnChannels")); channels && *channels > 0)
    banner.emplace_back(L"AddOn-Channels:", std::to_wstring(*channels));
  const auto clientId = IntOf(ValueOf(settings, L"ClientID"));
  const SettingsValue gateway = ValueOf(settings, L"Gatewayname");
  const std::wstring* gatewayName = std::get_if<std::wstring>(&gateway);
  banner.emplace_back(L"Server:", GetMasterHost(static_cast<uint32_t>(clientId.value_or(0)),
                                                gatewayName ? *gatewayName : std::wstring()));
  // The IC logs the device in: the log file goes to support, never the IC.
  banner.emplace_back(L"IC:", MaskedForLog(DecimalOf(ValueOf(settings, L"ClientIC"))));
  banner.emplace_back(L"CPU:", L"");
  banner.emplace_back(L"OS:", GetOSVersionString() + (Is64BitCapable() ? L" (64-bit)" : L" (32-bit)"));
  banner.emplace_back(L"IP:", GetLocalIPAddressesString(0));
  if (machineIdentifier) {
    banner.emplace_back(L"MID:", machineIdentifier->GetCurrentMID());
    banner.emplace_back(L"MIDv:", std::to_wstring(machineIdentifier->GetVersion()));
  }
  banner.emplace_back(L"Proxy-Settings:", L"Type=" + DecimalOf(ValueOf(settings, L"Proxy_Type")) + L" IP=" +
                                              SettingsValueDumpText(ValueOf(settings, L"Proxy_IP")) + L" User=" +
                                              SettingsValueDumpText(ValueOf(settings, L"ProxyUsername")));
  banner.emplace_back(L"UID:", std::to_wstring(GetCurrentSessionId()));
  return banner;
}

void CLogging::WriteBannerLine(const std::wstring& label, const std::wstring& value) {
  std::wstring line = label;
  if (line.size() < 20) line.append(20 - line.size(), L' ');
  Write(100, line + value, true, L"", true, 0);
}

void CLogging::Initialize(const std::shared_ptr<ILoggerSettings>& settings,
                          const std::shared_ptr<ILoggerMachineIdentifier>& machineIdentifier) {
  {
    std::lock_guard lock(bindingMutex_);
    settings_ = settings;
    machineIdentifier_ = machineIdentifier;
    if (!rotationSlot_.connected()) rotationSlot_ = fileFull_.connect([this] { OnLogFileFull(); });
  }
  if (const auto reset = levelReset_.Check(settings.get(), GetLogLevel())) minLevel_ = *reset;
  const StartBanner banner = BuildStartBanner(settings.get(), machineIdentifier.get(), GetLogLevel());

  int32_t remembered = 0;
  {
    // One banner, not interleaved with other threads' lines.
    std::lock_guard lock(writeLock_);
    remembered = minLevel_.exchange(100);
    Reopen();
    for (int i = 0; i < 3; ++i) Write(100, L"", true, L"", i != 0, 0);
    for (const auto& [label, value] : banner) WriteBannerLine(label, value);
    Write(100, L"", true, L"", true, 0);
  }
  SetLogLevel(remembered);
}

void CLogging::Shutdown() {
  bool resume = false;
  {
    std::lock_guard lock(rotationMutex_);
    {
      std::lock_guard binding(bindingMutex_);
      rotationSlot_.disconnect();
    }
    if (retryTimer_) {
      retryTimer_->Cancel();
      retryTimer_.reset();
      ++retryGeneration_;
      resume = true;
    }
    failedRotations_ = 0;
  }
  // A rotation that never finished leaves the logger collecting for good: the
  // lines go on into the current file instead.
  if (resume) SetSuspended(false);
}

void CLogging::OnLogFileFull() {
  if (rotating_) return;  // a rotation on this thread writes its own lines
  if (GetTickCountMs() < rotationPausedUntil_.load()) return;  // a rotation was given up lately
  std::unique_lock lock(rotationMutex_, std::try_to_lock);
  if (!lock.owns_lock() || retryTimer_) return;
  const std::shared_ptr<ILoggerSettings> settings = LockedSettings();
  if (!settings) return;
  rotating_ = true;
  // Suspend at once (whether or not the settings' handler of the key is
  // connected), then publish the pause.
  SetSuspended(true);
  settings->SetValue(kLoggingIsPausedKey, true);
  ContinueRotation();
  rotating_ = false;
}

void CLogging::ContinueRotation() {
  retryTimer_.reset();
  if (!RotateLogFile()) {
    if (++failedRotations_ <= kMaxRotationRetries) {
      StartRotationRetry();
    } else {
      AbandonRotation();
    }
    return;
  }
  failedRotations_ = 0;
  SetSuspended(false);
  if (const std::shared_ptr<ILoggerSettings> settings = LockedSettings()) {
    Initialize(settings, KeptMachineIdentifier());
    settings->SetValue(kLoggingIsPausedKey, false);
  }
}

void CLogging::StartRotationRetry() {
  const uint64_t generation = ++retryGeneration_;
  auto done = [this, generation](bool aborted) {
    if (!aborted) OnRotationRetryTimer(generation);
  };
  try {
    retryTimer_ = retryStarter_ ? retryStarter_(kRotationRetryMs, std::move(done))
                                : StartIOServiceRetryTimer(kRotationRetryMs, std::move(done));
  } catch (const std::exception&) {
    retryTimer_.reset();
  }
  // Without a timer the rotation cannot be retried.
  if (!retryTimer_) AbandonRotation();
}

void CLogging::AbandonRotation() {
  // Rather than collect lines for good, write on in the current file (the
  // queue first) and try the next rotation after a pause.
  const int attempts = std::exchange(failedRotations_, 0);
  rotationPausedUntil_ = GetTickCountMs() + kRotationPauseMs;
  SetSuspended(false);
  Write(300, L"Log rotation failed, attempts: " + std::to_wstring(attempts) + L"; writing on in the current log file",
        false, L"", false, 0);
  if (const std::shared_ptr<ILoggerSettings> settings = LockedSettings())
    settings->SetValue(kLoggingIsPausedKey, false);
}

void CLogging::OnRotationRetryTimer(uint64_t generation) {
  std::lock_guard lock(rotationMutex_);
  if (!retryTimer_ || generation != retryGeneration_) return;
  rotating_ = true;
  ContinueRotation();
  rotating_ = false;
}

bool CLogging::RotateLogFile() {
  std::lock_guard lock(writeLock_);
  CloseFile();
  try {
    // The old file lies beside the current one. A current file that is gone
    // (deleted while open) leaves nothing to move: the next open starts anew.
    const std::filesystem::path current = ToPath(logFilePath_);
    if (!std::filesystem::exists(current)) return true;
    const std::filesystem::path old = current.parent_path() / WStringToString(GetOldLogFileName());
    std::filesystem::remove(old);
    std::filesystem::rename(current, old);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace oxhelper

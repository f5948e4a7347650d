// The logger with its log file on disk: the path under the library folder, the
// second and third open attempts, the "/tmp/" fallback, rotation with the
// start banner, the retry of a failed rotation, and shutdown.
#include "core/runtime/CLogging.h"

#include "core/runtime/FileLogFile.h"
#include "core/runtime/StringConversion.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"
#include "tests/core/runtime/FakeLoggerSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::c_logging_log_file_test {

namespace {

namespace fs = std::filesystem;
using oxhelper::CLogging;
using oxtest::FakeLoggerSettings;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing log shows up as a failed content check.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Opens fail for the paths the test names; every attempt is recorded.
struct OpenRecord {
  // The record outlives the log files that write to it: the factory can build a new file object
  // for an open, while attempts and lines keep adding up in one place.
  std::mutex mutex;
  std::vector<std::wstring> attempts;
  // By default no path fails. Tests replace this function between opens to make paths unreachable
  // or reachable again.
  std::function<bool(const std::wstring&)> fails = [](const std::wstring&) { return false; };
  std::vector<std::wstring> lines;
};

// A log file without a disk: Open asks the record whether the path fails, and Write stores lines
// only while the file is open. Since nothing touches the file system, even the "/tmp/" path can be
// tried without leaving a file there.
class SelectiveLogFile final : public oxhelper::LogFile {
 public:
  explicit SelectiveLogFile(std::shared_ptr<OpenRecord> record) : record_(std::move(record)) {}
  bool Open(const std::wstring& path) override {
    std::lock_guard lock(record_->mutex);
    // Opening an open file succeeds without a new entry, so attempts holds only the opens that
    // really had to be decided.
    if (open_) return true;
    record_->attempts.push_back(path);
    open_ = !record_->fails(path);
    return open_;
  }
  bool Write(const std::wstring& line) override {
    std::lock_guard lock(record_->mutex);
    if (open_) record_->lines.push_back(line);
    return open_;
  }
  // A position of -1 means unknown and never counts as past the size limit, so a logger on this
  // file does not rotate.
  int64_t Tell() override { return -1; }
  void Close() override { open_ = false; }

 private:
  std::shared_ptr<OpenRecord> record_;
  bool open_ = false;
};

// Retry timers that the test fires.
struct ManualRetryTimers {
  // Cancel only sets a flag and leaves the callback in place, so a test can still call it and play
  // a completion that arrives after the cancellation.
  struct Timer final : CLogging::RotationRetryTimer {
    void Cancel() override { cancelled = true; }
    bool cancelled = false;
    uint32_t delayMs = 0;
    std::function<void(bool)> done;
  };
  std::vector<std::shared_ptr<Timer>> started;

  // The returned function keeps a pointer to this object, which must therefore outlive the logger.
  // The fixture holds it as a member, while the loggers are locals of the test bodies.
  CLogging::RotationRetryStarter Starter() {
    return [this](uint32_t delayMs, std::function<void(bool)> done) {
      auto timer = std::make_shared<Timer>();
      timer->delayMs = delayMs;
      timer->done = std::move(done);
      started.push_back(timer);
      return timer;
    };
  }
  // Needs at least one started timer. The callback may start another and so grow the vector while
  // it runs; the Timer itself lives on the heap and does not move.
  void FireLast(bool aborted = false) { started.back()->done(aborted); }
};

class CLoggingLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so test processes running side by side do
    // not share log files. Leftovers under the same name are removed first.
    root_ = fs::temp_directory_path() /
            ("ox-logfile-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The root must be replaced before a logger is created, because the log directory is derived
    // from it; the old value is kept for TearDown.
    previousRoot_ = oxplatform::AppHome::SetRoot(root_);
    clock_ = std::make_shared<oxplatform::ManualClock>(10'000'000'000ULL);
    previousClock_ = oxplatform::SetClock(clock_);
  }
  void TearDown() override {
    oxplatform::SetClock(previousClock_);
    oxplatform::AppHome::SetRoot(previousRoot_);
    // The error_code form of remove_all does not throw on a file system error, so a failed
    // clean-up cannot turn into a test failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path LogDir() const { return root_ / "Library" / "Logs" / "Oxbrindle"; }
  fs::path LogPath() const { return LogDir() / "Oxbrindle11_Logfile.log"; }
  fs::path OldPath() const { return LogDir() / "Oxbrindle11_Logfile_OLD.log"; }

  // A logger over the real log file, writing, with settings bound.
  std::unique_ptr<CLogging> MakeFileLogger() {
    auto logger = std::make_unique<CLogging>();
    // The factory and the retry starter come before the writing state, because entering that state
    // already opens the file. Initialize comes last and arms the rotation; a logger without it
    // lets its file grow.
    logger->SetLogFileFactory([] { return std::make_unique<oxhelper::FileLogFile>(); });
    logger->SetRotationRetryStarter(timers_.Starter());
    logger->SetLoggerState(CLogging::kStateWriting);
    settings_ = std::make_shared<FakeLoggerSettings>(logger.get());
    logger->Initialize(settings_, nullptr);
    return logger;
  }

  // Writes lines of about 1 KiB until the file has passed 1 MiB once.
  static void FillPastTheLimit(CLogging& logger, const std::wstring& tag) {
    // One line is about 46 characters of prefix, the tag, 1000 fillers and a newline, so roughly
    // 1057 bytes. The 1048576 bytes are passed after about 990 lines, and the remaining 110 or so
    // are far from filling a second file.
    const std::wstring filler(1000, L'x');
    for (int i = 0; i < 1100; ++i) logger.Write(100, tag + std::to_wstring(i) + L" " + filler, false, L"", false, 0);
  }

  fs::path root_;
  fs::path previousRoot_;
  std::shared_ptr<oxplatform::ManualClock> clock_;
  std::shared_ptr<const oxplatform::IClock> previousClock_;
  ManualRetryTimers timers_;
  std::shared_ptr<FakeLoggerSettings> settings_;
};

TEST_F(CLoggingLogFileTest, NamesOfTheLogFiles) {
  EXPECT_EQ(oxhelper::GetProductWord(), L"Oxbrindle");
  EXPECT_EQ(oxhelper::GetLogFileName(), L"Oxbrindle11_Logfile.log");
  EXPECT_EQ(oxhelper::GetAltLogFileName(), L"Oxbrindle11_Logfile2.log");
  EXPECT_EQ(oxhelper::GetOldLogFileName(), L"Oxbrindle11_Logfile_OLD.log");
  EXPECT_FALSE(oxhelper::GetProductFlag());
}

TEST_F(CLoggingLogFileTest, TheFileLiesInTheLibraryLogsFolderWhichIsCreatedOnlyWhenWriting) {
  CLogging logger;
  logger.SetLogFileFactory([] { return std::make_unique<oxhelper::FileLogFile>(); });
  // The logger reports its directory with a trailing slash, which the file system path does not
  // have, so it is added for the comparison.
  const std::wstring expectedDirectory = oxhelper::StringToWString(LogDir().string()) + L"/";
  EXPECT_EQ(logger.GetLogDirectory(), expectedDirectory);
  EXPECT_FALSE(fs::exists(LogDir())) << "not created while collecting";

  // The change of state alone creates the folder and opens the file; no line has to be written for
  // that.
  logger.SetLoggerState(CLogging::kStateWriting);
  EXPECT_TRUE(fs::is_directory(LogDir()));
  EXPECT_EQ(logger.GetLogFilePath(), oxhelper::StringToWString(LogPath().string()));
  logger.Write(100, L"Gr\u00fc\u00dfe \u20ac", false, L"", false, 0);
  const std::string content = ReadFile(LogPath());
  EXPECT_NE(content.find("Logger started."), std::string::npos) << "the queue comes first";
  // The literal is split because the letter e is a hex digit and would otherwise be taken into the
  // escape \x9F.
  EXPECT_NE(content.find("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"), std::string::npos) << "UTF-8";

  // The "Log_Directory" text is kept but does not move the file.
  logger.SetLogDirectory(L"/somewhere/else/");
  EXPECT_EQ(logger.GetLogDirectorySetting(), L"/somewhere/else/");
  EXPECT_EQ(logger.GetLogFilePath(), oxhelper::StringToWString(LogPath().string()));
}

TEST_F(CLoggingLogFileTest, SecondChoiceThenThirdAttemptThenGiveUpWithTheDirectoryAsPath) {
  auto record = std::make_shared<OpenRecord>();
  const std::wstring directory = oxhelper::StringToWString(LogDir().string()) + L"/";
  const std::wstring main = directory + L"Oxbrindle11_Logfile.log";
  const std::wstring alt = directory + L"Oxbrindle11_Logfile2.log";

  // Only the first name fails, so the second one is tried and becomes the current path, which does
  // not count as a failed open.
  record->fails = [&](const std::wstring& path) { return path == main; };
  CLogging logger;
  logger.SetLogFileFactory([record] { return std::make_unique<SelectiveLogFile>(record); });
  logger.SetLoggerState(CLogging::kStateWriting);
  EXPECT_EQ(record->attempts, (std::vector<std::wstring>{main, alt}));
  EXPECT_EQ(logger.GetLogFilePath(), alt);
  EXPECT_FALSE(logger.HasOpenFailed());

  record->attempts.clear();
  // With all paths failing, the first name gets another try after the second, in case it was only
  // briefly blocked. After that the path is the bare directory.
  record->fails = [](const std::wstring&) { return true; };
  logger.Reopen();
  EXPECT_EQ(record->attempts, (std::vector<std::wstring>{main, alt, main}));
  EXPECT_TRUE(logger.HasOpenFailed());
  EXPECT_EQ(logger.GetLogFilePath(), directory);

  // Reachable again: the next write after five minutes re-opens and says so.
  record->fails = [](const std::wstring&) { return false; };
  // 300000 ms is the waiting time after a failed open, counted on the manual clock; the write
  // below is what triggers the new attempt.
  clock_->AdvanceMilliseconds(300000);
  logger.Write(100, L"back", false, L"", false, 0);
  // Two lines, not three: "Logger started." was still queued when the open failed, and the queue
  // is discarded on such a failure.
  ASSERT_EQ(record->lines.size(), 2u);
  EXPECT_NE(record->lines[0].find(L"!  Couldn't access Log-File since "), std::wstring::npos);
  EXPECT_NE(record->lines[1].find(L"back"), std::wstring::npos);
}

TEST_F(CLoggingLogFileTest, ADirectoryThatCannotBeCreatedFallsBackToTmp) {
  // The library folder lies below a plain file.
  std::ofstream(root_ / "blocker") << "x";
  // A directory cannot be created below a plain file, whatever the user's rights. TearDown puts
  // back the root saved in SetUp, so this second change needs no clean-up of its own.
  oxplatform::AppHome::SetRoot(root_ / "blocker" / "home");
  auto record = std::make_shared<OpenRecord>();
  CLogging logger;
  logger.SetLogFileFactory([record] { return std::make_unique<SelectiveLogFile>(record); });
  ::testing::internal::CaptureStdout();
  logger.SetLoggerState(CLogging::kStateWriting);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GetLogDirectory caught Exception"), std::string::npos);
  ASSERT_FALSE(record->attempts.empty());
  EXPECT_EQ(record->attempts[0], L"/tmp/Oxbrindle11_Logfile.log");
}

TEST_F(CLoggingLogFileTest, PassingTheLimitRotatesAndTheNewFileStartsWithTheBanner) {
  auto logger = MakeFileLogger();
  FillPastTheLimit(*logger, L"first ");
  logger->Write(100, L"after the rotation", false, L"", false, 0);

  ASSERT_TRUE(fs::exists(OldPath()));
  const std::string old = ReadFile(OldPath());
  const std::string current = ReadFile(LogPath());
  // Larger than the limit, because the size is looked at after a write: the line that crosses the
  // limit still belongs to the old file.
  EXPECT_GT(old.size(), 1048576u);
  // Searching backwards from position 0 can match only at 0, which makes this a test for the
  // beginning of the text.
  EXPECT_EQ(current.rfind("\n\n\nStart:              ", 0), 0u) << current.substr(0, 200);
  EXPECT_NE(current.find("after the rotation"), std::string::npos);
  // Every line is in exactly one of the files.
  for (int i : {0, 500, 1099}) {
    const std::string tag = "first " + std::to_string(i) + " ";
    EXPECT_EQ(Count(old, tag) + Count(current, tag), 1u) << i;
  }
  // The pause was published and lifted through the settings.
  std::vector<bool> pauses;
  // Sets() holds the values written through the settings in order, so the pair true, false shows
  // one pause that was ended, not just a final state.
  for (const auto& [key, value] : settings_->Sets())
    if (key == L"Logging_Is_Paused") pauses.push_back(std::get<bool>(value));
  EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
  EXPECT_FALSE(logger->IsSuspended());

  // A second rotation replaces the old file: one old file at any time.
  FillPastTheLimit(*logger, L"second ");
  // The second rotation moves away a file holding the tail of the first fill and most of the
  // second. "first 0 " was in the previous old file, which must be gone by now.
  EXPECT_EQ(Count(ReadFile(OldPath()), "first 0 "), 0u);
  EXPECT_TRUE(timers_.started.empty());
}

TEST_F(CLoggingLogFileTest, AFailedRotationKeepsTheLinesAndRetriesEvery100Ms) {
  auto logger = MakeFileLogger();
  // A non-empty directory where the old file goes cannot be deleted.
  fs::create_directories(OldPath() / "blocked");

  FillPastTheLimit(*logger, L"line ");
  // Only the line that crosses the limit starts a timer. The lines after it find the logger
  // suspended and go to the queue without a further attempt.
  ASSERT_EQ(timers_.started.size(), 1u);
  EXPECT_EQ(timers_.started[0]->delayMs, 100u);
  EXPECT_TRUE(logger->IsSuspended());
  EXPECT_TRUE(logger->IsRotationRetryPending());
  const size_t queued = logger->QueuedLineCount();
  EXPECT_GT(queued, 0u) << "lines after the full one wait in memory";

  // Still failing: one new timer per attempt, no loop.
  timers_.FireLast();
  EXPECT_EQ(timers_.started.size(), 2u);
  EXPECT_TRUE(logger->IsSuspended());
  // An aborted wait does nothing.
  timers_.FireLast(true);
  EXPECT_EQ(timers_.started.size(), 2u);

  // With the obstacle gone the next retry succeeds. It fires the same timer that was just aborted,
  // since an aborted wait has started no new one.
  fs::remove_all(OldPath());
  timers_.FireLast();
  EXPECT_EQ(timers_.started.size(), 2u);
  EXPECT_FALSE(logger->IsSuspended());
  EXPECT_FALSE(logger->IsRotationRetryPending());
  EXPECT_EQ(logger->QueuedLineCount(), 0u);
  const std::string old = ReadFile(OldPath());
  const std::string current = ReadFile(LogPath());
  // All lines are checked this time, because they took two ways: about 990 went straight to the
  // file that was moved, the rest waited in the queue and reached the new one.
  for (int i = 0; i < 1100; ++i) {
    const std::string tag = "line " + std::to_string(i) + " ";
    ASSERT_EQ(Count(old, tag) + Count(current, tag), 1u) << i;
  }
  EXPECT_NE(current.find("Start:              "), std::string::npos);
}

TEST_F(CLoggingLogFileTest, ARotationThatKeepsFailingIsGivenUpAndTheLoggerWritesOnInTheCurrentFile) {
  auto logger = MakeFileLogger();
  fs::create_directories(OldPath() / "blocked");
  FillPastTheLimit(*logger, L"line ");
  ASSERT_EQ(timers_.started.size(), 1u);
  // Lines pile up while the retries fail, more than the queue holds.
  for (size_t i = 0; i < CLogging::kMaxQueuedLines + 7; ++i)
    logger->Write(100, L"waiting " + std::to_wstring(i) + L" ", false, L"", false, 0);
  EXPECT_EQ(logger->QueuedLineCount(), CLogging::kMaxQueuedLines);
  // Each failed retry starts the next timer, so after retry n there are n + 1. The loop stops one
  // short and leaves the last permitted timer started but not fired.
  for (int retry = 1; retry < CLogging::kMaxRotationRetries; ++retry) {
    timers_.FireLast();
    ASSERT_EQ(timers_.started.size(), static_cast<size_t>(retry + 1));
    ASSERT_TRUE(logger->IsSuspended());
  }

  timers_.FireLast();  // the last retry fails too: given up
  EXPECT_EQ(timers_.started.size(), static_cast<size_t>(CLogging::kMaxRotationRetries));
  EXPECT_FALSE(logger->IsRotationRetryPending());
  EXPECT_FALSE(logger->IsSuspended());
  EXPECT_EQ(logger->QueuedLineCount(), 0u);
  std::vector<bool> pauses;
  for (const auto& [key, value] : settings_->Sets())
    if (key == L"Logging_Is_Paused") pauses.push_back(std::get<bool>(value));
  EXPECT_EQ(pauses, (std::vector<bool>{true, false}));

  // Everything went on in the current file: the lines before the limit, the
  // notice of the lines that gave way (the oldest waiting ones), the newest
  // lines, the failure.
  std::string current = ReadFile(LogPath());
  EXPECT_EQ(Count(current, "line 0 "), 1u);
  EXPECT_EQ(Count(current, "line 1099 "), 0u);
  EXPECT_EQ(Count(current, "Log queue full: "), 1u);
  // kMaxQueuedLines + 7 waiting lines went into a queue that keeps kMaxQueuedLines, so numbers 0
  // to 6 gave way and the last, kMaxQueuedLines + 6, stayed.
  EXPECT_EQ(Count(current, "waiting 0 "), 0u);
  EXPECT_EQ(Count(current, "waiting " + std::to_string(CLogging::kMaxQueuedLines + 6) + " "), 1u);
  // The count in the message is one more than the retries because it includes the first attempt,
  // made inside the write that crossed the limit.
  EXPECT_NE(current.find("!! Log rotation failed, attempts: " + std::to_string(CLogging::kMaxRotationRetries + 1) +
                         "; writing on in the current log file"),
            std::string::npos);

  // No new rotation during the pause, though every line passes the limit.
  logger->Write(100, L"in the pause", false, L"", false, 0);
  // The file is still past the limit, so without the pause this write would have begun a new
  // series of attempts.
  EXPECT_EQ(timers_.started.size(), static_cast<size_t>(CLogging::kMaxRotationRetries));
  EXPECT_FALSE(logger->IsSuspended());
  EXPECT_EQ(Count(ReadFile(LogPath()), "in the pause"), 1u);

  // After it the rotation is tried again, and succeeds once it can.
  clock_->AdvanceMilliseconds(CLogging::kRotationPauseMs);
  fs::remove_all(OldPath());
  logger->Write(100, L"after the pause", false, L"", false, 0);
  // Asks for a regular file, since mere existence would also hold for the directory that blocked
  // this name before.
  EXPECT_TRUE(fs::is_regular_file(OldPath()));
  EXPECT_EQ(ReadFile(LogPath()).rfind("\n\n\nStart:              ", 0), 0u);
}

TEST_F(CLoggingLogFileTest, ALogFileDeletedWhileOpenIsReplacedAtTheNextRotation) {
  auto logger = MakeFileLogger();
  logger->Write(100, L"before the deletion", false, L"", false, 0);
  // On a POSIX system the open file lives on without its name. Writes still succeed and its
  // position still grows, so the limit is reached although no file is left at the path to be
  // moved.
  fs::remove(LogPath());
  FillPastTheLimit(*logger, L"line ");
  logger->Write(100, L"after the rotation", false, L"", false, 0);

  EXPECT_TRUE(timers_.started.empty()) << "nothing to move, nothing to retry";
  EXPECT_FALSE(logger->IsSuspended());
  const std::string current = ReadFile(LogPath());
  EXPECT_EQ(current.rfind("\n\n\nStart:              ", 0), 0u);
  EXPECT_NE(current.find("after the rotation"), std::string::npos);
}

TEST_F(CLoggingLogFileTest, ShutdownCancelsAPendingRetryAndWritesOn) {
  auto logger = MakeFileLogger();
  fs::create_directories(OldPath() / "blocked");
  FillPastTheLimit(*logger, L"line ");
  ASSERT_EQ(timers_.started.size(), 1u);

  // Shutdown must not leave lines in memory: it cancels the timer, ends the suspension and writes
  // the queue into the current file, even though that file is past the limit.
  logger->Shutdown();
  EXPECT_TRUE(timers_.started[0]->cancelled);
  EXPECT_FALSE(logger->IsRotationRetryPending());
  EXPECT_FALSE(logger->IsSuspended());
  EXPECT_EQ(logger->QueuedLineCount(), 0u);
  // The last line of the fill was queued, so finding it here proves that the queue was written
  // out.
  EXPECT_EQ(Count(ReadFile(LogPath()), "line 1099 "), 1u);

  // A late completion of the cancelled timer changes nothing; no more rotations.
  timers_.started[0]->done(false);
  logger->Write(100, L"after shutdown", false, L"", false, 0);
  // The file is still too large, yet the write starts no timer: after Shutdown the logger no
  // longer rotates.
  EXPECT_EQ(timers_.started.size(), 1u);
  EXPECT_FALSE(logger->IsSuspended());
}

TEST_F(CLoggingLogFileTest, BannerListsTheSettingsAndRestoresTheLevel) {
  struct Mid final : oxhelper::ILoggerMachineIdentifier {
    std::wstring GetCurrentMID() const override { return L"m-1234"; }
    int32_t GetVersion() const override { return 3; }
  };
  auto record = std::make_shared<OpenRecord>();
  CLogging logger;
  logger.SetLogFile(std::make_unique<SelectiveLogFile>(record), L"/logs/test.log");
  logger.SetLoggerState(CLogging::kStateWriting);
  logger.SetLogLevel(300);
  logger.FlushQueue();
  // The start-up queue is flushed and the record cleared first, so what follows in the record
  // comes from Initialize alone.
  record->lines.clear();
  auto settings = std::make_shared<FakeLoggerSettings>(&logger);
  settings->Define(L"AddOnChannels", std::int32_t{2});
  logger.Initialize(settings, std::make_shared<Mid>());
  EXPECT_EQ(logger.GetLogLevel(), 300);

  std::vector<std::wstring> labels;
  std::map<std::wstring, std::wstring> values;
  for (const auto& line : record->lines) {
    // Blank separator lines are skipped, as are lines too short to hold the label column of 20
    // characters and a newline.
    if (line == L"\n" || line.size() < 21) continue;
    const std::wstring label = line.substr(0, line.find(L' '));
    labels.push_back(label);
    // The value starts at column 20 and the newline is cut off: for "987654321" the line has 30
    // characters, and 30 - 21 leaves the nine digits.
    values[label] = line.substr(20, line.size() - 21);
  }
  // The comparison covers the order as well as the set of labels, so a new banner line has to be
  // entered here at its place.
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"Start:", L"Version:", L"ID:", L"Loglevel:", L"AddOn-Channels:",
                                               L"Server:", L"IC:", L"CPU:", L"OS:", L"IP:", L"MID:", L"MIDv:",
                                               L"Proxy-Settings:", L"UID:"}));
  EXPECT_EQ(values[L"Version:"], L"11.0.71671 KQ");
  EXPECT_EQ(values[L"ID:"], L"987654321");
  // The banner gets past a level of 300 and still reports 300, the level in force before it, not
  // one used while writing it.
  EXPECT_EQ(values[L"Loglevel:"], L"Error (300)");
  EXPECT_EQ(values[L"AddOn-Channels:"], L"2");
  EXPECT_EQ(values[L"Server:"], L"gateway.example");
  EXPECT_EQ(values[L"IC:"], L"***") << "the IC logs the device in";
  EXPECT_EQ(values[L"MID:"], L"m-1234");
  EXPECT_EQ(values[L"MIDv:"], L"3");
  EXPECT_EQ(values[L"Proxy-Settings:"], L"Type=2 IP=10.1.2.3:8080 User=proxyuser");
  EXPECT_EQ(record->lines[0], L"\n");
  EXPECT_EQ(record->lines.back(), L"\n");

  // Without a machine identifier and without add-on channels those lines are missing.
  const auto banner = oxhelper::BuildStartBanner(settings.get(), nullptr, 100);
  for (const auto& [label, value] : banner) {
    EXPECT_NE(label, L"MID:");
    if (label == L"Loglevel:") {
      EXPECT_EQ(value, L"Info (100)");
    }
  }
  // The setting is still there but zero, which must leave out the line just as a missing setting
  // would.
  settings->Put(L"AddOnChannels", std::int32_t{0});
  for (const auto& [label, value] : oxhelper::BuildStartBanner(settings.get(), nullptr, 100))
    EXPECT_NE(label, L"AddOn-Channels:");
}

TEST_F(CLoggingLogFileTest, WithoutInitializeTheFileIsNeverRotated) {
  CLogging logger;
  logger.SetLogFileFactory([] { return std::make_unique<oxhelper::FileLogFile>(); });
  logger.SetLoggerState(CLogging::kStateWriting);
  // The file passes the limit as in the other tests, but rotation is connected by Initialize, so
  // nothing is moved and the one file keeps growing.
  FillPastTheLimit(logger, L"x ");
  EXPECT_FALSE(fs::exists(OldPath()));
  EXPECT_GT(fs::file_size(LogPath()), 1048576u);
}

// The default retry timer runs on the shared I/O service. The obstacle stays,
// so the outcome does not depend on how soon the workers run the timer: every
// retry fails, and only timers that fired give the count of attempts.
TEST_F(CLoggingLogFileTest, TheDefaultRetryTimerRunsOnTheSharedIOService) {
  auto logger = MakeFileLogger();
  // A null starter selects the logger's own timer in place of the manual one that MakeFileLogger
  // installed.
  logger->SetRotationRetryStarter(nullptr);
  fs::create_directories(OldPath() / "blocked");
  FillPastTheLimit(*logger, L"line ");
  // The deadline uses the real steady clock, because the manual clock stands still and would let a
  // hanging retry block the test forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (logger->IsSuspended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(logger->IsSuspended()) << "the retries did not run";
  // Takes the rotation mutex: the retry that gave up has written its line.
  EXPECT_FALSE(logger->IsRotationRetryPending());
  EXPECT_NE(ReadFile(LogPath()).find("!! Log rotation failed, attempts: " +
                                     std::to_string(CLogging::kMaxRotationRetries + 1) +
                                     "; writing on in the current log file"),
            std::string::npos);
  logger->Shutdown();
}

}  // namespace

}  // namespace oxtest::c_logging_log_file_test

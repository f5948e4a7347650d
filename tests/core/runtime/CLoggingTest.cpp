/*
 * Tests the logger against a log file that exists only in memory and a clock that moves only when
 * told to. RecordingLogFile writes into a FileRecord shared with the test, which can also make
 * opens or writes fail and set the reported file position. The usual path is MakeWritingLogger,
 * some Write calls, then a comparison of the recorded lines, often reduced to their text by Split.
 * Further tests cover the queue used while the logger is collecting or suspended, the flood guard,
 * re-entry and forked processes.
 */
#include "core/runtime/CLogging.h"

#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppHome.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::c_logging_test {

namespace {

using oxhelper::CLogging;

// What the recording log file saw, shared with the test.
struct FileRecord {
  // Taken by the log file on each call, because the concurrency test writes from several threads.
  // Tests read single fields directly when no other thread is running.
  std::mutex mutex;
  std::vector<std::wstring> lines;
  std::vector<std::wstring> openedPaths;
  int closes = 0;
  // Kept here rather than in the log file, so that a test can see whether the logger closed the
  // file.
  bool open = false;
  bool failOpen = false;
  int failWrites = 0;  // the next n writes fail
  // Set by the test, not derived from the lines: it lets a file look full without writing a
  // mebibyte. -1 stands for an unknown position.
  int64_t position = -1;

  // Returns a copy made under the lock, so the caller can go through the lines while the logger
  // adds more.
  std::vector<std::wstring> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class RecordingLogFile final : public oxhelper::LogFile {
 public:
  explicit RecordingLogFile(std::shared_ptr<FileRecord> record) : record_(std::move(record)) {}
  bool Open(const std::wstring& path) override {
    std::lock_guard lock(record_->mutex);
    // An open on an open file is not recorded. A growing openedPaths therefore proves that the
    // logger closed the file before it opened it again.
    if (record_->open) return true;
    record_->openedPaths.push_back(path);
    record_->open = !record_->failOpen;
    return record_->open;
  }
  bool Write(const std::wstring& line) override {
    std::lock_guard lock(record_->mutex);
    if (!record_->open) return false;
    // Counts down one failure per call, so a value of 1 lets the logger's second attempt at the
    // same line succeed.
    if (record_->failWrites > 0) {
      --record_->failWrites;
      return false;
    }
    record_->lines.push_back(line);
    return true;
  }
  int64_t Tell() override {
    std::lock_guard lock(record_->mutex);
    return record_->position;
  }
  void Close() override {
    std::lock_guard lock(record_->mutex);
    if (record_->open) ++record_->closes;
    record_->open = false;
  }

 private:
  std::shared_ptr<FileRecord> record_;
};

// Every logger test runs on a manual clock that starts 10 s after boot.
class CLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still between explicit advances, which makes the waiting times exact and gives
    // lines written in one go the same time text.
    clock_ = std::make_shared<oxplatform::ManualClock>(10'000'000'000ULL);
    previous_ = oxplatform::SetClock(clock_);
  }
  void TearDown() override { oxplatform::SetClock(previous_); }

  // A logger writing to a recording file.
  std::unique_ptr<CLogging> MakeWritingLogger(int level = 0) {
    auto logger = std::make_unique<CLogging>();
    // The file must be in place before the writing state is set, because that change opens it. A
    // test that wants this open to fail sets failOpen before calling here.
    logger->SetLogFile(std::make_unique<RecordingLogFile>(record_), L"/logs/test.log");
    logger->SetLogLevel(level);
    logger->SetLoggerState(CLogging::kStateWriting);
    // The start-up line is written out and then cleared, so tests see only their own lines. The
    // flush is needed because the queue otherwise waits for the first written line.
    logger->FlushQueue();  // "Logger started."
    std::lock_guard lock(record_->mutex);
    record_->lines.clear();
    return logger;
  }

  // The text part of each written line, after the level marker.
  std::vector<std::wstring> Texts() {
    std::vector<std::wstring> texts;
    for (const auto& line : record_->Lines()) texts.push_back(Split(line).second);
    return texts;
  }

  // (marker, text) of a written line.
  static std::pair<std::wstring, std::wstring> Split(const std::wstring& line) {
    // Fields are 23 characters of time, a process id of at least 5 places, a thread id of at least
    // 10, the fixed "  0", a marker of 3 and the text. A line that does not fit, such as a raw
    // one, comes back whole with "?" as marker.
    static const std::wregex fields(LR"(^.{23} [ \d]{5,} [ \d]{10,}  0(.{3})(.*)\n$)");
    std::wsmatch match;
    if (!std::regex_match(line, match, fields)) return {L"?", line};
    return {match[1].str(), match[2].str()};
  }

  std::shared_ptr<oxplatform::ManualClock> clock_;
  std::shared_ptr<const oxplatform::IClock> previous_;
  std::shared_ptr<FileRecord> record_ = std::make_shared<FileRecord>();
};

TEST_F(CLoggingTest, LineLayoutAndMarkers) {
  const std::wregex layout(LR"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [ \d]{5,} [ \d]{10,}  0(\+\+ |\+  |   |!  |!! |!!!)TEXT\n$)");
  // Markers belong to exact levels: 250 lies between warning and error and gets blanks, as do 1
  // and -5.
  const struct {
    int level;
    const wchar_t* marker;
  } cases[] = {{50, L"++ "}, {70, L"+  "}, {100, L"   "}, {200, L"!  "}, {250, L"   "},
               {300, L"!! "}, {400, L"!!!"}, {1, L"   "},  {-5, L"   "}};
  for (const auto& c : cases) {
    record_ = std::make_shared<FileRecord>();
    // The level of -10 lets the case with level -5 through the filter.
    auto logger = MakeWritingLogger(-10);
    // At levels 300 and 400 a pending errno would add an error code to the text, and the layout
    // would not match.
    errno = 0;
    logger->Write(c.level, L"TEXT", false, L"", false, 0);
    const auto lines = record_->Lines();
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_TRUE(std::regex_match(lines[0], layout)) << c.level;
    EXPECT_EQ(Split(lines[0]).first, c.marker) << c.level;
  }
}

TEST_F(CLoggingTest, GivenTimeTextAndThreadIdAreUsed) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  logger->Write(70, L"x", false, L"2017/01/09 08:05:03.042", false, 4711);
  ASSERT_EQ(record_->Lines().size(), 1u);
  const std::wstring line = record_->Lines()[0];
  // The time takes columns 0 to 22 and a space column 23. A process id padded to five places takes
  // 24 to 28, so the rest begins at 29 with a space and the thread id padded to ten.
  EXPECT_EQ(line.substr(0, 24), L"2017/01/09 08:05:03.042 ");
  EXPECT_EQ(line.substr(29), L"       4711  0+  x\n");
}

TEST_F(CLoggingTest, RawLineIsTheTextAlone) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  // Level 400 with a pending error would normally bring a marker and an error code; a raw line
  // must show neither.
  errno = EACCES;
  logger->Write(400, L"Version:            11", true, L"", false, 0);
  EXPECT_EQ(record_->Lines(), std::vector<std::wstring>{L"Version:            11\n"});
}

TEST_F(CLoggingTest, ErrorCodeOnlyAtErrorLevelsWithAPendingError) {
  auto logger = MakeWritingLogger();
  // 299 is just below the limit for the error code, and an errno of 0 means that there is no error
  // to report.
  const struct {
    int level;
    int error;
    bool suffix;
  } cases[] = {{300, EACCES, true}, {400, ENOENT, true}, {299, EACCES, false}, {300, 0, false}, {100, ENOENT, false}};
  for (const auto& c : cases) {
    record_->lines.clear();
    // Set directly before the write, since calls in between could change it. Each case then checks
    // that the logger left the caller's value alone.
    errno = c.error;
    logger->Write(c.level, L"open failed", false, L"", false, 0);
    EXPECT_EQ(errno, c.error) << "logging keeps the caller's errno";
    ASSERT_EQ(record_->Lines().size(), 1u);
    const std::wstring line = record_->Lines()[0];
    const std::wstring expectedEnd =
        c.suffix ? L"open failed, Errorcode=" + std::to_wstring(c.error) + L"\n" : L"open failed\n";
    EXPECT_EQ(line.substr(line.size() - expectedEnd.size()), expectedEnd) << c.level << " " << c.error;
  }
}

TEST_F(CLoggingTest, LevelFilter) {
  auto logger = MakeWritingLogger(200);
  record_->lines.clear();
  logger->Write(100, L"info", false, L"", false, 0);
  logger->Write(200, L"warning", false, L"", false, 0);
  logger->Write(250, L"between", false, L"", false, 0);
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"warning", L"between"}));
  // Names go by range, unlike the markers: 250 is above Warning at 200 and so already belongs to
  // Error, although its marker is blank.
  EXPECT_EQ(CLogging::GetLogLevelName(250), L"Error");
}

TEST_F(CLoggingTest, LevelNames) {
  // A level takes the name of the next standard level at or above it: 50 is still Debug, 51 is
  // Verbose. Past 400 there is none left, which reads as switched off.
  const std::pair<int, const wchar_t*> cases[] = {{-1, L"LogAll"},   {0, L"LogAll"},     {1, L"Debug"},
                                                  {50, L"Debug"},    {51, L"Verbose"},   {70, L"Verbose"},
                                                  {100, L"Info"},    {200, L"Warning"},  {300, L"Error"},
                                                  {400, L"Critical"}, {401, L"Logging deactivated"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(CLogging::GetLogLevelName(level), name) << level;
}

TEST_F(CLoggingTest, StartUpQueueIsWrittenFirstWithItsTimesAndTheLevelTestOfTheWritingMoment) {
  CLogging logger;
  logger.SetLogFile(std::make_unique<RecordingLogFile>(record_), L"/logs/test.log");
  EXPECT_EQ(logger.GetLoggerState(), CLogging::kStateCollecting);
  logger.Write(50, L"debug early", false, L"", false, 0);
  logger.Write(200, L"warning early", false, L"", false, 0);
  EXPECT_TRUE(record_->openedPaths.empty()) << "no file is opened while collecting";
  // The logger queues "Logger started." by itself when it is created, so two writes make three
  // lines.
  EXPECT_EQ(logger.QueuedLineCount(), 3u);

  clock_->AdvanceMilliseconds(2000);
  // The debug line was queued while its level was allowed. Raising the level now must still keep
  // it out of the file, so the filter is applied again when the queue is written.
  logger.SetLogLevel(100);
  logger.SetLoggerState(CLogging::kStateWriting);
  EXPECT_TRUE(record_->Lines().empty()) << "the queue waits for the first written line";
  logger.Write(100, L"first", false, L"", false, 0);

  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Logger started.", L"warning early", L"first"}));
  const auto lines = record_->Lines();
  // Queued lines keep the time of their queuing, two seconds before the last.
  EXPECT_NE(lines[0].substr(0, 23), lines[2].substr(0, 23));
  // The first two lines were queued at the same clock time, so their time texts are equal, while
  // the line written after the advance differs.
  EXPECT_EQ(lines[0].substr(0, 23), lines[1].substr(0, 23));
  EXPECT_EQ(logger.QueuedLineCount(), 0u);
}

TEST_F(CLoggingTest, StateOffDropsLinesAndTheNextReopenDiscardsTheQueue) {
  CLogging logger;
  logger.SetLogFile(std::make_unique<RecordingLogFile>(record_), L"/logs/test.log");
  logger.Write(100, L"queued", false, L"", false, 0);
  logger.SetLoggerState(CLogging::kStateOff);
  // Switching off empties the queue, the start-up line included. That is why "kept" is alone in
  // the file later.
  EXPECT_EQ(logger.QueuedLineCount(), 0u);
  logger.Write(400, L"gone", false, L"", false, 0);
  logger.SetLoggerState(CLogging::kStateWriting);
  logger.Write(100, L"kept", false, L"", false, 0);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"kept"});
}

TEST_F(CLoggingTest, SuspendedLoggerQueuesWithTheFileClosedAndResumesWithTheQueue) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  logger->SetSuspended(true);
  EXPECT_FALSE(record_->open);
  logger->Write(100, L"while suspended 1", false, L"", false, 0);
  logger->Write(100, L"while suspended 2", false, L"", false, 0);
  EXPECT_TRUE(record_->Lines().empty());
  // Resuming opens the file and writes the queue at once, whereas the start-up queue waits for a
  // line or a flush.
  logger->SetSuspended(false);
  EXPECT_TRUE(record_->open);
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"while suspended 1", L"while suspended 2"}));

  // State 0 while suspended keeps the queue; the file stays closed.
  logger->SetSuspended(true);
  logger->Write(100, L"kept for later", false, L"", false, 0);
  logger->SetLoggerState(CLogging::kStateOff);
  EXPECT_EQ(logger->QueuedLineCount(), 1u);
}

TEST_F(CLoggingTest, FloodGuardThinsOutOnePlace) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  // The address of the key names the place, not its value; both are 0 but are counted apart.
  static const int keyA = 0;
  static const int keyB = 0;
  for (int i = 0; i < 10; ++i) {
    logger->LogRateLimited(100, &keyA, L"burst " + std::to_wstring(i));
    clock_->AdvanceMilliseconds(50);
  }
  logger->LogRateLimited(100, &keyB, L"other place");
  auto texts = Texts();
  // Of ten calls, numbers 0 to 4 are written as they are, 5 carries the notice and 6 to 9 are
  // dropped. With the line of the other key that makes seven.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[4], L"burst 4");
  EXPECT_EQ(texts[5], L"burst 5 -- next log entries will be omitted --");
  EXPECT_EQ(texts[6], L"other place");

  // Within 5 s of the last written line the place stays quiet.
  clock_->AdvanceMilliseconds(4000);
  logger->LogRateLimited(100, &keyA, L"still quiet");
  EXPECT_EQ(Texts().size(), 7u);

  clock_->AdvanceMilliseconds(7000);
  logger->LogRateLimited(100, &keyA, L"later");
  texts = Texts();
  ASSERT_EQ(texts.size(), 8u);
  // Five omitted lines: the four of the burst, 6 to 9, and "still quiet".
  EXPECT_EQ(texts[7], L"later -- 5 previous log entries omitted --");

  // The count starts again: the next burst gets its five lines and the notice.
  for (int i = 0; i < 6; ++i) logger->LogRateLimited(100, &keyA, L"again");
  texts = Texts();
  // "later" already counted as the first line of the new burst. Of the six calls four are written
  // plain, the fifth carries the notice and the sixth is dropped, so 8 lines become 13.
  ASSERT_EQ(texts.size(), 13u);
  EXPECT_EQ(texts[12], L"again -- next log entries will be omitted --");
}

TEST_F(CLoggingTest, FloodGuardCountsTheDroppedLinesOfABurst) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  static const int key = 0;
  // All calls fall on the same clock time: five plain lines, one with the notice, four dropped.
  // The line after the pause is the seventh and reports the four.
  for (int i = 0; i < 10; ++i) logger->LogRateLimited(100, &key, L"x");
  clock_->AdvanceMilliseconds(7000);
  logger->LogRateLimited(100, &key, L"x");
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[6], L"x -- 4 previous log entries omitted --");
}

TEST_F(CLoggingTest, FloodGuardWorksInTheFirstSecondsAfterBoot) {
  // One second after boot the uptime is itself shorter than the quiet time of 5 s. A place that
  // has never logged must not be mistaken for one that has just been silenced.
  clock_->SetBootTimeNanoseconds(1'000'000'000ULL);
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  static const int key = 0;
  for (int i = 0; i < 10; ++i) logger->LogRateLimited(100, &key, L"x");
  EXPECT_EQ(Texts().size(), 6u);
}

TEST_F(CLoggingTest, OpenFailureDropsLinesAndRetriesAfterFiveMinutes) {
  record_->failOpen = true;
  auto logger = MakeWritingLogger();
  EXPECT_TRUE(logger->HasOpenFailed());
  EXPECT_EQ(logger->QueuedLineCount(), 0u) << "the queue is discarded";
  logger->Write(400, L"dropped", false, L"", false, 0);
  // The dropped write made no attempt of its own; the one recorded path is from the change to the
  // writing state.
  EXPECT_EQ(record_->openedPaths.size(), 1u);

  record_->failOpen = false;
  // One millisecond short of the waiting time, so that this write and the next one mark its exact
  // end.
  clock_->AdvanceMilliseconds(299999);
  logger->Write(400, L"dropped too", false, L"", false, 0);
  EXPECT_EQ(record_->openedPaths.size(), 1u) << "no retry before 300000 ms";

  clock_->AdvanceMilliseconds(1);
  // Clears errno so that the level 400 line is not given an error code, which would break the
  // comparison of texts.
  errno = 0;
  logger->Write(400, L"back", false, L"", false, 0);
  EXPECT_EQ(record_->openedPaths.size(), 2u);
  EXPECT_FALSE(logger->HasOpenFailed());
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Couldn't access Log-File since startup", L"back"}));
}

TEST_F(CLoggingTest, FailedWriteReopensAndWritesTheLineOnce) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  record_->failWrites = 1;
  logger->Write(100, L"retried", false, L"", false, 0);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"retried"});
  // The first open was at set-up, the second came between the failed write and its repetition.
  EXPECT_EQ(record_->openedPaths.size(), 2u);

  // Two failures use up the write and its single repetition, so the line is lost rather than tried
  // for ever.
  record_->failWrites = 2;
  logger->Write(100, L"lost", false, L"", false, 0);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"retried"}) << "only one more attempt";
}

TEST_F(CLoggingTest, FileFullSignalOnlyPastTheMaximumAndOnlyWithASlot) {
  auto logger = MakeWritingLogger();
  record_->position = 5'000'000;
  logger->Write(100, L"no slot", false, L"", false, 0);  // nothing connected: nothing happens

  int raised = 0;
  logger->FileFullSignal().connect([&] { ++raised; });
  // A position equal to the maximum does not yet raise the signal; one byte more does.
  record_->position = 1048576;
  logger->Write(100, L"at the maximum", false, L"", false, 0);
  EXPECT_EQ(raised, 0);
  record_->position = 1048577;
  logger->Write(100, L"past it", false, L"", false, 0);
  EXPECT_EQ(raised, 1);
  record_->position = -1;
  logger->Write(100, L"unknown position", false, L"", false, 0);
  EXPECT_EQ(raised, 1);
}

TEST_F(CLoggingTest, MaxFileSizeIgnoresSmallAndEqualValues) {
  auto logger = MakeWritingLogger();
  const size_t opens = record_->openedPaths.size();
  logger->SetMaxFileSize(0);
  // Smaller values and the current one must change nothing, not even cause a new open. The count
  // of opens would give away a needless close and reopen.
  logger->SetMaxFileSize(1048575);
  logger->SetMaxFileSize(1048576);
  EXPECT_EQ(logger->GetMaxFileSize(), 1048576u);
  EXPECT_EQ(record_->openedPaths.size(), opens);
  logger->SetMaxFileSize(2 * 1048576);
  EXPECT_EQ(logger->GetMaxFileSize(), 2u * 1048576u);
  EXPECT_EQ(record_->openedPaths.size(), opens + 1);
}

TEST_F(CLoggingTest, RotationInsideAWriteReentersTheLoggerOnTheSameThread) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  // A rotation as the file-full slot runs it: suspend, write (queued), resume
  // (the queue is written into the new file), all inside the full write.
  bool rotating = false;
  logger->FileFullSignal().connect([&] {
    // The writes below run inside the signal of an outer write and could raise it again; the flag
    // stops the slot from starting a second rotation.
    if (rotating) return;
    rotating = true;
    // Stands for the fresh, empty file. With the old position the lines written during the
    // rotation would pass the limit as well.
    record_->position = 0;
    logger->SetSuspended(true);
    logger->Write(100, L"during rotation", false, L"", false, 0);
    logger->SetSuspended(false);
    logger->Write(100, L"banner", true, L"", false, 0);
    rotating = false;
  });
  record_->position = 2'000'000;
  logger->Write(100, L"fills the file", false, L"", false, 0);
  logger->Write(100, L"after", false, L"", false, 0);
  const auto lines = record_->Lines();
  // The order shows the nesting: the full line first, then the queued line written on resuming,
  // the raw banner, and last the line written after the outer call returned. A lock that its own
  // thread could not take again would hang before this point.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(L"fills the file"), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"during rotation"), std::wstring::npos);
  EXPECT_EQ(lines[2], L"banner\n");
  EXPECT_NE(lines[3].find(L"after"), std::wstring::npos);
}

TEST_F(CLoggingTest, ObserverSeesWrittenLinesOnly) {
  auto logger = MakeWritingLogger(200);
  std::vector<std::pair<int, std::wstring>> seen;
  logger->SetLineObserver([&](int level, const std::wstring& text) { seen.emplace_back(level, text); });
  logger->Write(100, L"filtered", false, L"", false, 0);
  logger->Write(300, L"written", false, L"", false, 0);
  logger->SetSuspended(true);
  logger->Write(300, L"queued", false, L"", false, 0);
  // The filtered line and the one still waiting in the queue are both absent: the observer is told
  // when a line is written, not when it is handed in.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::wstring>>{{300, L"written"}}));
}

TEST_F(CLoggingTest, LinesOfConcurrentThreadsStayWhole) {
  auto logger = MakeWritingLogger();
  record_->lines.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) logger->Write(100, L"thread " + std::to_wstring(t), false, L"", false, 0);
    });
  for (auto& thread : threads) thread.join();
  const auto lines = record_->Lines();
  // Four threads with 200 lines each. A newline at the end and nowhere else shows that no line was
  // mixed into another.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.back(), L'\n');
    ASSERT_EQ(line.find(L'\n'), line.size() - 1);
  }
}

}  // namespace

namespace {

TEST_F(CLoggingTest, LinesBelowTheLevelAreNotQueued) {
  // Collecting (before the settings arrive) and suspended (a rotation, or
  // "Logging_Is_Paused") alike: the queue holds only lines that may be written.
  for (const bool suspended : {false, true}) {
    record_ = std::make_shared<FileRecord>();
    std::unique_ptr<CLogging> logger = std::make_unique<CLogging>();
    if (suspended) {
      logger = MakeWritingLogger();
      logger->SetSuspended(true);
    }
    logger->SetLogLevel(200);
    // Taken as a starting value because the two cases differ: the collecting logger already holds
    // "Logger started.", the suspended one holds nothing.
    const size_t before = logger->QueuedLineCount();
    for (int i = 0; i < 1000; ++i) logger->Write(100, L"chatter", false, L"", false, 0);
    logger->Write(300, L"wanted", false, L"", false, 0);
    EXPECT_EQ(logger->QueuedLineCount(), before + 1) << "suspended " << suspended;
  }
}

TEST_F(CLoggingTest, QueueKeepsTheNewestLinesAndSaysHowManyGaveWay) {
  const size_t limit = CLogging::kMaxQueuedLines;
  for (const bool suspended : {false, true}) {
    record_ = std::make_shared<FileRecord>();
    std::unique_ptr<CLogging> logger;
    if (suspended) {
      logger = MakeWritingLogger();
      logger->SetSuspended(true);
    } else {
      logger = std::make_unique<CLogging>();  // holds "Logger started."
      logger->SetLogFile(std::make_unique<RecordingLogFile>(record_), L"/logs/test.log");
    }
    for (size_t i = 0; i < limit + 5; ++i) {
      logger->Write(100, L"line " + std::to_wstring(i), false, L"", false, 0);
      if (i == 4) clock_->AdvanceMilliseconds(1000);  // the lines that stay are a second younger
    }
    EXPECT_EQ(logger->QueuedLineCount(), limit);
    clock_->AdvanceMilliseconds(1000);
    if (suspended) {
      logger->SetSuspended(false);
    } else {
      logger->SetLoggerState(CLogging::kStateWriting);
      logger->FlushQueue();
    }
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), limit + 1) << "suspended " << suspended;
    // The limit is exceeded by five lines; the collecting logger loses its start-up line in
    // addition.
    const size_t dropped = suspended ? 5 : 6;
    EXPECT_EQ(texts[0], L"Log queue full: " + std::to_wstring(dropped) + L" earlier lines dropped");
    EXPECT_EQ(Split(record_->Lines()[0]).first, L"!  ");
    EXPECT_EQ(texts[1], L"line 5");
    EXPECT_EQ(texts.back(), L"line " + std::to_wstring(limit + 4));
    // The notice stands in the place of the lines it replaces, with their time.
    EXPECT_EQ(record_->Lines()[0].substr(0, 23), record_->Lines()[1].substr(0, 23));
    EXPECT_EQ(logger->QueuedLineCount(), 0u);
  }
}

TEST_F(CLoggingTest, QueueIsCappedInBytesToo) {
  CLogging logger;  // collecting
  logger.SetLogFile(std::make_unique<RecordingLogFile>(record_), L"/logs/test.log");
  // A quarter of the byte limit, counted in characters. The lines below stay 1000 characters under
  // it, which leaves room for what the queue counts besides the text, so four fit and a fifth does
  // not.
  const size_t quarter = CLogging::kMaxQueuedBytes / sizeof(wchar_t) / 4;
  // A line larger than the whole queue gives way alone.
  logger.Write(100, std::wstring(CLogging::kMaxQueuedBytes / sizeof(wchar_t) + 1, L'h'), false, L"", false, 0);
  // Only the start-up line remains: the oversized line is dropped without pushing out what was
  // there before it.
  EXPECT_EQ(logger.QueuedLineCount(), 1u);
  for (wchar_t c : {L'a', L'b', L'c', L'd', L'e'}) logger.Write(100, std::wstring(quarter - 1000, c), false, L"", false, 0);
  EXPECT_EQ(logger.QueuedLineCount(), 4u) << "the byte limit holds four of these";

  logger.SetLoggerState(CLogging::kStateWriting);
  logger.FlushQueue();
  const auto lines = record_->Lines();  // too long for a regular expression: the last letter tells them apart
  // The notice and the lines b to e. When e arrived, the start-up line and a had to go, which with
  // the oversized line makes three dropped.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Split(lines[0]).second, L"Log queue full: 3 earlier lines dropped")
      << "\"Logger started.\", the huge one and \"a\"";
  // The last character is the newline, so the letter that identifies the line is the one before
  // it.
  EXPECT_EQ(lines[1][lines[1].size() - 2], L'b');
  EXPECT_EQ(lines[4][lines[4].size() - 2], L'e');
}

TEST_F(CLoggingTest, TimeTextIsTheLongLocalTimeAcrossSecondsAndClockSteps) {
  auto logger = MakeWritingLogger();
  // A whole number of seconds, so the offsets below directly give the position within a second.
  const int64_t base = 1'700'000'000'000'000LL;
  // Microseconds after base: into a second, its last microsecond, the next
  // second, the same second again, a step back by a day, a step forward.
  const int64_t offsets[] = {123'456, 999'999, 1'000'000, 1'000'500, 1'999'000, -86'400'000'000LL + 42'000,
                             3'600'000'000LL + 7'000};
  for (const int64_t offset : offsets) {
    clock_->SetWallTimeMicroseconds(base + offset);
    record_->lines.clear();
    logger->Write(100, L"t", false, L"", false, 0);
    ASSERT_EQ(record_->Lines().size(), 1u);
    // The clock stands still between the write and this call, so both must format the same moment.
    // A time text kept from an earlier second would show up here, also after a step backwards.
    EXPECT_EQ(record_->Lines()[0].substr(0, 24), oxhelper::GetCurrentTimeString(false) + L" ") << offset;
  }
}

TEST_F(CLoggingTest, ProcessAndThreadIdsAreTheCallersAlsoAfterAFork) {
  auto logger = MakeWritingLogger();
  // (process id, thread id) of the last line.
  const auto ids = [this] {
    // Skips the 23 characters of time and the space after them; reading with >> passes over the
    // padding in front of both numbers.
    std::wistringstream fields(record_->Lines().back().substr(24));
    long long processId = 0;
    unsigned long long threadId = 0;
    fields >> processId >> threadId;
    return std::make_pair(processId, threadId);
  };
  // Logged before the thread and the child process below exist, so ids remembered from this call
  // would be wrong in both of them.
  logger->Write(100, L"main", false, L"", false, 0);
  const auto mainIds = ids();
  EXPECT_EQ(mainIds.first, ::getpid());
  // Joined before the ids are read, so the last recorded line is certainly the one from the other
  // thread.
  std::thread([&] { logger->Write(100, L"other", false, L"", false, 0); }).join();
  EXPECT_EQ(ids().first, mainIds.first);
  EXPECT_NE(ids().second, mainIds.second);

  // A child process logs with its own ids, though this thread asked before.
  EXPECT_EXIT(
      {
        logger->Write(100, L"child", false, L"", false, 0);
        const auto childIds = ids();
        std::_Exit(childIds.first == ::getpid() && childIds.second != mainIds.second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The fuzz targets' set-up switches the process-wide logger off for good:
// nothing is queued or written whatever the targets' code sets afterwards.
// Run in a child process, since it cannot be undone.
TEST(CLoggingQuietTest, QuietLoggingStopsAllQueuingAndWriting) {
  // The child works under a home folder of its own, prints what it saw to stderr and exits with 0
  // only if nothing was queued, written or created. It ends through _Exit, which runs no exit
  // handlers or static destructors that could log again.
  EXPECT_EXIT(
      {
        const std::filesystem::path home =
            std::filesystem::temp_directory_path() / ("ox-quiet-" + std::to_string(::getpid()));
        oxplatform::AppHome::SetRoot(home);
        CLogging& logger = CLogging::Instance();
        logger.SetLogLevel(0);
        oxfuzz::QuietLogging();
        int written = 0;
        oxhelper::SetLogLineObserver([&](int, const std::wstring&) { ++written; });
        bool queued = false;
        for (const bool suspended : {false, true}) {
          // Both states are tried because a line goes two ways: a suspended logger would queue it,
          // a running one would write it.
          logger.SetSuspended(suspended);
          // Level 400 passes the filter, so silence can only come from the logging having been
          // switched off.
          for (int i = 0; i < 100; ++i) oxhelper::LogText(L"quiet", 400);
          // Looked at in each round and remembered, since resuming could empty the queue before a
          // check at the end.
          queued = queued || logger.QueuedLineCount() != 0;
        }
        logger.SetSuspended(false);
        logger.SetLoggerState(CLogging::kStateWriting);  // as a settings change would
        oxhelper::LogText(L"quiet", 400);
        const bool fileMade = std::filesystem::exists(oxplatform::AppHome::Logs() / "Oxbrindle");
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::fprintf(stderr, "queued=%d written=%d file=%d\n", queued, written, fileMade);
        std::_Exit(!queued && written == 0 && !fileMade ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CLoggingTest, AfterExitBeganLinesAreDropped) {
  auto logger = MakeWritingLogger();
  logger->DropLinesFromNowOn();
  logger->Write(400, L"late", false, L"", false, 0);
  // Suspending would normally send the next line to the queue; after DropLinesFromNowOn the queue
  // must stay empty as well.
  logger->SetSuspended(true);
  logger->Write(400, L"late and queued?", false, L"", false, 0);
  EXPECT_TRUE(record_->Lines().empty());
  EXPECT_EQ(logger->QueuedLineCount(), 0u);
}

}  // namespace

}  // namespace oxtest::c_logging_test

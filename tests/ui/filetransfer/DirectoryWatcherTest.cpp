/*
 * Runs a folder watcher against a real folder and checks when it calls its delegate. The fixture
 * fills the folder first and starts the watch afterwards, so the starting entries cause no call.
 * Each test then changes the folder with ordinary file system calls and runs the main queue,
 * because the delegate is told only while that queue runs. Call counts taken before and after a
 * change show whether it was reported, and a poll of the watcher's descriptor shows whether the
 * kernel has queued anything at all.
 */
#include "ui/filetransfer/DirectoryWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/AppHome.h"
#include "platform/MainQueue.h"
#include "ui/filetransfer/FTLocalFilesLoader.h"

namespace oxtest::directory_watcher_test {

namespace {

using oxgui::DirectoryWatcher;
using oxgui::FTURL;
namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(30);

// Counts the calls and reads the folder again on each, as the list does.
class Delegate : public oxgui::DirectoryWatcherDelegate {
 public:
  explicit Delegate(fs::path folder) : folder_(std::move(folder)) {}
  void directoryDidChange(DirectoryWatcher& watcher) override {
    ++calls;
    last = &watcher;
    // Reading the folder inside the call means the list shows the folder as it was when the
    // delegate was told, which the size and count checks below depend on.
    loader.loadFileListFromPath(FTURL::localURLWithPath(folder_.string()));
  }
  fs::path folder_;
  std::size_t calls = 0;
  DirectoryWatcher* last = nullptr;
  // Starts on a folder other than the watched one, so the watched entries a test finds here come
  // from a reload in directoryDidChange.
  oxgui::FTLocalFilesLoader loader{FTURL::localURLWithPath("/nonexistent-folder")};
};

// The iteration holds a descriptor of its own on /proc/self/fd and counts it too. That adds the
// same amount to each result, so compare two results and do not rely on a single one.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Events are queued by the system call that causes them: none pending right
// after it means none came.
bool EventPending(const DirectoryWatcher& watcher) {
  // The zero timeout makes this a check and not a wait. A watcher without a descriptor gives -1,
  // which poll skips, so the answer is then false.
  pollfd descriptor{watcher.kq(), POLLIN, 0};
  return ::poll(&descriptor, 1, 0) == 1;
}

class DirectoryWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oxplatform::AppHome::Documents() / "Watched";
    fs::create_directories(folder_ / "sub");
    std::ofstream(folder_ / "old.txt") << "old";
    delegate_ = std::make_shared<Delegate>(folder_);
    // Starts the watch only after "sub" and "old.txt" exist; otherwise their creation would be
    // reported and the tests that expect zero calls so far would fail.
    watcher_ = DirectoryWatcher::watchFolderWithPath(folder_.string(), delegate_);
    ASSERT_TRUE(watcher_);
  }
  void TearDown() override {
    // The watcher goes first and the queue is drained after it, while the delegate member is still
    // alive for whatever was already queued.
    watcher_.reset();
    oxplatform::RunMainQueueUntilIdle();
  }

  // Waits for a call after `before` calls; then nothing is left pending.
  void ExpectCallAfter(std::size_t before) {
    // Asks for more calls than before and not for exactly one more, since one statement can cause
    // several events: writing a new file through a stream both creates it and closes it after
    // writing.
    EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return delegate_->calls > before; }, kPatience));
    oxplatform::RunMainQueueUntilIdle();
    EXPECT_FALSE(EventPending(*watcher_));
  }
  void ExpectNoCall() {
    const std::size_t before = delegate_->calls;
    // The descriptor has to be checked before the queue runs. Afterwards the watcher may have read
    // the event, and a quiet descriptor would prove nothing.
    EXPECT_FALSE(EventPending(*watcher_));
    oxplatform::RunMainQueueUntilIdle();
    EXPECT_EQ(delegate_->calls, before);
  }

  fs::path folder_;
  std::shared_ptr<Delegate> delegate_;
  std::unique_ptr<DirectoryWatcher> watcher_;
};

TEST_F(DirectoryWatcherTest, EntriesMadeRemovedOrRenamedCallTheDelegate) {
  EXPECT_TRUE(watcher_->isActive());
  EXPECT_GE(watcher_->kq(), 0);
  EXPECT_GE(watcher_->dirFD(), 0);
  // The temporary stream is destroyed at the end of the statement, so the file is created, written
  // and closed before the next line runs.
  std::ofstream(folder_ / "new.txt") << "n";
  ExpectCallAfter(0);
  EXPECT_EQ(delegate_->last, watcher_.get());
  std::size_t calls = delegate_->calls;
  fs::rename(folder_ / "new.txt", folder_ / "renamed.txt");
  ExpectCallAfter(calls);
  calls = delegate_->calls;
  fs::remove(folder_ / "renamed.txt");
  ExpectCallAfter(calls);
  calls = delegate_->calls;
  fs::create_directory(folder_ / "made");
  ExpectCallAfter(calls);
  // Moved out of the folder counts as a removal.
  calls = delegate_->calls;
  fs::rename(folder_ / "old.txt", folder_ / "sub" / "old.txt");
  ExpectCallAfter(calls);
}

TEST_F(DirectoryWatcherTest, AttributesWritesWithoutCloseAndSubFoldersDoNotCount) {
  // Truncating by path changes the content without a writing descriptor being closed, so it raises
  // none of the events the watcher listens for.
  ASSERT_EQ(::truncate((folder_ / "old.txt").c_str(), 1), 0);
  ExpectNoCall();
  ASSERT_EQ(::chmod((folder_ / "old.txt").c_str(), 0600), 0);
  ExpectNoCall();
  std::ofstream(folder_ / "sub" / "inner.txt") << "x";
  fs::create_directory(folder_ / "sub" / "deeper");
  ExpectNoCall();
  // Keeps the file open across the check, which separates the write itself from the close that
  // follows it.
  const int fd = ::open((folder_ / "old.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "more", 4), 4);
  ExpectNoCall();
  ::close(fd);
  // The close after writing counts.
  ExpectCallAfter(0);
}

// The file is listed twice: first while it is still empty, then after 5000 bytes were written and
// the descriptor closed. Without a call for that close, the list would keep the size 0 from the
// first reading.
TEST_F(DirectoryWatcherTest, AFileFilledAfterItAppearedIsReadAgainAtItsFinalSize) {
  const fs::path path = folder_ / "upload.bin";
  const int made = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(made, 0);
  ::close(made);
  ExpectCallAfter(0);
  const std::size_t calls = delegate_->calls;
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string bytes(5000, 'u');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ExpectCallAfter(calls);
  // The flag catches a file missing from the list, in which case the size check in the loop would
  // not run at all.
  bool found = false;
  for (const auto& element : delegate_->loader.fileList()) {
    if (element->fileName() == "upload.bin") {
      found = true;
      EXPECT_EQ(element->size(), 5000u);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(DirectoryWatcherTest, AThousandFilesMadeWhileTheQueueWaitsGiveOneCall) {
  // The main queue does not run during the loop, so all the events pile up and are handled
  // together in one call.
  for (int i = 0; i < 1000; ++i) std::ofstream(folder_ / ("f" + std::to_string(i))) << i;
  ExpectCallAfter(0);
  EXPECT_EQ(delegate_->calls, 1u);
  // The 1000 new files plus "old.txt" and "sub" make 1002, so the single call came after the last
  // file was there.
  EXPECT_EQ(delegate_->loader.fileList().size(), 1002u);
}

TEST_F(DirectoryWatcherTest, ASecondStartIsRefusedAndInvalidateIsSafeTwice) {
  const int kq = watcher_->kq();
  const int dirFD = watcher_->dirFD();
  // The refused start must leave the running watch as it was, so both numbers are compared with
  // those saved above and a change in "sub" must stay unreported.
  EXPECT_FALSE(watcher_->startMonitoringDirectory((folder_ / "sub").string()));
  EXPECT_EQ(watcher_->kq(), kq);
  EXPECT_EQ(watcher_->dirFD(), dirFD);
  // Still watching the first folder only.
  std::ofstream(folder_ / "sub" / "x") << "x";
  ExpectNoCall();

  const std::size_t open = OpenDescriptors();
  watcher_->invalidate();
  EXPECT_FALSE(watcher_->isActive());
  EXPECT_EQ(watcher_->kq(), -1);
  EXPECT_EQ(watcher_->dirFD(), -1);
  // Both numbers become -1, yet the process has just one descriptor fewer: together they stand for
  // a single open descriptor. The second invalidate must not close another, as that number could
  // by then belong to something else.
  EXPECT_EQ(OpenDescriptors(), open - 1);
  watcher_->invalidate();
  EXPECT_EQ(OpenDescriptors(), open - 1);
  std::ofstream(folder_ / "after.txt") << "x";
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(delegate_->calls, 0u);
  // Started again after the end.
  EXPECT_TRUE(watcher_->startMonitoringDirectory(folder_.string()));
  // The count has stayed at 0 until here, so any call now comes from the restarted watch.
  fs::remove(folder_ / "after.txt");
  ExpectCallAfter(0);
}

TEST_F(DirectoryWatcherTest, WhatCannotBeWatchedGivesNoWatcherAndLeavesNothingOpen) {
  // Taken while the fixture's own watcher is open, so an equal count at the end means that the
  // refused attempts kept no descriptor.
  const std::size_t open = OpenDescriptors();
  EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath((folder_ / "missing").string(), delegate_));
  EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath((folder_ / "old.txt").string(), delegate_));
  EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath("", delegate_));
  // The folder is a good one here; the watcher is refused because there is no delegate behind the
  // weak pointer.
  EXPECT_FALSE(DirectoryWatcher::watchFolderWithPath(folder_.string(), std::weak_ptr<Delegate>()));
  EXPECT_EQ(OpenDescriptors(), open);
}

TEST_F(DirectoryWatcherTest, ADelegateThatEndsTheWatcherInItsCallAndAGoneDelegate) {
  // A delegate that drops the watcher while being told.
  struct Dropping : oxgui::DirectoryWatcherDelegate {
    void directoryDidChange(DirectoryWatcher&) override {
      ++calls;
      // Destroys the watcher while it is still inside its own call to this delegate, so the
      // watcher must not touch its members once that call returns.
      owned.reset();
    }
    std::unique_ptr<DirectoryWatcher> owned;
    int calls = 0;
  };
  auto dropping = std::make_shared<Dropping>();
  // From here two watchers look at the same folder, this one and the fixture's. The fixture's one
  // later proves that "b" was reported while the dropped watcher stayed silent.
  dropping->owned = DirectoryWatcher::watchFolderWithPath(folder_.string(), dropping);
  ASSERT_TRUE(dropping->owned);
  std::ofstream(folder_ / "a") << "a";
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return dropping->calls == 1; }, kPatience));
  EXPECT_FALSE(dropping->owned);
  std::ofstream(folder_ / "b") << "b";
  ExpectCallAfter(delegate_->calls);
  EXPECT_EQ(dropping->calls, 1);

  // The delegate gone: the events are read, nobody is told, the watch goes on.
  delegate_.reset();
  std::ofstream(folder_ / "c") << "c";
  // With no delegate there is no call to wait for, so the test waits for the descriptor to become
  // quiet, which shows that the events were still read.
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return !EventPending(*watcher_); }, kPatience));
  EXPECT_TRUE(watcher_->isActive());
}

}  // namespace
}  // namespace oxtest::directory_watcher_test

/*
 * Follows a source that owns a file descriptor and calls back on the main queue once it is
 * readable. Each arming gives at most one callback, so the owner arms again after it. Both
 * invalidate and the destructor close the descriptor and drop an arming still pending. Callbacks
 * come while the test runs the queue.
 */
#include "platform/FileDescriptorSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/MainQueue.h"

namespace oxtest::file_descriptor_source_test {

namespace {

using oxplatform::FileDescriptorSource;

// F_GETFD fails on a closed number and reads nothing from an open one.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorSourceTest, OneCallbackPerArmingAndTheDescriptorClosedOnce) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  int calls = 0;
  auto source = FileDescriptorSource::Create(pipe[0], [&] { ++calls; });
  ASSERT_TRUE(source);
  EXPECT_EQ(source->fileDescriptor(), pipe[0]);
  source->enableCallBacks();
  source->enableCallBacks();  // armed already: still one callback
  ASSERT_EQ(::write(pipe[1], "x", 1), 1);
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return calls == 1; }, std::chrono::seconds(30)));
  // Still readable, but not armed: no second call until armed again.
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(calls, 1);
  source->enableCallBacks();
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return calls == 2; }, std::chrono::seconds(30)));

  // The byte was never read, so the source is armed and ready when invalidate comes; calls must
  // still stay at 2.
  source->enableCallBacks();
  source->invalidate();
  EXPECT_FALSE(source->isValid());
  EXPECT_EQ(source->fileDescriptor(), -1);
  EXPECT_FALSE(IsOpen(pipe[0]));
  // A descriptor opened since may take the number: a second invalidate and
  // the destructor leave it alone.
  const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // open takes the lowest free number, so reused most likely equals pipe[0], and a second close
  // would hit it.
  source->invalidate();
  source.reset();
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);
  ::close(pipe[1]);
}

TEST(FileDescriptorSourceTest, TheDestructorClosesAndAnArmedSourceGoneCallsNothing) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  int calls = 0;
  auto source = FileDescriptorSource::Create(pipe[0], [&] { ++calls; });
  source->enableCallBacks();
  source.reset();
  EXPECT_FALSE(IsOpen(pipe[0]));
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(calls, 0);
  ::close(pipe[1]);
  EXPECT_FALSE(FileDescriptorSource::Create(-1, [] {}));
}

}  // namespace
}  // namespace oxtest::file_descriptor_source_test

/*
 * Checks the life of a CThread: the body waits for Start, runs once, can poll for a stop request,
 * and is joined by the destructor unless that runs on the wrapped thread itself. Results cross
 * threads through promises, an atomic or captured log lines.
 */
#include "core/runtime/CThread.h"

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace oxtest::c_thread_test {

namespace {

using oxhelper::CThread;

TEST(CThread, RunsTheBodyAfterStartWithItsThreadId) {
  std::promise<uint64_t> ran;
  CThread thread([&] { ran.set_value(oxhelper::GetThreadId()); });
  EXPECT_EQ(thread.GetState()->GetThreadId(), 0u);
  thread.Start();
  thread.Start();  // a second start does nothing
  const uint64_t id = ran.get_future().get();
  EXPECT_NE(id, oxhelper::GetThreadId());
  EXPECT_EQ(thread.GetState()->GetThreadId(), id);
}

TEST(CThread, StopRequestEndsAPollingBodyAndTheDestructorJoins) {
  std::atomic<bool> returned{false};
  {
    CThread thread([&](const CThread::ThreadState& state) {
      while (!state.IsStopRequested()) std::this_thread::yield();
      returned = true;
    });
    thread.Start();
    thread.RequestStop();
  }
  EXPECT_TRUE(returned.load()) << "the destructor waited for the body";
}

TEST(CThread, ReleasedOnItsOwnThreadItDetaches) {
  std::promise<void> done;
  auto holder = std::make_shared<std::shared_ptr<CThread>>();
  std::promise<void> started;
  *holder = std::make_shared<CThread>([holder, &done, &started] {
    // Start must have returned before the last reference goes, or the object could be destroyed
    // while the test thread is still inside it.
    started.get_future().wait();
    holder->reset();  // the last reference goes on the wrapped thread
    done.set_value();
  });
  auto* raw = holder->get();
  raw->Start();
  started.set_value();
  done.get_future().get();
}

TEST(CThread, BodyExceptionIsLogged) {
  oxtest::LogCapture capture;
  {
    // Leaving the scope joins the thread, so the log line has been written before the check.
    CThread thread([] { throw std::runtime_error("boom"); });
    thread.Start();
  }
  EXPECT_TRUE(capture.Contains(L"exception: boom", 300));
}

TEST(CThread, LogThreadNameAtVerboseLevel) {
  oxtest::LogCapture capture;
  oxhelper::LogThreadName(L"Worker_1");
  // At level 71 a line of level 70 is dropped, which is why only Worker_1 is expected in the
  // capture.
  oxhelper::SetLogLevel(71);
  oxhelper::LogThreadName(L"Worker_2");
  oxhelper::SetLogLevel(0);
  const std::vector<std::pair<int, std::wstring>> expected = {{70, L"Thread: Worker_1"}};
  EXPECT_EQ(capture.Lines(), expected);
}

}  // namespace

}  // namespace oxtest::c_thread_test

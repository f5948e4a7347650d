/*
 * Runs an object's main on a detached thread with its own run loop, and reports exceptions that
 * escape such work. start launches the thread, whose last steps close the run loop, set the
 * finished flag and wake waitUntilFinished. The process-wide reporter sits behind a mutex, while
 * the thread name is kept per thread.
 */
#include "platform/PlatformThread.h"

#include <pthread.h>

#include <cstdio>
#include <thread>

namespace oxplatform {
namespace {
thread_local std::string t_name;

std::mutex g_reporterMutex;
EscapedExceptionReporter g_reporter;

void ReportToStandardError(const std::string& where, std::exception_ptr error) {
  std::string what = "an unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = std::string("exception: ") + e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s threw %s\n", where.c_str(), what.c_str());
}

}  // namespace

void SetEscapedExceptionReporter(EscapedExceptionReporter reporter) {
  std::lock_guard lock(g_reporterMutex);
  g_reporter = std::move(reporter);
}

void ReportEscapedException(const std::string& where) noexcept {
  const std::exception_ptr error = std::current_exception();
  if (!error) return;
  EscapedExceptionReporter reporter;
  {
    // Copy the reporter and release the lock before calling it: the mutex is not recursive, so a
    // reporter that itself sets a new reporter would otherwise deadlock.
    std::lock_guard lock(g_reporterMutex);
    reporter = g_reporter;
  }
  try {
    if (reporter)
      reporter(where, error);
    else
      ReportToStandardError(where, error);
  } catch (...) {
    // A reporter that fails has nowhere left to report to.
  }
}

PlatformThread::PlatformThread() : runLoop_(std::make_shared<RunLoop>()) {}

PlatformThread::~PlatformThread() = default;

void PlatformThread::start() {
  // The exchange lets just one caller through, even when several call at once.
  if (started_.exchange(true)) return;
  std::shared_ptr<PlatformThread> self = shared_from_this();
  executing_ = true;
  std::thread([self] {
    RunLoop::SetCurrent(self->runLoop_);
    try {
      self->main();
    } catch (...) {
      ReportEscapedException("PlatformThread::main()");
    }
    RunLoop::SetCurrent(nullptr);
    self->runLoop_->Close();
    {
      // Set the flags under the mutex; otherwise a waiter that has just tested finished_ but is
      // not yet asleep could miss the notification and sit out its whole timeout.
      std::lock_guard lock(self->mutex_);
      self->executing_ = false;
      self->finished_ = true;
    }
    self->finishedCondition_.notify_all();
  }).detach();
}

void PlatformThread::cancel() { cancelled_ = true; }

void PlatformThread::performOnThread(std::function<void()> block) { runLoop_->Perform(std::move(block)); }

bool PlatformThread::waitUntilFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return finishedCondition_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

void PlatformThread::setCurrentThreadName(const std::string& name) {
  t_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string PlatformThread::currentThreadName() { return t_name; }

}  // namespace oxplatform

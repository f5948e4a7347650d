#pragma once
// The platform's thread object: a detached thread that runs the object's main
// with its own run loop; the object lives at least as long as its thread runs.

#include "platform/RunLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace oxplatform {

// An exception that escapes a block or a timer of a run loop, a block of the
// main queue, or a platform thread's body is reported here and the thread goes
// on (a body that threw has ended, as if it had returned). The runtime
// registers its logger; until then, and with an empty reporter, one line goes
// to standard error.
using EscapedExceptionReporter = std::function<void(const std::string& where, std::exception_ptr error)>;
void SetEscapedExceptionReporter(EscapedExceptionReporter reporter);
// Reports the exception being handled; call it from a catch block.
void ReportEscapedException(const std::string& where) noexcept;

class PlatformThread : public std::enable_shared_from_this<PlatformThread> {
 public:
  PlatformThread();
  virtual ~PlatformThread();
  PlatformThread(const PlatformThread&) = delete;
  PlatformThread& operator=(const PlatformThread&) = delete;

  // Starts the thread, which runs main(); later calls do nothing. The object
  // must be owned by a shared pointer.
  void start();
  // The thread's body; the base does nothing.
  virtual void main() {}
  // Marks the thread cancelled; its body decides what that means.
  virtual void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

  // The thread's own run loop (reachable from other threads).
  const std::shared_ptr<RunLoop>& runLoop() const { return runLoop_; }
  // Queues the block into the thread's run loop without waiting for it.
  void performOnThread(std::function<void()> block);
  // Waits until main() has returned; false when the time passed first.
  bool waitUntilFinished(std::chrono::milliseconds timeout) const;

  // Names the calling thread (the system keeps the first 15 bytes).
  static void setCurrentThreadName(const std::string& name);
  // The name given to the calling thread, empty when none.
  static std::string currentThreadName();

 private:
  std::shared_ptr<RunLoop> runLoop_;
  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable finishedCondition_;
};

}  // namespace oxplatform

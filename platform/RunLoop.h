#pragma once
// A thread's run loop: runs queued blocks and repeating timers on its thread
// until it is stopped, times out or has no sources left.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxplatform {

class RunLoopTimer;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3 };

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The calling thread's run loop, made on first use.
  static std::shared_ptr<RunLoop> Current();
  // Makes the loop the calling thread's own (a thread that was handed a loop
  // before it started, so that others could queue work into it).
  static void SetCurrent(std::shared_ptr<RunLoop> loop);

  // Runs for at most `seconds`: Finished when no sources (valid timers or
  // queued blocks) are left, Stopped after Stop, TimedOut otherwise.
  RunResult RunInDefaultMode(double seconds);
  // Makes the running (or the next) run return Stopped. Any thread.
  void Stop();
  // Queues a block to run on the loop's thread. Any thread. Once the loop is
  // closed the block is dropped at once.
  void Perform(std::function<void()> block);
  // The loop's thread has ended: queued blocks and timers are dropped (they
  // may hold the thread's own object, which would then never be freed), and
  // so is every block queued later.
  void Close();
  void AddTimer(const std::shared_ptr<RunLoopTimer>& timer);
  // True when a valid timer or a queued block is left.
  bool HasSources() const;

 private:
  friend class RunLoopTimer;
  void Wake();

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> blocks_;
  std::vector<std::shared_ptr<RunLoopTimer>> timers_;
  bool stopRequested_ = false;
  bool closed_ = false;
};

// A repeating timer of a run loop.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
 public:
  // A repeating timer scheduled on the calling thread's run loop.
  static std::shared_ptr<RunLoopTimer> ScheduledRepeating(double intervalSeconds, std::function<void()> fire);

  RunLoopTimer(double intervalSeconds, std::function<void()> fire);
  // Removes it from its run loop; it never fires again. Any thread.
  void Invalidate();
  bool IsValid() const;

 private:
  friend class RunLoop;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point nextFire_;
  std::function<void()> fire_;
  bool valid_ = true;
  std::weak_ptr<RunLoop> loop_;
};

}  // namespace oxplatform

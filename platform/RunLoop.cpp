/*
 * Runs queued blocks and repeating timers on the thread that calls RunInDefaultMode, while other
 * threads may queue, wake, stop or invalidate. The loop's mutex guards its queue, timer list and
 * flags, and each timer's own mutex guards its state. Where both are held, the loop's is taken
 * first. Callbacks run with neither held, so they can call back into the loop or invalidate
 * timers.
 */
#include "platform/RunLoop.h"

#include "platform/PlatformThread.h"

#include <algorithm>

namespace oxplatform {
namespace {
thread_local std::shared_ptr<RunLoop> t_current;
}

std::shared_ptr<RunLoop> RunLoop::Current() {
  if (!t_current) t_current = std::make_shared<RunLoop>();
  return t_current;
}

void RunLoop::SetCurrent(std::shared_ptr<RunLoop> loop) { t_current = std::move(loop); }

bool RunLoop::HasSources() const {
  std::lock_guard lock(mutex_);
  if (!blocks_.empty()) return true;
  return std::any_of(timers_.begin(), timers_.end(), [](const auto& t) { return t->IsValid(); });
}

void RunLoop::Wake() {
  std::lock_guard lock(mutex_);
  condition_.notify_all();
}

void RunLoop::Stop() {
  std::lock_guard lock(mutex_);
  // The flag stays set until a run consumes it, so a Stop made before a run ends that next run at
  // once.
  stopRequested_ = true;
  condition_.notify_all();
}

void RunLoop::Perform(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      blocks_.push_back(std::move(block));
      condition_.notify_all();
      return;
    }
  }
  block = nullptr;  // what it holds is let go outside the lock
}

void RunLoop::Close() {
  std::deque<std::function<void()>> blocks;
  std::vector<std::shared_ptr<RunLoopTimer>> timers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    blocks.swap(blocks_);
    timers.swap(timers_);
  }
  // Destroyed here, outside the lock: a block's captures may end objects
  // whose destructors queue work again.
}

void RunLoop::AddTimer(const std::shared_ptr<RunLoopTimer>& timer) {
  {
    // Released before the loop's mutex is taken: holding both in this order could deadlock with a
    // running loop, which locks them the other way round.
    std::lock_guard timerLock(timer->mutex_);
    timer->loop_ = weak_from_this();
    timer->nextFire_ = std::chrono::steady_clock::now() + timer->interval_;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return;  // a closed loop never fires it
  timers_.push_back(timer);
  condition_.notify_all();
}

// Each pass looks for a stop request, then one block, then due timers, and only then at the
// deadline. With 0 seconds, queued blocks and due timers therefore still run before TimedOut,
// unless a stop comes first.
RunLoop::RunResult RunLoop::RunInDefaultMode(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopRequested_) {
      stopRequested_ = false;
      return RunResult::Stopped;
    }
    if (!blocks_.empty()) {
      std::function<void()> block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      try {
        if (block) block();
      } catch (...) {
        ReportEscapedException("RunLoop: block");
      }
      block = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->IsValid(); }),
                  timers_.end());
    if (timers_.empty()) return RunResult::Finished;

    const auto now = Clock::now();
    auto nextFire = deadline;
    std::vector<std::shared_ptr<RunLoopTimer>> due;
    for (const auto& timer : timers_) {
      std::lock_guard timerLock(timer->mutex_);
      if (timer->nextFire_ <= now) {
        due.push_back(timer);
        // Counted from now, not from the missed time: a 1 s timer that is 3.5 s late fires once,
        // then again a second later.
        timer->nextFire_ = now + timer->interval_;
      }
      nextFire = std::min(nextFire, timer->nextFire_);
    }
    if (!due.empty()) {
      lock.unlock();
      for (const auto& timer : due) {
        std::function<void()> fire;
        {
          std::lock_guard timerLock(timer->mutex_);
          // An earlier callback of this pass may have invalidated the timer. The copy keeps the
          // function alive if Invalidate clears it during the call.
          if (timer->valid_) fire = timer->fire_;
        }
        try {
          if (fire) fire();
        } catch (...) {
          ReportEscapedException("RunLoop: timer");
        }
      }
      lock.lock();
      continue;
    }
    if (now >= deadline) return RunResult::TimedOut;
    condition_.wait_until(lock, nextFire);
  }
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::ScheduledRepeating(double intervalSeconds, std::function<void()> fire) {
  auto timer = std::make_shared<RunLoopTimer>(intervalSeconds, std::move(fire));
  RunLoop::Current()->AddTimer(timer);
  return timer;
}

// An interval of zero or less becomes 0.1 ms, so that a timer is not due again immediately.
RunLoopTimer::RunLoopTimer(double intervalSeconds, std::function<void()> fire)
    : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::max(intervalSeconds, 0.0001)))),
      fire_(std::move(fire)) {}

void RunLoopTimer::Invalidate() {
  std::shared_ptr<RunLoop> loop;
  {
    std::lock_guard lock(mutex_);
    valid_ = false;
    fire_ = nullptr;
    loop = loop_.lock();
  }
  // Wakes a waiting run so that it drops the timer and can return Finished when none is left.
  if (loop) loop->Wake();
}

bool RunLoopTimer::IsValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

}  // namespace oxplatform

/*
 * Implements an event that threads wait on, with or without a time limit, and the clocks that
 * measure the limit. Wait turns a duration into a deadline on the clock's steady time, and
 * WaitUntil loops until the state is non-zero or the deadline has passed. Both clock classes
 * convert platform times to Boost types and leave the blocking to WaitOn. The event's mutex guards
 * the state and is released while a thread sleeps on the condition.
 */
#include "core/runtime/CEvent.h"

#include "platform/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>

namespace oxhelper {
namespace {

boost::posix_time::ptime FromWallMicroseconds(int64_t us) {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return epoch + boost::posix_time::microseconds(us);
}

// Drops the part below a microsecond: 1999 ns becomes 1 us.
boost::posix_time::time_duration FromBootNanoseconds(uint64_t ns) {
  return boost::posix_time::microseconds(static_cast<int64_t>(ns / 1000));
}

// Sleeps for one slice at most and does not tell why it woke, so the caller must test its state
// and the clock again. The lock must be held on entry and is held again on return.
void WaitOn(const oxplatform::IClock& clock, std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
            const boost::posix_time::time_duration& remaining) {
  if (remaining.is_special() || remaining.is_negative()) return;
  if (dynamic_cast<const oxplatform::SystemClock*>(&clock) == nullptr) {
    // A clock that moves only when told to: look again shortly.
    condition.wait_for(lock, std::chrono::milliseconds(2));
    return;
  }
  // Long waits are cut into slices of a day; the caller loops and re-reads the clock.
  const int64_t us = std::min<int64_t>(remaining.total_microseconds(), int64_t{86400} * 1000000);
  // With three days remaining this sleeps for one day at most, and the caller comes back with
  // about two left.
  condition.wait_for(lock, std::chrono::microseconds(us));
}

// Keeps no clock of its own: each call asks GetClock again, so a wait in progress follows whatever
// clock that returns at its next slice.
class ProcessUtcClock final : public IUtcClock {
 public:
  boost::posix_time::ptime Now() const override {
    return FromWallMicroseconds(oxplatform::GetClock()->WallTimeMicroseconds());
  }
  boost::posix_time::time_duration SteadyNow() const override {
    return FromBootNanoseconds(oxplatform::GetClock()->BootTimeNanoseconds());
  }
  void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               const boost::posix_time::time_duration& remaining) const override {
    const auto clock = oxplatform::GetClock();
    WaitOn(*clock, condition, lock, remaining);
  }
};

class FixedUtcClock final : public IUtcClock {
 public:
  // The clock must not be null, as the methods use it unchecked; MakeUtcClock turns null into the
  // system clock beforehand.
  explicit FixedUtcClock(std::shared_ptr<const oxplatform::IClock> clock) : clock_(std::move(clock)) {}
  boost::posix_time::ptime Now() const override { return FromWallMicroseconds(clock_->WallTimeMicroseconds()); }
  boost::posix_time::time_duration SteadyNow() const override {
    return FromBootNanoseconds(clock_->BootTimeNanoseconds());
  }
  void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               const boost::posix_time::time_duration& remaining) const override {
    WaitOn(*clock_, condition, lock, remaining);
  }

 private:
  std::shared_ptr<const oxplatform::IClock> clock_;
};

}  // namespace

std::shared_ptr<IUtcClock> GetSystemUtcClock() {
  static const std::shared_ptr<IUtcClock> clock = std::make_shared<ProcessUtcClock>();
  return clock;
}

std::shared_ptr<IUtcClock> MakeUtcClock(std::shared_ptr<const oxplatform::IClock> clock) {
  if (!clock) return GetSystemUtcClock();
  return std::make_shared<FixedUtcClock>(std::move(clock));
}

CEvent::CEvent(bool autoReset, std::shared_ptr<IUtcClock> clock)
    : clock_(clock ? std::move(clock) : GetSystemUtcClock()), autoReset_(autoReset) {}

// The value stays until a reset, so a Set before the wait is not lost. A value of 0 releases
// nobody, since woken threads see 0 and wait on. Even with broadcast 1, an auto-reset event lets
// one waiter through: the first to get the lock clears the state.
void CEvent::Set(int32_t value, int32_t broadcast) {
  std::lock_guard lock(mutex_);
  state_ = value;
  if (broadcast == 1)
    condition_.notify_all();
  else
    condition_.notify_one();
}

void CEvent::Reset() {
  std::lock_guard lock(mutex_);
  state_ = 0;
}

int32_t CEvent::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int32_t CEvent::Wait(const boost::posix_time::time_duration& duration) {
  // Not-a-date-time (and +infinity) wait without a limit; -infinity times out at once.
  if (duration.is_not_a_date_time() || duration.is_pos_infinity()) return WaitUntil(duration);
  // The deadline on the monotonic time, which a step of the wall clock does not move.
  const boost::posix_time::time_duration now = clock_->SteadyNow();
  // For -infinity the deadline is the present moment, so WaitUntil times out on its first look at
  // the clock unless the event is already set.
  return WaitUntil(duration.is_neg_infinity() ? now : now + duration);
}

int32_t CEvent::WaitUntil(const boost::posix_time::time_duration& deadline) {
  const bool unlimited = deadline.is_not_a_date_time() || deadline.is_pos_infinity();
  std::unique_lock lock(mutex_);
  // The state is tested before the clock, so an event already set returns its value even after the
  // deadline. The loop also absorbs spurious wake-ups and the short slices of WaitOn.
  while (state_ == 0) {
    if (unlimited) {
      condition_.wait(lock);
      continue;
    }
    const boost::posix_time::time_duration now = clock_->SteadyNow();
    if (now >= deadline) {
      // The time-out is stored like a set value: auto-reset clears it below, otherwise GetState
      // reports it until the next Set or Reset.
      state_ = kTimedOut;
      break;
    }
    clock_->WaitFor(condition_, lock, deadline - now);
  }
  // Read before the reset and under the same lock, so two waiters cannot both take one value from
  // an auto-reset event.
  const int32_t value = state_;
  if (autoReset_) state_ = 0;
  return value;
}

}  // namespace oxhelper

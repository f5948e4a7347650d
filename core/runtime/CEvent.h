#pragma once
// A waitable event with an integer state, and the clock that its waits read.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oxplatform {
class IClock;
}

namespace oxhelper {

// The clock of event waits and timed callbacks: the microsecond UTC wall
// clock for calendar times, and a monotonic reading that every duration is
// measured on, so that a step of the wall clock neither ends a wait early nor
// stretches it. Tests inject a clock they advance themselves.
class IUtcClock {
 public:
  virtual ~IUtcClock() = default;
  // The calendar time (UTC).
  virtual boost::posix_time::ptime Now() const = 0;
  // The monotonic time since an arbitrary origin (the platform clock's boot
  // time): it never goes back and does not follow steps of Now().
  virtual boost::posix_time::time_duration SteadyNow() const = 0;
  // Blocks on the condition (its lock held by the caller) for at most
  // `remaining` as this clock counts time; may return early. The caller
  // re-reads SteadyNow() afterwards to see whether its deadline has passed.
  virtual void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       const boost::posix_time::time_duration& remaining) const = 0;
};

// The clock of the process: the wall and boot times of the platform clock in
// use (oxplatform::GetClock, which tests may replace), read afresh on every call.
std::shared_ptr<IUtcClock> GetSystemUtcClock();
// A UTC clock over one given platform clock (tests hand in a manual clock).
// Waits on a clock other than the system's poll it every few milliseconds of
// real time, so that advancing it wakes the waiter.
std::shared_ptr<IUtcClock> MakeUtcClock(std::shared_ptr<const oxplatform::IClock> clock);

class CEvent {
 public:
  // State 2 by convention means that a wait timed out; other values belong to the users.
  static constexpr int32_t kTimedOut = 2;

  explicit CEvent(bool autoReset = false, std::shared_ptr<IUtcClock> clock = nullptr);
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Stores the value as the state and wakes all waiters when broadcast is 1, else one.
  void Set(int32_t value, int32_t broadcast);
  void Reset();
  int32_t GetState() const;
  // Waits while the state is 0, at most `duration` (not_a_date_time: without a
  // limit), measured on the clock's monotonic time. A wait that times out with
  // the state still 0 sets it to 2. Returns the state; an auto-reset event is
  // then back at 0.
  int32_t Wait(const boost::posix_time::time_duration& duration);
  // The same, up to a deadline on the clock's monotonic time (SteadyNow):
  // a caller that computed the deadline earlier loses nothing to the time
  // that passed since. pos_infin and not_a_date_time wait without a limit.
  int32_t WaitUntil(const boost::posix_time::time_duration& deadline);

 private:
  std::shared_ptr<IUtcClock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  int32_t state_ = 0;
  bool autoReset_;
};

}  // namespace oxhelper

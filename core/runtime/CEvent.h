#pragma once
// A waitable event with an integer state, and the UTC clock that its waits read.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oxplatform {
class IClock;
}

namespace oxhelper {

// The microsecond UTC wall clock of event waits, timed callbacks and recurring
// timers. Tests inject a clock they advance themselves.
class IUtcClock {
 public:
  virtual ~IUtcClock() = default;
  virtual boost::posix_time::ptime Now() const = 0;
  // Blocks on the condition (its lock held by the caller) for at most
  // `remaining` as this clock counts time; may return early. The caller
  // re-reads Now() afterwards to see whether its deadline has passed.
  virtual void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       const boost::posix_time::time_duration& remaining) const = 0;
};

// The UTC clock of the process: the wall time of the platform clock in use
// (oxplatform::GetClock, which tests may replace), read afresh on every call.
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
  // limit). A wait that times out with the state still 0 sets it to 2. Returns
  // the state; an auto-reset event is then back at 0.
  int32_t Wait(const boost::posix_time::time_duration& duration);

 private:
  std::shared_ptr<IUtcClock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  int32_t state_ = 0;
  bool autoReset_;
};

}  // namespace oxhelper

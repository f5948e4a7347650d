#pragma once
// A thread that calls the time-out handlers of pending requests.

#include "core/runtime/CEvent.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxhelper {
class CThread;
}

namespace oxclientbase {

// An entry of the timed-callback thread; subclasses belong to their users.
class CTimedCallbackBase {
 public:
  virtual ~CTimedCallbackBase() = default;
  // Its deadline has passed (called on the timed-callback thread, without its lock).
  virtual void OnTimedOut() = 0;
  // Its owner stops (called under the owner's lock: must not call back into it).
  virtual void OnCancelled() = 0;

  // On the clock's monotonic time (IUtcClock::SteadyNow); pos_infin: never.
  boost::posix_time::time_duration GetDeadline() const { return deadline_; }

 private:
  friend class CTimedCallback;
  boost::posix_time::time_duration deadline_;
};

class CTimedCallback {
 public:
  // (kind, identifier), ordered by kind, then identifier.
  using Key = std::pair<int32_t, int32_t>;
  static constexpr int32_t kWake = 1;
  static constexpr int32_t kStop = 4;

  // The clock drives both the deadlines and the thread's waits, on its
  // monotonic time.
  explicit CTimedCallback(std::shared_ptr<oxhelper::IUtcClock> clock = nullptr);
  // Stops the thread when that has not happened yet.
  ~CTimedCallback();
  CTimedCallback(const CTimedCallback&) = delete;
  CTimedCallback& operator=(const CTimedCallback&) = delete;

  // Adds (or replaces) the entry of the key with a deadline `seconds` from now;
  // 0 seconds never times out. An empty callback gives (0, 0); after Stop the
  // callback is cancelled at once and the result is (0, 0).
  Key Add(int32_t kind, int32_t identifier, std::shared_ptr<CTimedCallbackBase> callback, int32_t seconds);
  // Removes the entry and wakes the thread; the callback, or empty when none.
  std::shared_ptr<CTimedCallbackBase> Remove(int32_t kind, int32_t identifier);
  // Removes the entry without waking the thread.
  void Erase(int32_t kind, int32_t identifier);
  // The callbacks of all entries of that kind, in key order; nothing is removed.
  std::vector<std::shared_ptr<CTimedCallbackBase>> Collect(int32_t kind) const;
  // Cancels every entry and ends the thread for good. Called on the thread
  // itself (from a time-out handler), the thread is detached instead of joined.
  void Stop();

  size_t Size() const;

 private:
  struct Shared {
    explicit Shared(std::shared_ptr<oxhelper::IUtcClock> c) : clock(std::move(c)), event(true, clock) {}
    std::shared_ptr<oxhelper::IUtcClock> clock;
    mutable std::mutex mutex;
    std::map<Key, std::shared_ptr<CTimedCallbackBase>> entries;
    bool stopped = false;
    oxhelper::CEvent event;
  };
  static void WorkerLoop(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<oxhelper::CThread> thread_;  // guarded by shared_->mutex
};

}  // namespace oxclientbase

#pragma once
// Timers of the timer seam on a clock the test advances: nothing waits for
// real time. Expired and cancelled waits are posted to the timer's I/O
// service, as asio's timers do; a postponed wait keeps its place and counts
// among the requested delays like a new one. A timer holds its clock weakly, so that a wait
// whose handler owns its own timer goes with the clock.
//
// Now is where the clock stands: what the factory's clock reads (and the
// default factory's once installed), so that what a class measures between
// its waits (a heartbeat's age, a gap's age) moves with them. It starts at
// one second, not at zero, which some readers take for "never".
//
// Advance also moves the platform clock when an oxplatform::ManualClock is
// installed (oxplatform::SetClock), so that the millisecond tick
// (oxhelper::GetTickCountMs) and the waits move together. InstallAsDefault
// makes the clock's timers those of every class that is given no factory.

#include "core/runtime/DeadlineTimer.h"
#include "platform/Clock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest {

class ManualClock : public std::enable_shared_from_this<ManualClock> {
 public:
  using Duration = boost::posix_time::time_duration;

  static std::shared_ptr<ManualClock> Create() { return std::shared_ptr<ManualClock>(new ManualClock()); }

  oxhelper::DeadlineTimerFactory Factory() {
    std::shared_ptr<ManualClock> self = shared_from_this();
    return oxhelper::DeadlineTimerFactory(
        [self](boost::asio::io_context& io) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
          return std::make_unique<Timer>(self, io);
        },
        [self]() { return self->Now(); });
  }

  // The process-wide default factory makes this clock's timers from now on
  // (steady timers again once the clock is gone).
  void InstallAsDefault() {
    std::weak_ptr<ManualClock> weak = shared_from_this();
    oxhelper::SetDefaultDeadlineTimerFactory(oxhelper::DeadlineTimerFactory(
        [weak](boost::asio::io_context& io) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
          if (std::shared_ptr<ManualClock> self = weak.lock()) return std::make_unique<Timer>(self, io);
          return oxhelper::MakeAsioDeadlineTimer(io);
        },
        [weak]() {
          if (std::shared_ptr<ManualClock> self = weak.lock()) return self->Now();
          return oxhelper::SteadyNow();
        }));
  }
  // Restores the steady timers as the default.
  static void UninstallDefault() { oxhelper::SetDefaultDeadlineTimerFactory({}); }

  // Moves the clock (and an installed platform manual clock) on; every wait
  // that is due is posted with success, after the platform clock moved.
  void Advance(const Duration& by) {
    if (auto platform = std::dynamic_pointer_cast<const oxplatform::ManualClock>(oxplatform::GetClock())) {
      // Installed clocks are made as mutable objects (make_shared<ManualClock>)
      // and handed over as const views; moving one is what it is there for.
      const_cast<oxplatform::ManualClock&>(*platform).AdvanceMicroseconds(by.total_microseconds());
    }
    std::vector<Wait> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->second.deadline <= now_) {
          due.push_back(std::move(it->second));
          it = waits_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Wait& wait : due) Post(wait, {});
  }

  // Where the clock stands, since its origin.
  std::chrono::microseconds Now() const {
    std::lock_guard lock(mutex_);
    return std::chrono::microseconds((kOrigin + now_).total_microseconds());
  }
  std::uint64_t NowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
  }

  std::size_t PendingWaits() const {
    std::lock_guard lock(mutex_);
    return waits_.size();
  }
  std::vector<Duration> RequestedDelays() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  struct Wait {
    Duration deadline;
    boost::asio::io_context* io = nullptr;
    oxhelper::IDeadlineTimer::WaitHandler handler;
  };

  class Timer final : public oxhelper::IDeadlineTimer {
   public:
    Timer(const std::shared_ptr<ManualClock>& clock, boost::asio::io_context& io) : clock_(clock), io_(io) {}
    ~Timer() override { Cancel(); }
    void AsyncWait(const Duration& delay, WaitHandler handler) override {
      Cancel();
      std::shared_ptr<ManualClock> clock = clock_.lock();
      if (!clock) return;  // no clock left to expire it
      std::lock_guard lock(clock->mutex_);
      id_ = ++clock->nextId_;
      clock->requested_.push_back(delay);
      clock->waits_[id_] = Wait{clock->now_ + delay, &io_, std::move(handler)};
    }
    bool Postpone(const Duration& delay) override {
      std::shared_ptr<ManualClock> clock = clock_.lock();
      if (!clock) return false;
      std::lock_guard lock(clock->mutex_);
      auto it = clock->waits_.find(id_);
      if (it == clock->waits_.end() || clock->now_ + delay < it->second.deadline) return false;
      clock->requested_.push_back(delay);
      it->second.deadline = clock->now_ + delay;
      return true;
    }
    void Cancel() override {
      std::shared_ptr<ManualClock> clock = clock_.lock();
      if (!clock) return;
      Wait wait;
      {
        std::lock_guard lock(clock->mutex_);
        auto it = clock->waits_.find(id_);
        if (it == clock->waits_.end()) return;
        wait = std::move(it->second);
        clock->waits_.erase(it);
      }
      Post(wait, boost::asio::error::operation_aborted);
    }

   private:
    std::weak_ptr<ManualClock> clock_;
    boost::asio::io_context& io_;
    std::uint64_t id_ = 0;
  };

  ManualClock() = default;

  static inline const Duration kOrigin = boost::posix_time::seconds(1);

  static void Post(Wait& wait, boost::system::error_code ec) {
    boost::asio::post(*wait.io, [handler = std::move(wait.handler), ec]() { handler(ec); });
  }

  mutable std::mutex mutex_;
  Duration now_{0, 0, 0};
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, Wait> waits_;
  std::vector<Duration> requested_;
};

}  // namespace oxtest

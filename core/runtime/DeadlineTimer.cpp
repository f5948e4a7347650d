#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace oxhelper {
namespace {

// A postponed wait is not armed anew: only its end is noted, and when the
// steady timer expires before that end, it waits again for the rest. The
// timer's own completion runs on the service, outside its owner's strand, so
// what it shares with the owner's calls is kept under a lock (never held
// while a handler runs).
class AsioDeadlineTimer final : public IDeadlineTimer {
 public:
  explicit AsioDeadlineTimer(boost::asio::io_context& service) : state_(std::make_shared<State>(service)) {}
  ~AsioDeadlineTimer() override {
    std::lock_guard lock(state_->mutex);
    state_->pending = false;
    state_->timer.cancel();
  }

  void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) override {
    std::lock_guard lock(state_->mutex);
    // The new expiry cancels a pending wait: its completion runs with operation_aborted.
    state_->timer.expires_after(ToSteadyDuration(delay));
    state_->end = state_->timer.expiry();
    state_->pending = true;
    Start(state_, ++state_->wait, std::move(handler));
  }

  void Cancel() override {
    std::lock_guard lock(state_->mutex);
    state_->pending = false;
    state_->timer.cancel();
  }

  bool Postpone(const boost::posix_time::time_duration& delay) override {
    const std::chrono::steady_clock::duration rest = ToSteadyDuration(delay);
    std::lock_guard lock(state_->mutex);
    if (!state_->pending) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (rest > std::chrono::steady_clock::time_point::max() - now) return false;  // beyond what the clock counts
    if (now + rest < state_->end) return false;
    state_->end = now + rest;
    return true;
  }

 private:
  struct State {
    explicit State(boost::asio::io_context& service) : timer(service) {}
    std::mutex mutex;
    boost::asio::steady_timer timer;
    // Numbers the waits: a completion of a replaced wait only runs its handler.
    std::uint64_t wait = 0;
    // The current wait neither ran nor was cancelled.
    bool pending = false;
    // Where the current wait ends; the steady timer may expire before (a postponed wait).
    std::chrono::steady_clock::time_point end;
  };

  // Under the state's lock.
  static void Start(const std::shared_ptr<State>& state, std::uint64_t wait, WaitHandler handler) {
    state->timer.async_wait([state, wait, handler = std::move(handler)](const boost::system::error_code& error) mutable {
      {
        std::lock_guard lock(state->mutex);
        if (wait == state->wait && state->pending) {
          if (!error && state->timer.expiry() < state->end) {
            state->timer.expires_at(state->end);
            Start(state, wait, std::move(handler));
            return;
          }
          state->pending = false;
        }
      }
      handler(error);
    });
  }

  std::shared_ptr<State> state_;
};

std::mutex g_defaultDeadlineTimerFactoryMutex;

DeadlineTimerFactory& DefaultDeadlineTimerFactorySlot() {
  // Never destroyed: timers are made by threads that may outlive static destruction.
  static DeadlineTimerFactory* slot = new DeadlineTimerFactory();
  return *slot;
}

}  // namespace

bool IDeadlineTimer::Postpone(const boost::posix_time::time_duration&) { return false; }

std::chrono::microseconds DeadlineTimerFactory::Now() const {
  if (clock_) return clock_();
  if (make_) return SteadyNow();
  return GetDefaultDeadlineTimerFactory().Now();
}

std::uint64_t DeadlineTimerFactory::NowMs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

std::chrono::microseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

DeadlineTimerFactory OrDefault(DeadlineTimerFactory timers) {
  return timers ? std::move(timers) : GetDefaultDeadlineTimerFactory();
}

std::chrono::steady_clock::duration ToSteadyDuration(const boost::posix_time::time_duration& delay) {
  using Duration = std::chrono::steady_clock::duration;
  if (delay.is_not_a_date_time()) throw std::invalid_argument("timer delay is not_a_date_time");
  if (delay.is_pos_infinity()) return Duration::max();
  if (delay.is_negative()) return Duration::zero();  // neg_infin included
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::microseconds>(Duration::max()).count();
  const std::int64_t microseconds = delay.total_microseconds();
  if (microseconds >= limit) return Duration::max();
  return std::chrono::microseconds(microseconds);
}

std::unique_ptr<IDeadlineTimer> MakeAsioDeadlineTimer(boost::asio::io_context& service) {
  return std::make_unique<AsioDeadlineTimer>(service);
}

DeadlineTimerFactory AsioDeadlineTimerFactory() { return DeadlineTimerFactory(&MakeAsioDeadlineTimer, &SteadyNow); }

void SetDefaultDeadlineTimerFactory(DeadlineTimerFactory factory) {
  DeadlineTimerFactory previous;
  {
    std::lock_guard lock(g_defaultDeadlineTimerFactoryMutex);
    previous = std::exchange(DefaultDeadlineTimerFactorySlot(), std::move(factory));
  }
  // The previous factory (and what it captured) goes outside the lock.
}

DeadlineTimerFactory GetDefaultDeadlineTimerFactory() {
  {
    std::lock_guard lock(g_defaultDeadlineTimerFactoryMutex);
    if (DefaultDeadlineTimerFactorySlot()) return DefaultDeadlineTimerFactorySlot();
  }
  return AsioDeadlineTimerFactory();
}

std::unique_ptr<IDeadlineTimer> MakeDeadlineTimer(boost::asio::io_context& service, const DeadlineTimerFactory& timers) {
  if (timers) return timers(service);
  return GetDefaultDeadlineTimerFactory()(service);
}

}  // namespace oxhelper

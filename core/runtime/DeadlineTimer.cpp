#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace oxhelper {
namespace {

class AsioDeadlineTimer final : public IDeadlineTimer {
 public:
  explicit AsioDeadlineTimer(boost::asio::io_context& service) : timer_(service) {}

  void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) override {
    timer_.expires_after(ToSteadyDuration(delay));
    timer_.async_wait(std::move(handler));
  }

  void Cancel() override { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

std::mutex g_defaultDeadlineTimerFactoryMutex;

DeadlineTimerFactory& DefaultDeadlineTimerFactorySlot() {
  // Never destroyed: timers are made by threads that may outlive static destruction.
  static DeadlineTimerFactory* slot = new DeadlineTimerFactory();
  return *slot;
}

}  // namespace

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

DeadlineTimerFactory AsioDeadlineTimerFactory() { return &MakeAsioDeadlineTimer; }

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

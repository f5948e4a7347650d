#pragma once
// The one timer seam: every time-out, retry and period waits on an
// IDeadlineTimer made by a DeadlineTimerFactory. The product's timers run on
// asio's steady timer (the monotonic clock), so that a step of the wall clock
// neither delays a wait nor fires it early; tests hand in timers on a clock
// they advance themselves, so that no test waits for real time.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace oxhelper {

class IDeadlineTimer {
 public:
  using WaitHandler = std::function<void(const boost::system::error_code&)>;
  virtual ~IDeadlineTimer() = default;

  // Arms the timer; the handler runs once through the timer's I/O service,
  // never inside AsyncWait: with no error when the time has passed, with
  // operation_aborted when the wait was cancelled. A new wait replaces (and
  // cancels) a pending one. Destroying the timer cancels a pending wait.
  // One owner calls a timer at a time (under its lock or on its strand).
  virtual void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) = 0;
  virtual void Cancel() = 0;
};

using DeadlineTimerFactory = std::function<std::unique_ptr<IDeadlineTimer>(boost::asio::io_context&)>;

// A timer on asio's steady timer of the service.
std::unique_ptr<IDeadlineTimer> MakeAsioDeadlineTimer(boost::asio::io_context& service);

// The factory of steady timers; what the product uses when no factory is given.
DeadlineTimerFactory AsioDeadlineTimerFactory();

// A delay on the monotonic clock: pos_infin is the longest wait there is, a
// negative delay (neg_infin too) is none; not_a_date_time is no delay at all
// and throws std::invalid_argument.
std::chrono::steady_clock::duration ToSteadyDuration(const boost::posix_time::time_duration& delay);

}  // namespace oxhelper

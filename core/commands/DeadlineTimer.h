#pragma once
// A one-shot timer as the acknowledgement table and the resend handles use it.
// The product runs them on asio deadline timers; tests hand in timers they
// advance themselves, so that no test waits for real time.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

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
  virtual void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) = 0;
  virtual void Cancel() = 0;
};

using DeadlineTimerFactory = std::function<std::unique_ptr<IDeadlineTimer>(boost::asio::io_context&)>;

// A timer on asio's deadline timer of the service.
std::unique_ptr<IDeadlineTimer> MakeAsioDeadlineTimer(boost::asio::io_context& service);

// The factory of asio deadline timers; what the product uses when no factory is given.
DeadlineTimerFactory AsioDeadlineTimerFactory();

}  // namespace oxhelper

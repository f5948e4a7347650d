#pragma once
// The one timer seam: every time-out, retry and period waits on an
// IDeadlineTimer made by a DeadlineTimerFactory. The product's timers run on
// asio's steady timer (the monotonic clock), so that a step of the wall clock
// neither delays a wait nor fires it early; tests hand in timers on a clock
// they advance themselves, so that no test waits for real time.
//
// A class takes a factory through its constructor; where none is given it
// uses the process-wide default factory (MakeDeadlineTimer), which is the
// steady-timer factory unless a test installed its own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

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
  // Moves the pending wait's end to `delay` from now, its handler kept: what
  // a new wait with the same handler would do, without cancelling (and so
  // without running) anything now. False, with nothing changed, when no wait
  // is pending, when the new end would come earlier than the pending one's,
  // or when the timer cannot; the caller then arms a new wait.
  virtual bool Postpone(const boost::posix_time::time_duration& delay);
};

// A factory of timers and the clock their waits run on. What measures an
// elapsed time between the waits it arms (a heartbeat's age, a gap's age, a
// connect window) reads the clock of the factory it arms them with, so that a
// test that moves the clock moves both.
//
// Made from a callable alone it makes that callable's timers on the steady
// clock; an empty factory makes no timer (MakeDeadlineTimer reads the default
// then) and reads the default factory's clock.
class DeadlineTimerFactory {
 public:
  using Make = std::function<std::unique_ptr<IDeadlineTimer>(boost::asio::io_context&)>;
  // Where the clock stands: a time since an origin fixed for the clock's life.
  using Clock = std::function<std::chrono::microseconds()>;

  DeadlineTimerFactory() = default;
  DeadlineTimerFactory(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as an empty std::function
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, DeadlineTimerFactory> &&
                                          !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                          std::is_constructible_v<Make, F>,
                                      int> = 0>
  DeadlineTimerFactory(F&& make) : make_(std::forward<F>(make)) {}  // NOLINT(google-explicit-constructor)
  // The timers of `make`, whose waits run on `clock`.
  DeadlineTimerFactory(Make make, Clock clock) : make_(std::move(make)), clock_(std::move(clock)) {}

  explicit operator bool() const { return static_cast<bool>(make_); }
  // A timer; throws std::bad_function_call on an empty factory.
  std::unique_ptr<IDeadlineTimer> operator()(boost::asio::io_context& service) const { return make_(service); }

  // Where the clock of the factory's timers stands. Any thread.
  std::chrono::microseconds Now() const;
  // The same in whole milliseconds.
  std::uint64_t NowMs() const;

 private:
  Make make_;
  Clock clock_;
};

// A timer on asio's steady timer of the service.
std::unique_ptr<IDeadlineTimer> MakeAsioDeadlineTimer(boost::asio::io_context& service);

// The factory of steady timers; what the product uses when no factory is given.
DeadlineTimerFactory AsioDeadlineTimerFactory();

// The process-wide default factory: what MakeDeadlineTimer uses when it is
// given none. An empty factory restores the steady timers. Classes that keep a
// factory read the default when they are made (OrDefault).
void SetDefaultDeadlineTimerFactory(DeadlineTimerFactory factory);
DeadlineTimerFactory GetDefaultDeadlineTimerFactory();

// The given factory, or the default factory when it is empty.
DeadlineTimerFactory OrDefault(DeadlineTimerFactory timers);

// Where the steady clock stands, as the product's timers read it.
std::chrono::microseconds SteadyNow();

// A timer of the given factory, or of the default factory when it is empty.
std::unique_ptr<IDeadlineTimer> MakeDeadlineTimer(boost::asio::io_context& service,
                                                  const DeadlineTimerFactory& timers = {});

// Arms the timer so that the handler runs on the owner's strand (or any other
// executor): the timer's completion is posted there, so that the handler
// touches the owner's state as every other handler of the owner does.
template <class Executor>
void AsyncWaitOn(IDeadlineTimer& timer, const boost::posix_time::time_duration& delay, const Executor& strand,
                 IDeadlineTimer::WaitHandler handler) {
  timer.AsyncWait(delay, [strand, handler = std::move(handler)](const boost::system::error_code& ec) {
    boost::asio::post(strand, [handler, ec]() { handler(ec); });
  });
}

// A delay on the monotonic clock: pos_infin is the longest wait there is, a
// negative delay (neg_infin too) is none; not_a_date_time is no delay at all
// and throws std::invalid_argument.
std::chrono::steady_clock::duration ToSteadyDuration(const boost::posix_time::time_duration& delay);

}  // namespace oxhelper

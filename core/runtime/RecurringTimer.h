#pragma once
// Timers that call a handler again and again on the shared I/O service, kept in
// one process-wide registry so that they can all be stopped at shutdown.

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace oxhelper {

class IRecurringTimer {
 public:
  virtual ~IRecurringTimer() = default;
  virtual void Start() = 0;
  // Stops and releases the handler.
  virtual void Stop() = 0;
  // Stops and keeps the handler, so that Start resumes with it.
  virtual void Pause() = 0;
  // Takes effect at the next scheduling.
  virtual void SetInterval(const boost::posix_time::time_duration& interval) = 0;
  virtual boost::posix_time::time_duration GetInterval() const = 0;
};

class RecurringTimer final : public IRecurringTimer, public std::enable_shared_from_this<RecurringTimer> {
 public:
  using Handler = std::function<void()>;

  // A timer on the process-wide I/O service; it starts at once with startNow.
  static std::shared_ptr<RecurringTimer> Create(Handler handler, const boost::posix_time::time_duration& interval,
                                                bool startNow, bool recurring);
  // The same on a given service, waiting on timers of the given factory (by
  // default the process-wide default factory: steady timers unless a test installed its own).
  static std::shared_ptr<RecurringTimer> Create(boost::asio::io_context& service, Handler handler,
                                                const boost::posix_time::time_duration& interval, bool startNow,
                                                bool recurring, const DeadlineTimerFactory& timers = {});
  // Stop on every registered timer; the registry is not locked while they stop.
  static void StopAll();
  // Number of timers in the registry.
  static size_t RegisteredCount();

  void Start() override;
  // The handler is destroyed after the timer's lock is released: it may own
  // the timer's owner, whose destructor stops the timer again.
  void Stop() override;
  void Pause() override;
  void SetInterval(const boost::posix_time::time_duration& interval) override;
  boost::posix_time::time_duration GetInterval() const override;

 private:
  RecurringTimer(boost::asio::io_context& service, Handler handler, const boost::posix_time::time_duration& interval,
                 bool recurring, const DeadlineTimerFactory& timers);
  void Schedule();
  void ScheduleLocked();
  void OnWait(const boost::system::error_code& ec, std::uint64_t wait);

  // Handlers of one timer run through its strand: never two at the same time.
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  mutable std::mutex mutex_;
  std::unique_ptr<IDeadlineTimer> timer_;
  Handler handler_;
  bool stopped_ = true;
  // Numbers the waits: the completion of a wait that a later one replaced is ignored.
  std::uint64_t wait_ = 0;
  boost::posix_time::time_duration interval_;
  bool recurring_;
};

}  // namespace oxhelper

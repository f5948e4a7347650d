/*
 * Implements IDeadlineTimer on a Boost.Asio deadline timer and supplies the factory that makes
 * such timers for a given I/O service.
 */
#include "core/commands/DeadlineTimer.h"

#include <boost/asio/deadline_timer.hpp>

#include <utility>

namespace oxhelper {
namespace {

class AsioDeadlineTimer final : public IDeadlineTimer {
 public:
  explicit AsioDeadlineTimer(boost::asio::io_context& service) : timer_(service) {}

  void AsyncWait(const boost::posix_time::time_duration& delay, WaitHandler handler) override {
    // Setting a new expiry cancels a wait still pending, whose handler then runs with
    // operation_aborted.
    timer_.expires_from_now(delay);
    timer_.async_wait(std::move(handler));
  }

  void Cancel() override {
    boost::system::error_code ignored;
    // The error_code overload keeps Cancel from throwing, so it can be called from destructors.
    timer_.cancel(ignored);
  }

 private:
  boost::asio::deadline_timer timer_;
};

}  // namespace

std::unique_ptr<IDeadlineTimer> MakeAsioDeadlineTimer(boost::asio::io_context& service) {
  return std::make_unique<AsioDeadlineTimer>(service);
}

DeadlineTimerFactory AsioDeadlineTimerFactory() { return &MakeAsioDeadlineTimer; }

}  // namespace oxhelper

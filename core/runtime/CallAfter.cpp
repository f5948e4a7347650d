#include "core/runtime/CallAfter.h"

#include "core/runtime/BasicIOService.h"

#include <memory>

namespace oxhelper {

void CallAfter(std::function<void()> function, const boost::posix_time::time_duration& delay) {
  CallAfter(GetIOService(), std::move(function), delay);
}

void CallAfter(boost::asio::io_context& service, std::function<void()> function,
               const boost::posix_time::time_duration& delay, const DeadlineTimerFactory& timers) {
  std::shared_ptr<IDeadlineTimer> timer(MakeDeadlineTimer(service, timers));
  // The wait's handler keeps its timer until it has run, or has been destroyed
  // with the service's pending handlers.
  timer->AsyncWait(delay, [timer, function = std::move(function)](const boost::system::error_code& waitError) mutable {
    if (!waitError && function) function();
    function = nullptr;
  });
}

}  // namespace oxhelper

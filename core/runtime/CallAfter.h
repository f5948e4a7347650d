#pragma once
// Runs a function once after a delay on the shared I/O service; fire and forget.

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

namespace oxhelper {

// The function runs on an I/O worker thread, never inside CallAfter itself, and
// not at all when the service shuts down first. There is no way to cancel it.
// The delay runs on the monotonic clock; not_a_date_time throws std::invalid_argument.
void CallAfter(std::function<void()> function, const boost::posix_time::time_duration& delay);
// The same on a given service, waiting on a timer of the given factory (by
// default the process-wide default factory: a steady timer unless a test installed its own).
void CallAfter(boost::asio::io_context& service, std::function<void()> function,
               const boost::posix_time::time_duration& delay, const DeadlineTimerFactory& timers = {});

}  // namespace oxhelper

#pragma once
// Runs a function once after a delay on the shared I/O service; fire and forget.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

namespace oxhelper {

// The function runs on an I/O worker thread, never inside CallAfter itself, and
// not at all when the service shuts down first. There is no way to cancel it.
// An error of the timer library is thrown as a system error naming "expires_from_now".
void CallAfter(std::function<void()> function, const boost::posix_time::time_duration& delay);
// The same on a given service.
void CallAfter(boost::asio::io_context& service, std::function<void()> function,
               const boost::posix_time::time_duration& delay);

}  // namespace oxhelper

#include "core/runtime/CallAfter.h"

#include "core/runtime/BasicIOService.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/system/system_error.hpp>

#include <memory>

namespace oxhelper {

void CallAfter(std::function<void()> function, const boost::posix_time::time_duration& delay) {
  CallAfter(GetIOService(), std::move(function), delay);
}

void CallAfter(boost::asio::io_context& service, std::function<void()> function,
               const boost::posix_time::time_duration& delay) {
  auto timer = std::make_shared<boost::asio::deadline_timer>(service);
  boost::system::error_code ec;
  timer->expires_from_now(delay, ec);
  if (ec) throw boost::system::system_error(ec, "expires_from_now");
  timer->async_wait([timer, function = std::move(function)](const boost::system::error_code& waitError) mutable {
    if (!waitError && function) function();
    function = nullptr;
  });
}

}  // namespace oxhelper

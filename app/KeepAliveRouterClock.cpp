/*
 * Answers the router time by asking a lookup function for the current clock on every call and
 * keeping no clock itself.
 */
#include "app/KeepAliveRouterClock.h"

#include <utility>

#include "network/keepalive/CKeepAliveClient.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/startup/OXRouterClock.h"

namespace oxapplication {

KeepAliveRouterClock::KeepAliveRouterClock()
    : KeepAliveRouterClock([]() -> std::shared_ptr<oxclientbase::IOXBaseClock> {
        // The cast gives null both when there is no client and when the client is of another type.
        const auto client = std::dynamic_pointer_cast<oxnetwork::CKeepAliveClientClient>(
            Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
        return client ? client->GetRouterClock() : nullptr;
      }) {}

KeepAliveRouterClock::KeepAliveRouterClock(CurrentClock current) : m_current(std::move(current)) {}

boost::posix_time::ptime KeepAliveRouterClock::GetRouterTime() {
  // An empty lookup function counts as no clock.
  const std::shared_ptr<oxclientbase::IOXBaseClock> clock = m_current ? m_current() : nullptr;
  return clock ? clock->GetRouterTime() : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

}  // namespace oxapplication

#pragma once
// The router clock of the GUI side's usage statistics: the network side's
// keep-alive client owns the clock that follows the routers' time, and a new
// client (after a restart of the network side) brings a new clock. So the
// clock is looked up again at each use: the time of the client of the
// moment, or not_a_date_time while there is none (or it knows no time).

#include <functional>
#include <memory>

#include "core/runtime/IOXBaseClock.h"

namespace oxapplication {

class KeepAliveRouterClock final : public oxclientbase::IOXBaseClock {
 public:
  // The clock to ask now; null when there is none.
  using CurrentClock = std::function<std::shared_ptr<oxclientbase::IOXBaseClock>()>;

  // The keep-alive client's clock.
  KeepAliveRouterClock();
  // Another source (tests).
  explicit KeepAliveRouterClock(CurrentClock current);

  boost::posix_time::ptime GetRouterTime() override;

 private:
  CurrentClock m_current;
};

}  // namespace oxapplication

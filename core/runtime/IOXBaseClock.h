#pragma once
// A clock that follows the routers' time. The network side's router clock
// implements it; users that stamp records with router time hold it by shared
// pointer and fall back to their own clock while it knows no time.

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace oxclientbase {

class IOXBaseClock {
 public:
  virtual ~IOXBaseClock() = default;
  // The router time now (UTC), or not_a_date_time while the clock knows none.
  virtual boost::posix_time::ptime GetRouterTime() = 0;
};

}  // namespace oxclientbase

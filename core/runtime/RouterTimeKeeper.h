#pragma once
// The routers' time as last heard, carried forward on the local duration
// clock: the time received, together with the clock's millisecond count (low
// 32 bits) at receipt; asked later, it answers that time plus the milliseconds
// passed since. Shared by the router clocks of the network side and of the
// command channel; one mutex guards the pair.

#include "core/runtime/DurationClock_Darwin.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace oxhelper {

class RouterTimeKeeper {
 public:
  static constexpr std::uint32_t kInvalidTick = 0xFFFFFFFFu;

  explicit RouterTimeKeeper(std::shared_ptr<oxclientbase::IDurationTimer> clock);

  // Keeps `time` as the router time of this millisecond.
  void Set(const boost::posix_time::ptime& time);
  // The kept time plus the milliseconds passed since it was set; valid from the
  // millisecond of the receipt on (a time asked for in that same millisecond is
  // the received one). not_a_date_time while none is kept, and when the count
  // stands below the tick of the receipt (its low 32 bits wrapped).
  boost::posix_time::ptime Get() const;
  // Forgets the kept time.
  void Invalidate();

 private:
  std::uint32_t NowTick() const;

  std::shared_ptr<oxclientbase::IDurationTimer> m_clock;
  mutable std::mutex m_mutex;
  boost::posix_time::ptime m_time;  // not_a_date_time by default
  std::uint32_t m_tick = kInvalidTick;
};

}  // namespace oxhelper

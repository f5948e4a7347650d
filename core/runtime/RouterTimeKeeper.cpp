/*
 * Turns a router time received once into a running one: Set pairs it with the local tick, and Get
 * adds the milliseconds counted since. Both read the clock before taking the mutex, which guards
 * just the pair.
 */
#include "core/runtime/RouterTimeKeeper.h"

#include <utility>

namespace oxhelper {

RouterTimeKeeper::RouterTimeKeeper(std::shared_ptr<oxclientbase::IDurationTimer> clock) : m_clock(std::move(clock)) {}

std::uint32_t RouterTimeKeeper::NowTick() const {
  return m_clock ? static_cast<std::uint32_t>(m_clock->Now() & 0xFFFFFFFFu) : kInvalidTick;
}

void RouterTimeKeeper::Set(const boost::posix_time::ptime& time) {
  const std::uint32_t tick = NowTick();
  std::lock_guard lock(m_mutex);
  m_time = time;
  m_tick = tick;
}

boost::posix_time::ptime RouterTimeKeeper::Get() const {
  const std::uint32_t now = NowTick();
  boost::posix_time::ptime time;
  std::uint32_t tick = kInvalidTick;
  {
    std::lock_guard lock(m_mutex);
    time = m_time;
    tick = m_tick;
  }
  // Testing the order first keeps the unsigned subtraction from wrapping. Tick 1000 and now 1250
  // add 250 ms; without a clock both are kInvalidTick and add 0.
  if (time.is_special() || now < tick) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  return time + boost::posix_time::milliseconds(static_cast<std::int64_t>(now - tick));
}

void RouterTimeKeeper::Invalidate() {
  std::lock_guard lock(m_mutex);
  m_time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  m_tick = kInvalidTick;
}

}  // namespace oxhelper

/*
 * Runs a self-renewing timer in which each expiry calls the due callback, checks the heartbeat's
 * age and then either arms the next wait or reports the loss. The mutex guards the callbacks and
 * the stopped flag, while the time of the last heartbeat is atomic, so HeartbeatReceived takes no
 * lock.
 */
#include "transport/udp/UdpHeartbeatWatchdog.h"

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <utility>

namespace oxasiolib {

std::shared_ptr<UdpHeartbeatWatchdog> UdpHeartbeatWatchdog::Create(boost::asio::io_context& service,
                                                                   oxhelper::DeadlineTimerFactory timers) {
  return std::shared_ptr<UdpHeartbeatWatchdog>(new UdpHeartbeatWatchdog(service, timers));
}

UdpHeartbeatWatchdog::UdpHeartbeatWatchdog(boost::asio::io_context& service,
                                           const oxhelper::DeadlineTimerFactory& timers)
    : m_timers(oxhelper::OrDefault(timers)), m_timer(m_timers(service)) {}

UdpHeartbeatWatchdog::~UdpHeartbeatWatchdog() = default;

void UdpHeartbeatWatchdog::Start(Callback due, Callback lost) {
  if (m_started.exchange(true)) return;
  std::lock_guard lock(m_mutex);
  // A Stop that came first wins: nothing is armed, and later calls of Start return above.
  if (m_stopped) return;
  m_due = std::move(due);
  m_lost = std::move(lost);
  m_lastHeartbeatMs = m_timers.NowMs();
  ArmLocked();
}

void UdpHeartbeatWatchdog::HeartbeatReceived() { m_lastHeartbeatMs = m_timers.NowMs(); }

void UdpHeartbeatWatchdog::Stop() {
  Callback due;
  Callback lost;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_timer->Cancel();
    due = std::move(m_due);
    lost = std::move(m_lost);
    m_due = nullptr;
    m_lost = nullptr;
  }
  // What the callbacks hold goes here, outside the lock.
}

void UdpHeartbeatWatchdog::ArmLocked() {
  m_timer->AsyncWait(boost::posix_time::milliseconds(kIntervalMs),
                     [self = shared_from_this()](const boost::system::error_code& ec) { self->OnTimer(ec); });
}

void UdpHeartbeatWatchdog::OnTimer(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  Callback due;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    due = m_due;
  }
  if (due) due();

  // Subtracting in 32 bits stays right when the low half of the clock wraps: 5 minus 4294967290
  // gives 11.
  const std::uint32_t sinceMs = static_cast<std::uint32_t>(m_timers.NowMs()) -
                                static_cast<std::uint32_t>(m_lastHeartbeatMs.load());
  Callback lost;
  {
    std::lock_guard lock(m_mutex);
    // Checked again because the due callback ran without the lock and Stop may have come
    // meanwhile.
    if (m_stopped) return;
    // With no heartbeat after Start, an expiry at 16,000 ms arms again and the one at 20,000 ms
    // reports the loss.
    if (sinceMs < kLostAfterMs) {
      ArmLocked();
      return;
    }
    lost = m_lost;
  }
  if (lost) lost();
}

}  // namespace oxasiolib

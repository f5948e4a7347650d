#pragma once
// Keeps a UDP connection's heartbeat: every 4 seconds after Start it calls
// the due callback (the connection sends CMD_UDP_HEARTBEAT), and at the
// first expiry that finds the last received heartbeat 17,001 ms or more ago
// it calls the lost callback once and stops. The heartbeat's age is measured
// on the clock of the factory the timer comes from.
//
// The timer runs on the shared I/O service, off the connection's strand:
// the callbacks post to the strand or hold their objects weakly. They are
// copied under the watchdog's mutex and called after it is released; Stop
// empties them and cancels the wait, so an expiry already queued does
// nothing. The pending wait holds the watchdog, which must be owned by a
// shared pointer (Create).

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace oxasiolib {

class UdpHeartbeatWatchdog : public std::enable_shared_from_this<UdpHeartbeatWatchdog> {
 public:
  using Callback = std::function<void()>;

  static constexpr std::uint32_t kIntervalMs = 4000;
  static constexpr std::uint32_t kLostAfterMs = 17001;

  // Timers come from the factory (the default factory when it is empty).
  static std::shared_ptr<UdpHeartbeatWatchdog> Create(boost::asio::io_context& service,
                                                      oxhelper::DeadlineTimerFactory timers = {});
  UdpHeartbeatWatchdog(const UdpHeartbeatWatchdog&) = delete;
  UdpHeartbeatWatchdog& operator=(const UdpHeartbeatWatchdog&) = delete;
  ~UdpHeartbeatWatchdog();

  // Only the first call has an effect: it keeps the callbacks, takes now as
  // the last heartbeat and arms the timer.
  void Start(Callback due, Callback lost);
  void HeartbeatReceived();
  // Cancels the wait and empties both callbacks; no expiry calls them again.
  void Stop();

 private:
  UdpHeartbeatWatchdog(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers);

  // Under the mutex.
  void ArmLocked();
  void OnTimer(const boost::system::error_code& ec);

  const oxhelper::DeadlineTimerFactory m_timers;
  std::atomic<bool> m_started{false};
  std::atomic<std::uint64_t> m_lastHeartbeatMs{0};
  std::mutex m_mutex;
  bool m_stopped = false;
  Callback m_due;
  Callback m_lost;
  const std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
};

}  // namespace oxasiolib

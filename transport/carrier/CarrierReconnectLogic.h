#pragma once
// When and how a TCP carrier of an outgoing session reconnects, and the
// counters and the reconnecting flag of both sides.
//
// Client side: each lost connection leads to the next attempt; the attempts
// wait 0, 1, 4 and then 5 s (attempts squared, at most 5), at most 23 follow
// one another without a successful reconnect, and a carrier whose peer cannot
// end sessions never reconnects. An attempt opens a connection of the same
// protocol to the same host and port, attached to the carrier, with a 5-s
// connect time-out; a failed connect closes itself, and its removal from the
// carrier brings the next attempt. A delayed attempt runs through the
// carrier's strand and not at all once the carrier is ending or the timer was
// cancelled.
//
// Server side: only the reconnecting flag and the counters; while the flag is
// set the carrier writes nothing but urgent commands.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace oxasiolib {

class Carrier;
class IRemoteSession;

class CarrierReconnectLogic {
 public:
  using ConnectedHandler = std::function<void()>;

  static constexpr std::int32_t kMaxAttempts = 23;
  static constexpr std::int32_t kMaxDelaySeconds = 5;
  static constexpr std::uint32_t kConnectTimeoutSeconds = 5;

  // The delay timer and the new connections on the service, their timers made by the factory.
  CarrierReconnectLogic(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers);
  CarrierReconnectLogic(const CarrierReconnectLogic&) = delete;
  CarrierReconnectLogic& operator=(const CarrierReconnectLogic&) = delete;

  // On the carrier's strand. True when an attempt runs or is scheduled;
  // false when the reconnect is given up.
  bool StartReconnectAsClient(const std::shared_ptr<Carrier>& carrier, const std::string& host, std::uint16_t port,
                              int portClass, int protocol, ConnectedHandler onConnected,
                              const std::optional<oxhelper::ProxyOptions>& proxy);
  // One attempt (nothing with an error: the delay was cancelled).
  void StartReconnectAsClientInternal(const std::shared_ptr<Carrier>& carrier, const std::string& host,
                                      std::uint16_t port, int portClass, int protocol,
                                      const ConnectedHandler& onConnected,
                                      const std::optional<oxhelper::ProxyOptions>& proxy,
                                      const boost::system::error_code& error);
  void FinishReconnectAsClient();
  void FinishReconnectAsServer(std::uint32_t ackNumber, const std::shared_ptr<IRemoteSession>& session);
  void SetReconnecting() { m_reconnecting = true; }
  bool IsReconnecting() const { return m_reconnecting; }
  // Any thread.
  std::int32_t GetTotalReconnectCount() const { return m_totalReconnectCount.load(); }
  std::int32_t GetAttempts() const { return m_attempts; }
  void CancelTimer();

 private:
  std::int32_t m_attempts = 0;
  std::atomic<std::int32_t> m_totalReconnectCount{0};
  bool m_reconnecting = false;
  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  // Numbers the delays: an attempt whose delay was cancelled or replaced does not run.
  std::uint64_t m_delay = 0;
};

}  // namespace oxasiolib

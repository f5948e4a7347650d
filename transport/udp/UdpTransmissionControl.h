#pragma once
// The reliability of one UDP connection in one place: its packet loss
// control, packet flow control and heartbeat watchdog. A connection starts
// with the legacy generation (datagrams pass unchanged); the emerging
// connection may replace it by version 1 or 2 before the carrier exists:
// version 1 of the switch gives the version-2 pair, any other version the
// version-1 pair.
//
// Received datagrams of the UDP control types 108 (heartbeat), 110 (resend
// request), 111 (acknowledgement) and 115 (acknowledgement echo) are read
// here with the frame reader and handed to the mechanism they concern; one
// that does not parse is logged, counted on the connection as undecodable
// and dropped. Every other datagram goes to the loss control.
//
// Everything but the watchdog's timer runs on the connection's strand.

#include "core/runtime/DeadlineTimer.h"
#include "transport/session/NetworkMetrics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {

class IUdpCmdBuffer;
class IUdpControlChannel;
class IUnacknowledgedSink;
class PacketFlowControlBase;
class PacketLossControlBase;
class UdpHeartbeatWatchdog;
class UdpStatistics;

class UdpTransmissionControl {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Callback = std::function<void()>;
  using MetricsCallback = std::function<void(const NetworkMetrics&)>;

  static constexpr std::uint16_t kCmdHeartbeat = 108;
  static constexpr std::uint16_t kCmdResendPackets = 110;
  static constexpr std::uint16_t kCmdAckPackets = 111;
  static constexpr std::uint16_t kCmdAck2 = 115;

  // The legacy generation. Timers come from the factory (the default when empty).
  explicit UdpTransmissionControl(const Strand& strand, oxhelper::DeadlineTimerFactory timers = {});
  // Version 1 gives the version-2 controls, any other version the version-1 ones.
  UdpTransmissionControl(std::uint32_t version, std::weak_ptr<IUdpControlChannel> channel,
                         std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                         oxhelper::DeadlineTimerFactory timers = {});
  UdpTransmissionControl(const UdpTransmissionControl&) = delete;
  UdpTransmissionControl& operator=(const UdpTransmissionControl&) = delete;
  // Stops what was started, so that the controls let go of each other.
  ~UdpTransmissionControl();

  // Loss control, then flow control, then each is given the other.
  void Start();
  // Loss control, flow control, watchdog.
  void Stop();
  void SetCanSendCallback(Callback callback);
  void SetMetricsCallback(MetricsCallback callback);
  // A datagram enters the send queue.
  void AssignPacketNumber(IUdpCmdBuffer& buffer);
  // A datagram is handed to the socket.
  void OnSend(const std::shared_ptr<IUdpCmdBuffer>& buffer);
  bool MaySend();
  // The datagram to deliver now, or none (a control datagram, a duplicate,
  // or one that waits for a gap to close).
  std::shared_ptr<IUdpCmdBuffer> Receive(std::shared_ptr<IUdpCmdBuffer> buffer);
  std::shared_ptr<IUdpCmdBuffer> NextDeliverable();
  // The unacknowledged datagrams and the acknowledgement number.
  void Collect(IUnacknowledgedSink& sink) const;
  void StartHeartbeat(Callback due, Callback lost);

  const std::shared_ptr<PacketLossControlBase>& GetLossControl() const { return m_lossControl; }
  const std::shared_ptr<PacketFlowControlBase>& GetFlowControl() const { return m_flowControl; }
  const std::shared_ptr<UdpHeartbeatWatchdog>& GetWatchdog() const { return m_watchdog; }

 private:
  void ProcessControlBuffer(const IUdpCmdBuffer& buffer);

  std::weak_ptr<IUdpControlChannel> m_channel;
  std::shared_ptr<PacketLossControlBase> m_lossControl;
  std::shared_ptr<PacketFlowControlBase> m_flowControl;
  std::shared_ptr<UdpHeartbeatWatchdog> m_watchdog;
  bool m_started = false;
};

}  // namespace oxasiolib

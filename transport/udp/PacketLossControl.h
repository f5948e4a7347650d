#pragma once
// Packet loss control, version 1: the receiving half of reliable UDP.
//
// For every numbered datagram (flag 0x08) it learns the highest packet
// number received, records the numbers missing below it (CPacketGaps), asks
// the peer for them at once and again every 300 ms (a 150-ms check), hands
// the datagram to the receive cache of its stream (CReceiveCacheManager) and
// acknowledges: every 8 s while nothing is missing and everything is
// acknowledged, every 150 ms otherwise, at once when the interval changes
// and when more than 10 datagrams are unacknowledged.
//
//   CMD_UDP_ACKPACKETS (111), 8 bytes: acknowledgement number | highest
//     number sent (from the flow control), each uint32 LE (0 for none)
//   CMD_UDP_RESENDPACKETS (110), 12 bytes: 12 (uint16) | 0 (uint16) | first
//     missing | last missing (uint32 each)
//
// What a peer's numbers cannot make it do: a datagram more than 65536
// numbers ahead of the highest received is dropped and counted "tl" (its
// acknowledgement is not taken either), and the numbers kept missing stay
// within that window, so one datagram cannot make millions of gaps and
// resend requests. A datagram that no receive cache knows is dropped and
// counted on the connection as undecodable; when the receive caches' budget
// is exhausted the control ends the UDP path through the connection, once,
// and takes no further datagram.
//
// Every operation and timer handler runs on the connection's strand; the
// timers hold the control weakly, so one that fires after it is gone does
// nothing.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/RecurringTimer.h"
#include "transport/udp/CPacketGaps.h"
#include "transport/udp/PacketLossControlBase.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxasiolib {

class CReceiveCacheManager;
class IUdpControlChannel;
class UdpStatistics;

class PacketLossControl : public PacketLossControlBase {
 public:
  // How far ahead of the highest received number a datagram is taken.
  static constexpr std::uint32_t kReceiveWindow = 65536;
  static constexpr std::uint16_t kCmdResendPackets = 110;
  static constexpr std::uint16_t kCmdAckPackets = 111;

  // Timers come from the factory (the default factory when it is empty).
  static std::shared_ptr<PacketLossControl> Create(std::weak_ptr<IUdpControlChannel> channel,
                                                   std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                                   oxhelper::DeadlineTimerFactory timers = {});
  ~PacketLossControl() override;

  // The first missing number - 1 when one is missing, else the highest received.
  UdpPacketNumber GetAckNumber() const override;
  // The 150-ms gap check and the acknowledgement timer (8 s at first).
  void Start() override;
  // Stops both timers; then as every loss control.
  void Stop() override;
  // ProcessReceivedBuffer; a datagram whose data-stream header cannot be read
  // is logged ("CPacketLossControl::Process()") and dropped.
  std::shared_ptr<IUdpCmdBuffer> Process(std::shared_ptr<IUdpCmdBuffer> datagram) override;
  std::shared_ptr<IUdpCmdBuffer> TakeNextDeliverable() override;
  // Asks for what the peer sent beyond the highest received number, then
  // passes the acknowledgement to the flow control.
  void HandleUdpAckPackets(const oxhelper::CCommand& command) override;

  virtual std::shared_ptr<IUdpCmdBuffer> ProcessReceivedBuffer(std::shared_ptr<IUdpCmdBuffer> datagram);
  virtual void SendAckPackets();
  virtual void SendResendRequests(const std::vector<CPacketGaps::Range>& ranges);
  virtual void UpdateAckTimer();
  virtual void SendAckIfManyUnacknowledged();

  UdpPacketNumber GetHighestReceived() const { return m_highestReceived; }
  UdpPacketNumber GetLastAcknowledged() const { return m_lastAcknowledged; }
  boost::posix_time::time_duration GetAckInterval() const { return m_ackInterval; }
  const CPacketGaps& GetGaps() const { return m_gaps; }
  const std::shared_ptr<CReceiveCacheManager>& GetReceiveCacheManager() const { return m_caches; }

 protected:
  PacketLossControl(std::weak_ptr<IUdpControlChannel> channel, std::shared_ptr<UdpStatistics> statistics,
                    const Strand& strand, oxhelper::DeadlineTimerFactory timers);

  // One CMD_UDP_RESENDPACKETS for first .. last; nothing when last precedes first.
  void SendSingleRangeResendRequest(const UdpPacketNumber& first, const UdpPacketNumber& last);
  // Sends the command through the connection, when it still exists.
  void SendControlCommand(const oxhelper::CCommand& command);
  void Count(int counter, std::uint64_t n = 1);
  // Makes the gap check (on the strand) and starts it.
  void StartGapTimer(const boost::posix_time::time_duration& interval, bool recurring);
  // Arms the acknowledgement timer with the current interval.
  void RestartAckTimer();
  void OnGapTimer();
  void OnAckTimer(const boost::system::error_code& ec);

  std::weak_ptr<IUdpControlChannel> m_channel;
  const std::shared_ptr<UdpStatistics> m_statistics;
  const oxhelper::DeadlineTimerFactory m_timers;
  CPacketGaps m_gaps;
  UdpPacketNumber m_lastAcknowledged;
  boost::posix_time::time_duration m_ackInterval;
  std::shared_ptr<oxhelper::RecurringTimer> m_gapTimer;
  UdpPacketNumber m_highestReceived;
  const std::shared_ptr<CReceiveCacheManager> m_caches;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_ackTimer;
  bool m_running = false;
  // The UDP path was given up: no datagram is taken any more.
  bool m_pathEnded = false;

 private:
  // Ends the UDP path once the receive caches' budget is exhausted.
  void CheckBudget();
};

}  // namespace oxasiolib

#pragma once
// Packet flow control, version 2: version 1 with a send rate and an adaptive
// send-cache size, both driven by the measurements the peer's loss control
// reports in its extended acknowledgements and by the peer's resend requests.
//
// Sending is limited by a byte budget per 15 ms tick (rate x 15 ms) and by
// the send cache's capacity; a tick that follows a refusal calls the
// can-send callback, so the sender never waits for a wake-up that the
// refusal's cause no longer brings (a budget grown in between, a cache that
// grew instead of being freed); the second datagram of a probe pair (numbers
// ending in 0xF are marked 0x10, the next one 0x20) is never held back. The
// rate grows by a step tied to the partner's bandwidth with every
// acknowledgement and shrinks by 1/1.125 on loss; the send cache starts at
// 32,256 bytes, grows from the bandwidth-delay product, then by 1,008 bytes
// per freeing acknowledgement, shrinks to 80 % on every loss and regains its
// size along a cubic curve (phases 0 start, 1 growth, 2 recovery). Sizes stay
// within 32,256 .. 20,160,000 bytes.
//
// The peer's resend request comes in the single-range form (12 bytes) or
// batched: total size (uint16) | 10 bytes | count (uint16) | offset (uint16)
// | count values from the offset, (first, last) pairs.
//
// While started, the flow control exposes six live values as the statistics
// source "Udp Connection" (when a metrics registry is installed). Everything
// runs on the connection's strand; the tick timer holds the control weakly.

#include "core/runtime/DeadlineTimer.h"
#include "transport/udp/PacketFlowControl.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

namespace oxasiolib {

class PacketFlowControlv2 : public PacketFlowControl {
 public:
  static constexpr std::uint64_t kTickMicroseconds = 15000;
  static constexpr std::uint64_t kInitialRate = 151200000;
  static constexpr std::uint64_t kMinimalRate = 8064;
  static constexpr std::uint32_t kMinSendCacheSize = 32256;
  static constexpr std::uint32_t kMaxSendCacheSize = 20160000;
  static constexpr std::uint32_t kGrowthStep = 1008;
  // Loss after loss adds sizes to recover; the oldest (largest) goes first
  // past this many.
  static constexpr std::size_t kMaxDecreaseHistory = 256;

  enum Phase : std::uint32_t { Starting = 0, Growing = 1, Recovering = 2 };

  static std::shared_ptr<PacketFlowControlv2> Create(std::weak_ptr<IUdpControlChannel> channel,
                                                     std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                                     oxhelper::DeadlineTimerFactory timers = {});
  ~PacketFlowControlv2() override;

  std::uint32_t GetFreeSendCache() const override;
  void UpdateMeasurements(const UdpPacketNumber& n, const LinkMeasurementSummary& summary) override;
  void Start() override;
  void Shutdown() override;
  void PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) override;
  bool CanSend() override;
  void HandleResendPackets(const oxhelper::CCommand& command) override;
  void OnLoss(const UdpPacketNumber& n) override;

  std::uint64_t GetRate() const { return m_rate.load(); }
  std::uint32_t GetTickBudget() const { return m_tickBudget; }
  std::uint32_t GetBytesSentInTick() const { return m_bytesSent; }
  std::uint32_t GetPhase() const { return m_phase; }
  std::uint32_t GetSendCacheSize() const { return m_sendCacheSize.load(); }
  const LinkMeasurementSummary& GetSummary() const { return m_summary; }
  std::uint32_t GetStatisticsHandle() const { return m_statisticsHandle; }
  std::size_t GetDecreaseHistorySize() const { return m_decreaseHistory.size(); }
  // The size the cache regains after the last loss, clamped to 0 .. 2^32 - 1.
  std::uint32_t ComputeCubicTarget() const;

 private:
  PacketFlowControlv2(std::weak_ptr<IUdpControlChannel> channel, std::shared_ptr<UdpStatistics> statistics,
                      const Strand& strand, oxhelper::DeadlineTimerFactory timers);

  void ArmTick();
  void OnTick(const boost::system::error_code& ec);
  void ReduceRate();
  void DecreaseSendCache();
  void IncreaseSendCache();
  void SetSendCacheSize(std::uint64_t target);
  void StoreSummary(const LinkMeasurementSummary& summary);
  void LogSize(const void* key, std::uint32_t actual, std::uint32_t expected) const;

  // The tick's timers and the clock the measurements read.
  const oxhelper::DeadlineTimerFactory m_timers;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_tickTimer;
  std::uint32_t m_bytesSent = 0;
  std::uint32_t m_tickBudget = 0;
  bool m_probing = false;
  // CanSend said no since the last tick.
  bool m_refusedInTick = false;
  std::uint32_t m_phase = Starting;
  std::atomic<std::uint32_t> m_sendCacheSize{0};
  std::uint32_t m_sizeBeforeDecrease = 0;
  std::deque<std::uint32_t> m_decreaseHistory;
  LinkMeasurementSummary m_summary;
  std::atomic<std::uint64_t> m_rate{0};
  UdpPacketNumber m_lossMark;
  std::uint64_t m_previousRate = 0;
  std::uint64_t m_lastLossTime = 0;
  std::uint64_t m_lastSendTime = 0;
  std::uint32_t m_statisticsHandle = 0;
  bool m_running = false;
  // Live copies of the summary's figures for the metrics registry.
  std::atomic<std::uint64_t> m_partnerBandwidth{0};
  std::atomic<std::uint64_t> m_partnerReceiveRate{0};
  std::atomic<std::uint32_t> m_receiveRate{0};
};

}  // namespace oxasiolib

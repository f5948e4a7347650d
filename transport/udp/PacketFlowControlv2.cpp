/*
 * Decides when the connection may send, by a byte budget per tick and by the size of the send
 * cache. CanSend asks both gates, PrepareBufferForSend charges each datagram to the budget, and
 * OnTick clears the charge and wakes a refused sender. Acknowledgements reach UpdateMeasurements,
 * which can widen both gates; resend requests reach OnLoss, which narrows the cache and, once per
 * loss episode, the rate. These paths share the phase, the loss mark and the sizes without a lock,
 * so they rely on the strand. Start must come first: until then the tick budget is 0.
 */
#include "transport/udp/PacketFlowControlv2.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"
#include "statistics/StatisticsMetricsRegistry.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpMeasurementClock.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace oxasiolib {

namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr double kDecreaseFactor = 0.8;
constexpr double kRateReductionDivisor = 1.125;
constexpr double kCubicConstant = 0.4;
// Both allowances are microseconds added to the mean round trip. They also keep the divisor in
// ReduceRate above zero while no round trip has been measured.
constexpr std::uint64_t kRoundTripAllowance = 10000;
constexpr std::uint64_t kRateFallbackAllowance = 150000;
constexpr std::uint64_t kBudgetIncrease = 10;

// A non-negative double as unsigned 32 bits: clamped first, since the
// conversion of a value out of range is undefined.
std::uint32_t ClampToU32(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= static_cast<double>(kMaxU32)) return kMaxU32;
  return static_cast<std::uint32_t>(value);
}

std::uint64_t ClampToU64(double value) {
  if (!(value > 0)) return 0;
  // The limit lies just below 2^64 (about 1.845e19), so the cast below it is always defined.
  if (value >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::shared_ptr<PacketFlowControlv2> PacketFlowControlv2::Create(std::weak_ptr<IUdpControlChannel> channel,
                                                                 std::shared_ptr<UdpStatistics> statistics,
                                                                 const Strand& strand,
                                                                 oxhelper::DeadlineTimerFactory timers) {
  return std::shared_ptr<PacketFlowControlv2>(
      new PacketFlowControlv2(std::move(channel), std::move(statistics), strand, std::move(timers)));
}

PacketFlowControlv2::PacketFlowControlv2(std::weak_ptr<IUdpControlChannel> channel,
                                         std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                         oxhelper::DeadlineTimerFactory timers)
    : PacketFlowControl(std::move(channel), std::move(statistics), strand),
      m_timers(oxhelper::OrDefault(std::move(timers))),
      m_tickTimer(m_timers(strand.get_inner_executor().context())) {}

PacketFlowControlv2::~PacketFlowControlv2() {
  // Covers an object destroyed without Shutdown: the registry was given the addresses of members,
  // which end with this object.
  if (m_statisticsHandle != 0) oxhelper::StatisticsMetricsRegistry::UnregisterCounterSet(m_statisticsHandle);
}

std::uint32_t PacketFlowControlv2::GetFreeSendCache() const { return m_sendCache->GetFreeSpace(); }

void PacketFlowControlv2::Start() {
  // Set before ArmTick, which does nothing while this is false.
  m_running = true;
  ArmTick();
  // A handle of 0 means not registered, so a second Start keeps the existing counter set instead
  // of adding another.
  if (m_statisticsHandle == 0) {
    using Registry = oxhelper::StatisticsMetricsRegistry;
    m_statisticsHandle = Registry::RegisterCounterSet(L"Udp Connection");
    if (m_statisticsHandle != 0) {
      Registry::AttachCounter1(m_statisticsHandle, &m_sendCacheSize);
      Registry::AttachCounter2(m_statisticsHandle, &m_partnerBandwidth);
      Registry::AttachCounter3(m_statisticsHandle, &m_resendRequests);
      Registry::AttachCounter4(m_statisticsHandle, &m_rate);
      Registry::AttachCounter5(m_statisticsHandle, &m_partnerReceiveRate);
      Registry::AttachCounter6(m_statisticsHandle, &m_receiveRate);
    }
  }
  m_rate = kInitialRate;
  // 15,000 us at 151,200,000 bytes per second gives a first budget of 2,268,000 bytes per tick.
  m_tickBudget = SaturatedU32(kTickMicroseconds * kInitialRate / 1000000);
  m_sendCacheSize = kMinSendCacheSize;
  m_sendCache->SetCapacity(kMinSendCacheSize);
}

void PacketFlowControlv2::Shutdown() {
  // Cancelling cannot recall a tick handler that is already queued; this flag makes such a handler
  // return without arming the timer again.
  m_running = false;
  m_tickTimer->Cancel();
  PacketFlowControl::Shutdown();
  if (m_statisticsHandle != 0) oxhelper::StatisticsMetricsRegistry::UnregisterCounterSet(m_statisticsHandle);
  m_statisticsHandle = 0;
}

void PacketFlowControlv2::ArmTick() {
  if (!m_running) return;
  // The handler holds only a weak pointer, so a pending tick does not prolong the object's life.
  // shared_from_this needs a shared owner, which is why objects come from Create and the
  // constructor arms nothing.
  std::weak_ptr<PacketFlowControlv2> weak = std::static_pointer_cast<PacketFlowControlv2>(shared_from_this());
  oxhelper::AsyncWaitOn(*m_tickTimer, boost::posix_time::microseconds(kTickMicroseconds), GetStrand(),
                        [weak](const boost::system::error_code& ec) {
                          if (std::shared_ptr<PacketFlowControlv2> self = weak.lock()) self->OnTick(ec);
                        });
}

void PacketFlowControlv2::OnTick(const boost::system::error_code& ec) {
  // A cancelled wait ends here; any other timer error is logged below and the tick still goes on,
  // since stopping would leave the budget spent for good.
  if (ec == boost::asio::error::operation_aborted || !m_running) return;
  const std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  if (!channel || channel->IsClosing()) return;
  if (ec && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"PacketFlowControlv2::StartSending(): %1%: %2%") % ec.value() %
                               oxhelper::StringToWString(ec.message()),
                           200);
  }
  // Also after a refusal while the budget was not reached: the budget may
  // have grown since (an acknowledgement), or the refusal was the send
  // cache's, and nothing else would wake the sender.
  const bool wake = m_bytesSent >= m_tickBudget || m_refusedInTick;
  // Both are cleared before NotifyCanSend because the callback may call CanSend at once: it must
  // see a fresh budget, and a new refusal must survive until the next tick.
  m_bytesSent = 0;
  m_refusedInTick = false;
  ArmTick();
  if (wake) NotifyCanSend();
}

bool PacketFlowControlv2::CanSend() {
  // While the second half of a probe pair is due, neither the budget nor the send cache is asked.
  // The budget is tested before the base class, so a spent budget alone is enough to refuse.
  bool can = m_probing;
  if (!can && m_bytesSent < m_tickBudget) can = PacketFlowControl::CanSend();
  if (can) {
    // This is the time of the permission, not of the write; ComputeCubicTarget measures from the
    // last loss up to it.
    m_lastSendTime = UdpMeasurementMicroseconds(m_timers);
    return true;
  }
  if (m_bytesSent >= m_tickBudget) Count(UdpStatistics::FlowControl);
  m_refusedInTick = true;
  return false;
}

void PacketFlowControlv2::PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) {
  if (!buffer) return;
  PacketFlowControl::PrepareBufferForSend(buffer);
  // A datagram numbered 0x2F opens a pair and the next one without the bypass flag, say 0x30,
  // closes it. Bypass datagrams in between leave the pair open.
  if ((buffer->GetPacketNumber().GetValue() & 0xF) == 0xF) {
    buffer->AddFlags(UDPFLAG_PROBE_START);
    m_probing = true;
  } else if (m_probing && !buffer->IsBypass()) {
    buffer->AddFlags(UDPFLAG_PROBE_SECOND);
    m_probing = false;
  }
  // Bypass and probe datagrams are charged too, so they can push the count past the budget; the
  // comparisons therefore use >= and not equality.
  m_bytesSent = SaturatedU32(std::uint64_t{m_bytesSent} + buffer->GetTotalSize());
}

// The key is the address of a static local to each call site, which keeps the rate limits of the
// two messages apart.
void PacketFlowControlv2::LogSize(const void* key, std::uint32_t actual, std::uint32_t expected) const {
  if (oxhelper::GetLogLevel() > 300) return;
  oxhelper::LogRateLimited(
      300, key,
      boost::wformat(L"PacketFlowControlv2[%1%]::IsSizeAsExpected(): size is %2% bytes, expected bytes: %3%") %
          GetConnectionId() % actual % expected);
}

void PacketFlowControlv2::HandleResendPackets(const oxhelper::CCommand& command) {
  const std::uint32_t size = command.GetData() != nullptr ? command.GetLength() : 0;
  if (size == kResendRequestSize) {
    PacketFlowControl::HandleResendPackets(command);
    return;
  }
  if (size < 16) {
    static const int key = 0;
    LogSize(&key, size, 16);
    return;
  }
  const std::uint8_t* p = command.GetData();
  const std::uint32_t total = oxplatform::GetUInt16LE(p);
  const std::uint32_t count = oxplatform::GetUInt16LE(p + 12);
  const std::uint32_t offset = oxplatform::GetUInt16LE(p + 14);
  if (total < count + 16) {
    static const int key = 0;
    LogSize(&key, total, count + 16);
    return;
  }
  // The offset counts from the start of the data. With count 4 and offset 16 the command needs 32
  // bytes and holds two pairs, at 16 and 24. The sum cannot overflow, as both fields are 16 bits
  // wide. An odd count would leave a first number without its last.
  if (count == 0 || count % 2 != 0 || size < offset + 4 * count) return;
  UdpPacketNumber last;
  std::set<UdpPacketNumber, UdpPacketNumber::Less> resent;
  for (std::uint32_t i = 0; i < count; i += 2) {
    const UdpPacketNumber first(oxplatform::GetUInt32LE(p + offset + 4 * i));
    last = UdpPacketNumber(oxplatform::GetUInt32LE(p + offset + 4 * i + 4));
    ResendRange(first, last, resent);
    m_resendRequests += last.GetValue() - first.GetValue() + 1;
  }
  // One call for the whole batch, with the end of its final pair, so a command with many ranges
  // shrinks the send cache once.
  OnLoss(last);
}

void PacketFlowControlv2::OnLoss(const UdpPacketNumber& n) {
  m_lastLossTime = UdpMeasurementMicroseconds(m_timers);
  // Counts the rest of the budget as used, and the tick starts over, so a full interval passes
  // before the charge is cleared.
  m_bytesSent = m_tickBudget;
  ArmTick();
  // The rate falls once per episode. With the mark at 100 and 140 sent, a loss at 120 cuts the
  // rate and moves the mark to 140; a loss at 130 then shrinks only the cache.
  if (m_lossMark.IsLessThan(n)) {
    m_lossMark = m_highestSent;
    ReduceRate();
  }
  DecreaseSendCache();
  // Set last, because ReduceRate still has to see whether the loss came in the Starting phase.
  m_phase = Recovering;
}

void PacketFlowControlv2::ReduceRate() {
  m_previousRate = m_rate;
  std::uint64_t rate = m_rate;
  if (m_phase == Starting && m_summary.partnerReceiveRate != 0) {
    rate = m_summary.partnerReceiveRate * 1008;
  } else {
    if (m_phase == Starting) {
      // With no receive rate reported, the rate is estimated as one send cache per round trip plus
      // allowance: 32,256 bytes over 50 ms + 150 ms is 161,280 bytes per second, and 143,360 after
      // the division.
      rate = std::uint64_t{m_sendCacheSize} * 1000000 / (m_summary.meanRoundTripTime + kRateFallbackAllowance);
    }
    rate = ClampToU64(static_cast<double>(rate) / kRateReductionDivisor);
  }
  rate = std::max(rate, kMinimalRate);
  m_rate = rate;
  // Splitting the rate gives the same result as rate * 15 / 1000 without overflowing: 143,360
  // becomes 2,145 + 5 = 2,150 bytes.
  m_tickBudget = SaturatedU32(rate / 1000 * 15 + rate % 1000 * 15 / 1000);
}

void PacketFlowControlv2::DecreaseSendCache() {
  const std::uint32_t size = m_sendCacheSize;
  m_sizeBeforeDecrease = size;
  // The size before each loss is kept, newest at the back; IncreaseSendCache takes them off again
  // as the cache regains them.
  m_decreaseHistory.push_back(size);
  if (m_decreaseHistory.size() > kMaxDecreaseHistory) m_decreaseHistory.pop_front();
  const std::uint32_t reduced = static_cast<std::uint32_t>(size * kDecreaseFactor);
  if (reduced != size) SetSendCacheSize(reduced);
}

void PacketFlowControlv2::SetSendCacheSize(std::uint64_t target) {
  const std::uint32_t size =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(target, kMinSendCacheSize, kMaxSendCacheSize));
  m_sendCacheSize = size;
  m_sendCache->SetCapacity(size);
}

std::uint32_t PacketFlowControlv2::ComputeCubicTarget() const {
  const double w = m_sizeBeforeDecrease;
  const std::uint64_t now = UdpMeasurementMicroseconds(m_timers);
  const std::uint64_t t = m_lastSendTime > m_lastLossTime ? m_lastSendTime - m_lastLossTime
                          : now > m_lastLossTime          ? now - m_lastLossTime
                                                          : 0;
  // The cube root is the time in seconds the curve needs to return to the old size. At time zero
  // the cubic term is -0.4 * w / 2, so the curve starts at 80 % of w, where the decrease left it.
  // For w = 32,256 it is back after about 25.3 seconds.
  const double x = static_cast<double>(t) / 1e6 +
                   static_cast<double>(m_summary.meanRoundTripTime + kRoundTripAllowance) / 1e6 -
                   std::cbrt(static_cast<double>(m_sizeBeforeDecrease / 2));
  return ClampToU32(w + kCubicConstant * x * x * x);
}

void PacketFlowControlv2::IncreaseSendCache() {
  const std::uint32_t size = m_sendCacheSize;
  std::uint64_t target = size;
  switch (m_phase) {
    case Starting: {
      if (m_summary.partnerReceiveRate == 0) return;
      const double bdp = static_cast<double>(m_summary.partnerReceiveRate) *
                         static_cast<double>(m_summary.meanRoundTripTime + kRoundTripAllowance) * kGrowthStep / 1e6;
      // A receive rate of 1,000 and a round trip of 40 ms give 1,000 * 50,000 * 1,008 / 1e6 =
      // 50,400 bytes. Until a receive rate is known, the phase stays Starting and the size does
      // not move.
      target = ClampToU32(bdp);
      m_phase = Growing;
      break;
    }
    case Growing: {
      if (m_summary.roundTripIncreased) return;
      if (m_lastLossTime > 0) {
        const std::uint32_t cubic = ComputeCubicTarget();
        if (size < cubic) target = size + (cubic - size) / size;
      } else {
        target = std::uint64_t{size} + kGrowthStep;
      }
      break;
    }
    case Recovering: {
      target = ComputeCubicTarget();
      // Recovery ends when every recorded size is regained. With 100,000 and 80,000 stored, a
      // target of 85,000 removes only the 80,000 and the phase stays.
      while (!m_decreaseHistory.empty() && m_decreaseHistory.back() <= target) {
        m_decreaseHistory.pop_back();
        // Tested before the log reads back(), which is undefined on an empty deque; the break
        // leaves the loop, not the switch, so the new target is still applied.
        if (m_decreaseHistory.empty()) {
          m_phase = Growing;
          break;
        }
        if (oxhelper::GetLogLevel() <= 70) {
          oxhelper::LogFormatted(
              boost::wformat(L"PacketFlowControlv2::IncreaseSendCacheSize(): UDP SendCache now %1%, should reach %2%") %
                  target % m_decreaseHistory.back(),
              70);
        }
      }
      break;
    }
    default:
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogText(L"PacketFlowControlv2::IncreaseSendCacheSize(): wrong FlowControl phase", 300);
      }
      return;
  }
  if (target != size) SetSendCacheSize(target);
}

void PacketFlowControlv2::StoreSummary(const LinkMeasurementSummary& summary) {
  m_summary = summary;
  m_partnerBandwidth = summary.partnerBandwidth;
  m_partnerReceiveRate = summary.partnerReceiveRate;
  m_receiveRate = summary.receiveRate;
}

void PacketFlowControlv2::UpdateMeasurements(const UdpPacketNumber& n, const LinkMeasurementSummary& summary) {
  // The plain acknowledgement passes an empty summary; skipping it keeps the last measured
  // figures.
  if (summary.meanRoundTripTime != 0 || summary.roundTripDeviation != 0 || summary.partnerReceiveRate != 0 ||
      summary.partnerBandwidth != 0 || summary.roundTripIncreased) {
    StoreSummary(summary);
  }
  // Growth needs an acknowledgement beyond the loss mark, that is, for a datagram sent after the
  // last rate cut.
  if (m_sendCache->IsJustFreed() && m_lossMark.IsLessThan(n)) IncreaseSendCache();

  std::uint64_t increase = kBudgetIncrease;
  const std::uint64_t rate = m_rate;
  const std::uint64_t bandwidth = m_summary.partnerBandwidth;
  if (bandwidth > rate) {
    const std::uint64_t d = rate < m_previousRate ? bandwidth / 9 : bandwidth - rate;
    // The step goes by powers of ten: a gap of 1,000,000 gives 8e6, rounded up to 1e7, so 15
    // bytes. After a cut, a ninth of the bandwidth stands in for the gap.
    const double step = std::pow(10.0, std::ceil(std::log10(8.0 * static_cast<double>(d)))) * 1.5e-6;
    increase = std::max(kBudgetIncrease, ClampToU64(step));
  }
  m_tickBudget = SaturatedU32(std::uint64_t{m_tickBudget} + std::min<std::uint64_t>(increase, kMaxU32));
  // Derived from the budget so that the two stay in step: 2,160 bytes per tick is 144,000 bytes
  // per second.
  m_rate = std::uint64_t{m_tickBudget} * 1000 / 15;
}

}  // namespace oxasiolib

/*
 * Tracks which datagram numbers have arrived, asks the peer for missing ones and acknowledges the
 * rest. Process takes each received datagram, passes its acknowledgement to the flow control,
 * updates the gaps and returns the datagram if it can be delivered now; TakeNextDeliverable then
 * yields those that were waiting in the caches. Two timers back this up: one repeats requests for
 * open gaps, the other sends acknowledgements at a busy or an idle pace. The gaps, the highest
 * received number and the last acknowledged number drive all of it and are used without a lock, on
 * the strand. Once the caches exceed their budget, the path ends for good.
 */
#include "transport/udp/PacketLossControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"
#include "transport/udp/CReceiveCacheManager.h"
#include "transport/udp/CUDPReceiveCache.h"
#include "transport/udp/IFlowControlAccess.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace oxasiolib {

namespace {

const boost::posix_time::time_duration kGapCheckInterval = boost::posix_time::milliseconds(150);
const boost::posix_time::time_duration kBusyAckInterval = boost::posix_time::milliseconds(150);
const boost::posix_time::time_duration kIdleAckInterval = boost::posix_time::seconds(8);
constexpr std::uint32_t kManyUnacknowledged = 10;

}  // namespace

std::shared_ptr<PacketLossControl> PacketLossControl::Create(std::weak_ptr<IUdpControlChannel> channel,
                                                             std::shared_ptr<UdpStatistics> statistics,
                                                             const Strand& strand, oxhelper::DeadlineTimerFactory timers) {
  return std::shared_ptr<PacketLossControl>(
      new PacketLossControl(std::move(channel), std::move(statistics), strand, std::move(timers)));
}

PacketLossControl::PacketLossControl(std::weak_ptr<IUdpControlChannel> channel,
                                     std::shared_ptr<UdpStatistics> statistics, const Strand& strand,
                                     oxhelper::DeadlineTimerFactory timers)
    : PacketLossControlBase(strand),
      m_channel(std::move(channel)),
      m_statistics(std::move(statistics)),
      m_timers(oxhelper::OrDefault(std::move(timers))),
      m_gaps(m_timers),
      m_ackInterval(kIdleAckInterval),
      m_caches(CReceiveCacheManager::Create()),
      m_ackTimer(oxhelper::MakeDeadlineTimer(strand.get_inner_executor().context(), m_timers)) {}

PacketLossControl::~PacketLossControl() {
  // Needed when the object goes away without Stop, which otherwise ends the timer.
  if (m_gapTimer) m_gapTimer->Stop();
}

UdpPacketNumber PacketLossControl::GetAckNumber() const {
  const UdpPacketNumber firstGap = m_gaps.GetFirstGap();
  // Everything up to this number has arrived or been given up. With 1, 2 and 5 received, the first
  // gap is 3 and the result is 2.
  return firstGap.IsValid() ? firstGap - 1 : m_highestReceived;
}

void PacketLossControl::Start() {
  m_running = true;
  StartGapTimer(kGapCheckInterval, true);
  RestartAckTimer();
}

void PacketLossControl::Stop() {
  m_running = false;
  if (m_gapTimer) {
    m_gapTimer->Stop();
    m_gapTimer.reset();
  }
  m_ackTimer->Cancel();
  PacketLossControlBase::Stop();
}

void PacketLossControl::StartGapTimer(const boost::posix_time::time_duration& interval, bool recurring) {
  if (m_gapTimer) m_gapTimer->Stop();
  std::weak_ptr<PacketLossControl> weak = std::static_pointer_cast<PacketLossControl>(shared_from_this());
  const Strand strand = GetStrand();
  m_gapTimer = oxhelper::RecurringTimer::Create(
      strand.get_inner_executor().context(),
      [weak, strand]() {
        // The timer's callback is moved onto the strand, where the gaps may be touched. The weak
        // pointer lets the object go while a post is pending, and OnGapTimer checks m_running for
        // one that arrives after Stop.
        boost::asio::post(strand, [weak]() {
          if (std::shared_ptr<PacketLossControl> self = weak.lock()) self->OnGapTimer();
        });
      },
      interval, true, recurring, m_timers);
}

void PacketLossControl::OnGapTimer() {
  if (!m_running) return;
  SendResendRequests(m_gaps.CollectDue());
}

void PacketLossControl::RestartAckTimer() {
  std::weak_ptr<PacketLossControl> weak = std::static_pointer_cast<PacketLossControl>(shared_from_this());
  oxhelper::AsyncWaitOn(*m_ackTimer, m_ackInterval, GetStrand(), [weak](const boost::system::error_code& ec) {
    if (std::shared_ptr<PacketLossControl> self = weak.lock()) self->OnAckTimer(ec);
  });
}

void PacketLossControl::OnAckTimer(const boost::system::error_code& ec) {
  // Restarting or cancelling the timer ends the old wait with an error; returning here keeps a
  // single chain of waits alive.
  if (ec || !m_running) return;
  std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  if (!channel || channel->IsClosing()) return;
  SendAckPackets();
  RestartAckTimer();
}

std::shared_ptr<IUdpCmdBuffer> PacketLossControl::Process(std::shared_ptr<IUdpCmdBuffer> datagram) {
  try {
    return ProcessReceivedBuffer(std::move(datagram));
  } catch (const oxhelper::CCmdDataStreamException& e) {
    // A datagram that fails to parse is dropped alone and the connection goes on; exceptions of
    // other types pass through to the caller.
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimitedText(
          300, &key, L"CPacketLossControl::Process() exception: " + oxhelper::StringToWString(e.what()));
    }
    return nullptr;
  }
}

std::shared_ptr<IUdpCmdBuffer> PacketLossControl::ProcessReceivedBuffer(std::shared_ptr<IUdpCmdBuffer> datagram) {
  if (!datagram || m_pathEnded) return nullptr;
  if (!datagram->IsNumbered()) return datagram;
  const UdpPacketNumber n = datagram->GetPacketNumber();
  // The number that would arrive next if nothing were lost; a smaller one is late, either filling
  // a gap or repeating.
  const UdpPacketNumber expected = m_highestReceived + 1;
  const bool unnumbered = datagram->IsUnnumbered();
  const bool late = n.IsLessThan(expected);
  // An unnumbered datagram's number takes no part in the order.
  if (!unnumbered && !late && n.DistanceFrom(m_highestReceived) > kReceiveWindow) {
    Count(UdpStatistics::TooLate);
    return nullptr;
  }

  // Comes after the window test, so a datagram too far ahead has no effect on the send cache
  // either.
  if (m_flowControl) m_flowControl->Acknowledge(datagram->GetAckNumber());

  std::shared_ptr<CUDPReceiveCache> cache = m_caches->GetCache(*datagram);
  if (!cache) {
    if (m_caches->IsBudgetExhausted()) {
      CheckBudget();
    } else if (std::shared_ptr<IUdpControlChannel> channel = m_channel.lock()) {
      channel->CountUndecodableDatagram();
    }
    // The number is not recorded as received, so it stays in the gaps or becomes one when a later
    // datagram arrives, and is requested again.
    return nullptr;
  }
  // Worked out before the gaps change, since removing n would move the acknowledgement number.
  // With 2 acknowledged, 3 is in order and 6 has to wait.
  const bool inOrder = !n.IsGreaterThan(GetAckNumber() + 1);

  std::shared_ptr<IUdpCmdBuffer> result;
  if (unnumbered) {
    result = cache->DeliverOrCache(std::move(datagram), inOrder);
    CheckBudget();
    return result;
  }
  if (!late) {
    result = cache->DeliverOrCache(std::move(datagram), inOrder);
    if (expected.IsLessThan(n)) {
      // If 5 was the highest and 9 arrives, 6 to 8 become gaps and are requested at once; the gap
      // timer repeats the request for those still missing.
      m_gaps.AddGaps(expected, n - 1);
      SendSingleRangeResendRequest(expected, n - 1);
      UpdateAckTimer();
    }
  } else {
    if (m_gaps.Remove(n)) {
      result = cache->DeliverOrCache(std::move(datagram), inOrder);
      UpdateAckTimer();
    } else {
      // No gap had this number: it came before, or its gap fell out of the window. The peer may
      // have missed the acknowledgement, so one goes out now.
      Count(UdpStatistics::Duplicate);
      SendAckPackets();
    }
    // A late arrival with older numbers still missing suggests that those were lost again, so the
    // gaps below n are collected for another request.
    if (!inOrder) SendResendRequests(m_gaps.CollectUpTo(n - 1));
  }

  if (n.IsGreaterThan(m_highestReceived)) {
    m_highestReceived = n;
    // Gaps older than the receive window are given up; otherwise one datagram that never comes
    // would hold the acknowledgement number back forever.
    m_gaps.RemoveBefore(m_highestReceived - (kReceiveWindow - 1));
  }
  UpdateAckTimer();
  SendAckIfManyUnacknowledged();
  CheckBudget();
  return result;
}

void PacketLossControl::CheckBudget() {
  if (m_pathEnded || !m_caches->IsBudgetExhausted()) return;
  // Set before EndUdpPath is called, so that a call coming back in finds the path ended and the
  // shutdown is asked for once.
  m_pathEnded = true;
  if (oxhelper::GetLogLevel() <= 300) {
    std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
    oxhelper::LogFormatted(boost::wformat(L"PacketLossControl[%1%]::ProcessReceivedBuffer(): the receive caches hold "
                                          L"%2% bytes in %3% caches, more than allowed: ending the UDP path") %
                               (channel ? channel->GetConnectionId() : 0) % m_caches->GetChargedBytes() %
                               m_caches->GetCacheCount(),
                           300);
  }
  if (std::shared_ptr<IUdpControlChannel> channel = m_channel.lock()) channel->EndUdpPath();
}

// Hands out one datagram per call and null when none is ready, because filling one gap can release
// several.
std::shared_ptr<IUdpCmdBuffer> PacketLossControl::TakeNextDeliverable() {
  if (m_pathEnded) return nullptr;
  std::shared_ptr<CUDPReceiveCache> cache = m_caches->FindDeliverable();
  return cache ? cache->TakeNext() : nullptr;
}

void PacketLossControl::HandleUdpAckPackets(const oxhelper::CCommand& command) {
  const std::uint32_t size = command.GetData() != nullptr ? command.GetLength() : 0;
  if (size < 8) {
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300) {
      std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
      oxhelper::LogRateLimited(
          300, &key,
          boost::wformat(L"PacketLossControl[%1%]::HandleUdpAckPackets size is %2% bytes, expected bytes: %3%") %
              (channel ? channel->GetConnectionId() : 0) % size % 8);
    }
    return;
  }
  const std::uint8_t* p = command.GetData();
  const UdpPacketNumber acknowledged(oxplatform::GetUInt32LE(p));
  const UdpPacketNumber highestSent(oxplatform::GetUInt32LE(p + 4));
  // Finds losses at the tail, which no later datagram would reveal: with 7 received and 9 sent, 8
  // to 9 are requested. They are not added to the gaps, as the highest received number has not
  // passed them.
  if (m_highestReceived.IsLessThan(highestSent)) SendSingleRangeResendRequest(m_highestReceived + 1, highestSent);
  if (m_flowControl) {
    // The acknowledgement goes first, so the flow control sees the freed send cache when it
    // decides on growth in UpdateMeasurements.
    m_flowControl->Acknowledge(acknowledged);
    m_flowControl->UpdateMeasurements(acknowledged, LinkMeasurementSummary{});
  }
}

void PacketLossControl::SendAckPackets() {
  // The command also carries our highest sent number. Without a flow control nothing is sent, and
  // m_lastAcknowledged must stay as it is.
  if (!m_flowControl) return;
  const UdpPacketNumber ack = GetAckNumber();
  std::uint8_t data[8];
  oxplatform::PutUInt32LE(data, ack.GetValue());
  oxplatform::PutUInt32LE(data + 4, m_flowControl->GetHighestSentPacketNumber().GetValue());
  SendControlCommand(oxhelper::CCommand(kCmdAckPackets, data, sizeof data));
  m_lastAcknowledged = ack;
}

void PacketLossControl::SendResendRequests(const std::vector<CPacketGaps::Range>& ranges) {
  for (const CPacketGaps::Range& range : ranges) SendSingleRangeResendRequest(range.first, range.second);
}

void PacketLossControl::SendSingleRangeResendRequest(const UdpPacketNumber& first, const UdpPacketNumber& last) {
  if (last.IsLessThan(first)) return;
  // Both ends are included, so 6 to 8 counts as 3.
  Count(UdpStatistics::ResendRequested, std::uint64_t{last.DistanceFrom(first)} + 1);
  std::uint8_t data[12];
  // The single-range form: its own size, a zero field, then first and last, 12 bytes in all.
  // PacketFlowControlv2 tells it from the batched form by that size.
  oxplatform::PutUInt16LE(data, 12);
  oxplatform::PutUInt16LE(data + 2, 0);
  oxplatform::PutUInt32LE(data + 4, first.GetValue());
  oxplatform::PutUInt32LE(data + 8, last.GetValue());
  SendControlCommand(oxhelper::CCommand(kCmdResendPackets, data, sizeof data));
}

void PacketLossControl::UpdateAckTimer() {
  const boost::posix_time::time_duration wanted =
      m_gaps.HasGaps() || m_lastAcknowledged.IsLessThan(m_highestReceived) ? kBusyAckInterval : kIdleAckInterval;
  // Without this test every datagram would restart the timer, and under steady traffic it might
  // never expire.
  if (wanted == m_ackInterval) return;
  m_ackInterval = wanted;
  if (m_running) RestartAckTimer();
  SendAckPackets();
}

void PacketLossControl::SendAckIfManyUnacknowledged() {
  // With 20 acknowledged, number 31 triggers an acknowledgement without waiting for the timer. The
  // distance is unsigned and does not tell which number is ahead, hence the second test.
  if (m_highestReceived.DistanceFrom(m_lastAcknowledged) > kManyUnacknowledged &&
      m_lastAcknowledged.IsLessThan(m_highestReceived)) {
    SendAckPackets();
  }
}

void PacketLossControl::SendControlCommand(const oxhelper::CCommand& command) {
  if (std::shared_ptr<IUdpControlChannel> channel = m_channel.lock()) channel->SendUdpControlCommand(command);
}

void PacketLossControl::Count(int counter, std::uint64_t n) {
  if (!m_statistics) return;
  // Limited first, because a range of 32-bit numbers can be larger than an int holds.
  m_statistics->Count(counter, static_cast<int>(std::min<std::uint64_t>(n, std::numeric_limits<int>::max())));
}

}  // namespace oxasiolib

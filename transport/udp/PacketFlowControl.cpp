/*
 * Numbers outgoing datagrams, holds the written ones until they are acknowledged, and sends held
 * ones again on request. AssignPacketNumber must come before PrepareBufferForSend, which files the
 * datagram in the send cache and raises the highest number sent. Acknowledge checks against that
 * mark and empties the cache, while HandleResendPackets reads from it without removing anything.
 * Apart from the protection counter and the atomic request count, the state has no lock and relies
 * on the callers being serialised.
 */
#include "transport/udp/PacketFlowControl.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/IPacketLossControlAccess.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace oxasiolib {

namespace {

// Protected buffers answer type 112, so they pass this test although the commands inside them, 57
// and 117, are not listed.
bool IsNumberedType(std::uint16_t type) {
  return type == 107 || type == 112 || type == 116 || type == 118 || type == 119;
}

}  // namespace

std::shared_ptr<PacketFlowControl> PacketFlowControl::Create(std::weak_ptr<IUdpControlChannel> channel,
                                                             std::shared_ptr<UdpStatistics> statistics,
                                                             const Strand& strand) {
  return std::shared_ptr<PacketFlowControl>(new PacketFlowControl(std::move(channel), std::move(statistics), strand));
}

PacketFlowControl::PacketFlowControl(std::weak_ptr<IUdpControlChannel> channel,
                                     std::shared_ptr<UdpStatistics> statistics, const Strand& strand)
    : PacketFlowControlBase(strand),
      m_channel(std::move(channel)),
      m_statistics(std::move(statistics)),
      m_sendCache(std::make_shared<CUDPSendCache>(kSendCacheCapacity)) {}

PacketFlowControl::~PacketFlowControl() = default;

void PacketFlowControl::Count(int counter, std::uint64_t n) {
  if (!m_statistics || n == 0) return;
  // The count is 64 bits wide but the statistics take an int, so a request for 4294967296 numbers
  // is counted as 2147483647.
  m_statistics->Count(counter, static_cast<int>(std::min<std::uint64_t>(n, std::numeric_limits<int>::max())));
}

std::uint64_t PacketFlowControl::GetConnectionId() const {
  const std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  return channel ? channel->GetConnectionId() : 0;
}

void PacketFlowControl::Acknowledge(const UdpPacketNumber& n) {
  // The mark is the highest number prepared for sending, not the highest assigned, so a datagram
  // still waiting to be written cannot be acknowledged.
  if (n.IsGreaterThan(m_highestSent)) {
    ++m_refusedAcknowledgements;
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(
          300, &key,
          boost::wformat(L"UdpConnection[%1%]::PacketFlowControl::Acknowledge: acknowledgement %2% past the highest "
                         L"number sent %3% refused (%4% so far)") %
              GetConnectionId() % n.GetValue() % m_highestSent.GetValue() % m_refusedAcknowledgements);
    }
    return;
  }
  if (m_sendCache->ReleaseUpTo(n)) NotifyCanSend();
}

void PacketFlowControl::AssignPacketNumber(IUdpCmdBuffer& buffer) {
  if (!IsNumberedType(buffer.GetCCmdType())) {
    buffer.SetPacketNumber(UdpPacketNumber::None());
    return;
  }
  buffer.AddFlags(UDPFLAG_NUMBERED);
  if (buffer.IsProtected()) {
    std::lock_guard lock(m_protectionMutex);
    // Protection numbers run apart from packet numbers: a protected datagram uses one up even when
    // it stays unnumbered below.
    ++m_protectionCounter;
    buffer.SetProtectionNumber(m_protectionCounter);
  }
  if (buffer.IsUnnumbered()) {
    // The flags now hold 0x08 and 0x04, together 0x0C. NeedsSendCache is false for these, so they
    // are neither held nor resent, and m_lastAssigned does not move, which leaves no gap in the
    // numbering.
    buffer.AddFlags(UDPFLAG_UNNUMBERED);
    buffer.SetPacketNumber(UdpPacketNumber::None());
    return;
  }
  ++m_lastAssigned;
  buffer.SetPacketNumber(m_lastAssigned);
}

void PacketFlowControl::PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) {
  if (!buffer) return;
  if (buffer->NeedsSendCache()) m_sendCache->Add(buffer);
  // The acknowledgement number is set at preparation, not when the packet number is assigned, so a
  // datagram that waited in between carries the current one.
  buffer->SetAckNumber(m_lossControl ? m_lossControl->GetAckNumber() : UdpPacketNumber::None());
  const UdpPacketNumber n = buffer->GetPacketNumber();
  if (n.IsGreaterThan(m_highestSent)) m_highestSent = n;
}

bool PacketFlowControl::CanSend() {
  if (m_sendCache->IsOverCapacity()) {
    // Counts refused calls, not datagrams: asking twice while the cache is full adds two.
    Count(UdpStatistics::SendCacheFull);
    return false;
  }
  return true;
}

void PacketFlowControl::HandleResendPackets(const oxhelper::CCommand& command) {
  const std::uint32_t size = command.GetLength();
  const std::uint8_t* p = command.GetData();
  if (size < kResendRequestSize || p == nullptr) {
    static const int key = 0;
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogRateLimited(
          300, &key,
          boost::wformat(L"UdpConnection[%1%]::PacketFlowControl:HandleResendPackets size is %1% bytes, expected bytes: %2%") %
              size % kResendRequestSize);
    }
    return;
  }
  // The range starts at offset 4, behind the two uint16 fields, which are not checked here.
  const UdpPacketNumber first(oxplatform::GetUInt32LE(p + 4));
  const UdpPacketNumber last(oxplatform::GetUInt32LE(p + 8));
  // Adds the numbers asked for, not the commands: a request for 12 to 14 adds 3.
  m_resendRequests += last.GetValue() - first.GetValue() + 1;
  ResendRange(first, last);
  OnLoss(last);
}

void PacketFlowControl::ResendRange(const UdpPacketNumber& first, const UdpPacketNumber& last) {
  // The set lives for one request only, so a later request for the same numbers sends them again.
  std::set<UdpPacketNumber, UdpPacketNumber::Less> resent;
  ResendRange(first, last, resent);
}

void PacketFlowControl::ResendRange(const UdpPacketNumber& first, const UdpPacketNumber& last,
                                    std::set<UdpPacketNumber, UdpPacketNumber::Less>& resent) {
  if (last.IsLessThan(first)) return;
  // Requested: first .. first + span. Only the held datagrams among them are
  // visited; the rest count "nf" at once.
  const std::uint32_t span = last.DistanceFrom(first);
  // Widened before adding one, since a span of 4294967295 would wrap to 0 in 32 bits.
  const std::uint64_t requested = std::uint64_t{span} + 1;
  std::vector<std::shared_ptr<IUdpCmdBuffer>> resend;
  std::uint64_t skipped = 0;
  const CUDPSendCache::Held& held = m_sendCache->GetHeld();
  if (!held.empty()) {
    const UdpPacketNumber lowest = m_sendCache->GetFirstPacketNumber();
    const UdpPacketNumber highest = m_sendCache->GetLastPacketNumber();
    auto it = held.end();
    // Positions are compared by distance, not by order. With 10 to 20 held and 5 to 12 requested,
    // the span is 7; 5 is not among the held numbers, but 10 lies 5 past it, so the walk starts at
    // 10 and stops at 13, which is 8 away. When neither test holds, the iterator stays at the end
    // and nothing is resent.
    if (first.DistanceFrom(lowest) <= highest.DistanceFrom(lowest)) {
      it = held.lower_bound(first);  // first lies among the held numbers
    } else if (lowest.DistanceFrom(first) <= span) {
      it = held.begin();  // the range begins before the held numbers
    }
    for (; it != held.end() && it->first.DistanceFrom(first) <= span; ++it) {
      // A failed insert means an earlier range of this request already took the datagram; it is
      // set aside so that it does not count as not found.
      if (resent.insert(it->first).second) {
        resend.push_back(it->second);
      } else {
        ++skipped;
      }
    }
  }
  // Sending starts only after the walk over the held map has ended, so nothing the channel does to
  // the cache can disturb the iterator.
  std::shared_ptr<IUdpControlChannel> channel = m_channel.lock();
  for (std::shared_ptr<IUdpCmdBuffer>& buffer : resend) {
    if (channel) channel->SendPreparedControlBuffer(std::move(buffer));
    Count(UdpStatistics::ResendPerformed);
  }
  // Moving the pointers out left the vector's size unchanged, so it still gives the number resent.
  // For 5 to 12 with 10 to 12 held and 11 already resent, this counts 8 - 2 - 1 = 5.
  Count(CUDPSendCacheException::kCode, requested - resend.size() - skipped);
}

std::shared_ptr<CUDPSendCache> PacketFlowControl::CopySendCache() const { return m_sendCache->Copy(); }

}  // namespace oxasiolib

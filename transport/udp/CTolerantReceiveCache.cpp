/*
 * Reassembles commands from consecutive parts without waiting for numbers that are missing
 * elsewhere in the stream. DeliverOrCache stores a part, looks for the first and last marks around
 * it and, when the span has no gap, sets m_messagePosition and m_messageEnd and hands out the
 * first part. The caller then drains the rest with CanDeliver and TakeNext, which walk from
 * position to end.
 */
#include "transport/udp/CTolerantReceiveCache.h"

#include "transport/udp/ICCmdSpecificBehavior.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <iterator>
#include <utility>

namespace oxasiolib {

CTolerantReceiveCache::CTolerantReceiveCache(std::weak_ptr<CReceiveCacheManager> manager)
    : CUDPReceiveCache(std::move(manager)) {}

CTolerantReceiveCache::~CTolerantReceiveCache() = default;

bool CTolerantReceiveCache::CanDeliver() const {
  return m_messagePosition.IsValid() && m_held.count(m_messagePosition) != 0 && IsPriorityAllowed() &&
         !m_messagePosition.IsGreaterThan(m_messageEnd);
}

// Priority is not tested here, so CanDeliver has to be asked first. With parts 10 to 12, taking 10
// moves the position to 11, and taking 12 sets it to none.
std::shared_ptr<IUdpCmdBuffer> CTolerantReceiveCache::TakeNext() {
  if (!m_messagePosition.IsValid()) return nullptr;
  const auto it = m_held.find(m_messagePosition);
  if (it == m_held.end()) return nullptr;
  const UdpPacketNumber localId = it->first;
  m_messagePosition = m_messagePosition.IsLessThan(m_messageEnd) ? m_messagePosition + 1 : UdpPacketNumber::None();
  std::shared_ptr<IUdpCmdBuffer> datagram = it->second.datagram;
  MarkDelivered(localId, *datagram);
  m_firstParts.erase(localId);
  m_lastParts.erase(localId);
  RemoveHeld(it);
  return datagram;
}

std::shared_ptr<IUdpCmdBuffer> CTolerantReceiveCache::DeliverOrCache(std::shared_ptr<IUdpCmdBuffer> datagram, bool) {
  if (!datagram || !m_behavior) return nullptr;
  const UdpPacketNumber localId = m_behavior->GetLocalId(*datagram);
  const bool first = datagram->IsFirstPart();
  const bool last = datagram->IsLastPart();
  if (first && last) {
    if (IsPriorityAllowed()) {
      m_behavior->ExecuteCCmdSideEffects(*datagram);
      return datagram;
    }
    if (!Add(localId, std::move(datagram))) return nullptr;
    m_firstParts.erase(localId);
    m_lastParts.erase(localId);
    m_messagePosition = localId;
    m_messageEnd = localId;
    return nullptr;
  }

  if (!Add(localId, std::move(datagram))) return nullptr;
  // A number that is held again may carry other part flags than before, so its old marks go before
  // new ones are set.
  m_firstParts.erase(localId);
  m_lastParts.erase(localId);
  if (first) {
    m_firstParts.insert(localId);
  } else if (last) {
    m_lastParts.insert(localId);
  }

  // The command around this part: its greatest first part not after it and
  // its smallest last part not before it.
  const auto firstIt = m_firstParts.upper_bound(localId);
  // If 10 (first) and 12 (last) are held and 11 arrives, the search finds start 10 and end 12.
  const auto lastIt = m_lastParts.lower_bound(localId);
  if (firstIt != m_firstParts.begin() && lastIt != m_lastParts.end()) {
    const UdpPacketNumber start = *std::prev(firstIt);
    const UdpPacketNumber end = *lastIt;
    if (!end.IsLessThan(start) && IsComplete(start, end)) {
      m_messagePosition = start;
      m_messageEnd = end;
      // When the priority forbids delivery, position and end stay set, so the command can be taken
      // later.
      if (CanDeliver()) {
        m_firstParts.erase(start);
        m_lastParts.erase(end);
        return TakeNext();
      }
    }
  }
  Trim();
  return nullptr;
}

bool CTolerantReceiveCache::IsComplete(const UdpPacketNumber& first, const UdpPacketNumber& last) const {
  if (m_held.count(last) == 0) return false;
  auto it = m_held.find(first);
  if (it == m_held.end()) return false;
  // Held numbers are distinct, so the count equals the distance only without a gap: 10, 11, 12
  // give 2 and 2, while 10 and 12 alone give 1 and 2.
  std::uint64_t count = 0;
  for (; it != m_held.end() && it->first.IsLessThan(last); ++it) ++count;
  return count == last.DistanceFrom(first);
}

void CTolerantReceiveCache::Trim() {
  if (m_held.size() <= kTrimThreshold) return;
  const UdpPacketNumber oldest = m_held.begin()->first;
  // With 100 to 1124 held, this finds 612, which is removed as well: 513 datagrams go and 512
  // stay.
  auto through = m_held.lower_bound(oldest + kTrimSpan);
  const auto stop = through == m_held.end() ? m_held.end() : std::next(through);
  while (m_held.begin() != stop) RemoveHeld(m_held.begin());
  if (m_held.empty()) {
    m_firstParts.clear();
    m_lastParts.clear();
    return;
  }
  // Marks below the oldest held number belong to removed datagrams and could only start or end a
  // command that can no longer be complete.
  const UdpPacketNumber remaining = m_held.begin()->first;
  while (!m_firstParts.empty() && m_firstParts.begin()->IsLessThan(remaining)) m_firstParts.erase(m_firstParts.begin());
  while (!m_lastParts.empty() && m_lastParts.begin()->IsLessThan(remaining)) m_lastParts.erase(m_lastParts.begin());
}

}  // namespace oxasiolib

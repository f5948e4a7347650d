/*
 * Keeps sent packets in a map ordered by number, so that the oldest is at its front and the newest
 * at its end. Add and RemoveFirst are where the byte total changes, and the other removals go
 * through RemoveFirst.
 */
#include "network/streams/PacketQueue.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxnetwork {

// Taking the packets out one by one brings the total back to 0; any remainder means the accounting
// went wrong and is logged.
PacketQueue::~PacketQueue() {
  while (!m_packets.empty()) RemoveFirst();
  if (m_total != 0) oxhelper::LogFormatted(boost::wformat(L"PacketQueue.Totalsize=%1%") % m_total, 400);
}

bool PacketQueue::Add(QueuedPacket packet, std::uint32_t* droppedByCap) {
  const std::uint32_t number = packet.number;
  // The number is copied beforehand because this moves the packet away. A duplicate returns before
  // `droppedByCap` is written.
  const auto [it, added] = m_packets.try_emplace(number, std::move(packet));
  if (!added) return false;
  m_total += it->second.data.size();
  std::uint32_t dropped = 0;
  // With a cap of 10, adding packet 2 (6 bytes) behind packet 1 (6 bytes) makes 12, so 1 goes and
  // 6 remain.
  while (m_total > m_capBytes && m_packets.begin()->first != number) {
    m_droppedThrough = m_packets.begin()->first;
    RemoveFirst();
    ++dropped;
  }
  if (droppedByCap) *droppedByCap = dropped;
  return true;
}

const QueuedPacket* PacketQueue::Find(std::uint32_t number) const {
  const auto it = m_packets.find(number);
  return it == m_packets.end() ? nullptr : &it->second;
}

const QueuedPacket* PacketQueue::First() const { return m_packets.empty() ? nullptr : &m_packets.begin()->second; }

const QueuedPacket* PacketQueue::Last() const { return m_packets.empty() ? nullptr : &m_packets.rbegin()->second; }

void PacketQueue::RemoveFirst() {
  if (m_packets.empty()) return;
  m_total -= m_packets.begin()->second.data.size();
  m_packets.erase(m_packets.begin());
}

void PacketQueue::RemoveUpTo(std::uint32_t number) {
  while (!m_packets.empty() && m_packets.begin()->first <= number) RemoveFirst();
}

void PacketQueue::StampLast(std::uint64_t time) {
  if (!m_packets.empty()) m_packets.rbegin()->second.sendTime = time;
}

std::vector<const QueuedPacket*> PacketQueue::Range(std::uint32_t first, std::uint32_t last) const {
  // The pointers lead into the map and hold until their packet is removed.
  std::vector<const QueuedPacket*> packets;
  if (last < first) return packets;
  for (auto it = m_packets.lower_bound(first); it != m_packets.end() && it->first <= last; ++it) {
    packets.push_back(&it->second);
  }
  return packets;
}

}  // namespace oxnetwork

/*
 * Holds data-stream packets in a map keyed by packet number, so the lowest is at the front
 * whatever order they came in. Add reads the number from the packet's header; PopFront, DropUpTo
 * and Clear take packets out again. m_totalSize is kept by hand beside the map, so any change to
 * what is stored must adjust it by the same length.
 */
#include "network/streams/CPacketCache.h"

#include <boost/format.hpp>

#include "core/commands/CCmdDataStream.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "platform/Clock.h"

namespace oxnetwork {

namespace {
constexpr const char* kEmptyCacheText = "empty PacketCache";

std::uint64_t CacheNowMs() { return oxplatform::GetClock()->BootTimeNanoseconds() / 1'000'000; }
}  // namespace

void CPacketCache::Add(const oxhelper::CCommand& packet) {
  std::uint32_t number = 0;
  std::uint32_t streamId = 0;
  // The header is read before anything is changed, so an unreadable packet leaves map and total as
  // they were.
  try {
    const oxhelper::CCmdDataStream header(packet);
    number = header.GetPacketNumber();
    streamId = header.GetStreamId();
  } catch (const oxhelper::CCmdDataStreamException& e) {
    oxhelper::LogException(L"CPacketCache::Add invalid CCmd added", e);
    return;
  }
  // With a total of 500, replacing a 100-byte packet by a 60-byte one gives 400 and then 460; the
  // old length must come off before the assignment overwrites it.
  auto [it, inserted] = m_packets.try_emplace(number, packet);
  if (!inserted) {
    m_totalSize -= it->second.GetLength();
    it->second = packet;
  }
  m_totalSize += packet.GetLength();
  if (m_totalSize > kWarningSize) {
    const std::uint64_t now = CacheNowMs();
    if (!m_lastWarningMs || now - *m_lastWarningMs > kWarningIntervalMs) {
      m_lastWarningMs = now;
      oxhelper::LogFormatted(boost::wformat(L"CPacketCache::Add(): size of Cache is %1% (stream=%2%)") % m_totalSize %
                                 streamId,
                             200);
    }
  }
}

oxhelper::CCommand CPacketCache::PopFront() {
  if (m_packets.empty()) throw oxhelper::CException(kEmptyCacheText);
  auto node = m_packets.extract(m_packets.begin());
  // The length is read while the node still holds the packet, before the move below empties it.
  m_totalSize -= node.mapped().GetLength();
  return std::move(node.mapped());
}

void CPacketCache::DropUpTo(std::uint32_t packetNumber) {
  // The map's order lets the loop stop at the first higher number: from 5, 6 and 9, DropUpTo(6)
  // leaves 9.
  while (!m_packets.empty() && m_packets.begin()->first <= packetNumber) {
    m_totalSize -= m_packets.begin()->second.GetLength();
    m_packets.erase(m_packets.begin());
  }
}

std::uint32_t CPacketCache::FirstPacketNumber() const {
  return m_packets.empty() ? kEmpty : m_packets.begin()->first;
}

oxhelper::CCommand CPacketCache::Front() const {
  if (m_packets.empty()) throw oxhelper::CException(kEmptyCacheText);
  return m_packets.begin()->second;
}

bool CPacketCache::StartsWithStreamStart() const {
  if (m_packets.empty()) return false;
  try {
    return (oxhelper::CCmdDataStream(m_packets.begin()->second).GetFlags() & 0x01) != 0;
  } catch (const oxhelper::CCmdDataStreamException&) {
    return false;  // never stored
  }
}

void CPacketCache::Clear() {
  m_packets.clear();
  m_totalSize = 0;
}

}  // namespace oxnetwork

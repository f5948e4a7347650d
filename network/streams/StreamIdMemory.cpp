/*
 * Tracks each stream ID from claim to end: Reserve makes it live, then either Withdraw forgets it
 * or Retire moves it to the used ranges. The live map and the counts per direction change together
 * under the one mutex.
 */
#include "network/streams/StreamIdMemory.h"

namespace oxnetwork {

namespace {

std::size_t DirectionIndex(StreamIdMemory::Direction direction) { return static_cast<std::size_t>(direction); }

}  // namespace

StreamIdMemory::Claim StreamIdMemory::Reserve(std::uint32_t id, Direction direction) {
  std::lock_guard lock(m_mutex);
  // ID 7 claimed as incoming gives kClaimed, a second incoming claim kLive, an outgoing one
  // kReused; after Retire both directions get kReused.
  if (const auto live = m_live.find(id); live != m_live.end()) {
    return live->second == direction ? Claim::kLive : Claim::kReused;
  }
  if (m_used.Contains(id)) return Claim::kReused;
  if (m_liveCount[DirectionIndex(direction)] >= kMaxLiveStreams) return Claim::kFull;
  m_live.emplace(id, direction);
  ++m_liveCount[DirectionIndex(direction)];
  return Claim::kClaimed;
}

void StreamIdMemory::Withdraw(std::uint32_t id, Direction direction) {
  std::lock_guard lock(m_mutex);
  const auto live = m_live.find(id);
  // A claim held by the other direction is left alone, since that stream still exists.
  if (live == m_live.end() || live->second != direction) return;
  m_live.erase(live);
  --m_liveCount[DirectionIndex(direction)];
}

std::optional<StreamIdMemory::Direction> StreamIdMemory::Retire(std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  const auto live = m_live.find(id);
  if (live == m_live.end()) return std::nullopt;
  const Direction direction = live->second;
  m_live.erase(live);
  --m_liveCount[DirectionIndex(direction)];
  // Done under the same lock as the removal, so no other thread can find the ID neither live nor
  // used and claim it again.
  m_used.Insert(id);
  return direction;
}

bool StreamIdMemory::IsUsed(std::uint32_t id) const {
  std::lock_guard lock(m_mutex);
  return m_live.count(id) != 0 || m_used.Contains(id);
}

std::optional<StreamIdMemory::Direction> StreamIdMemory::LiveDirection(std::uint32_t id) const {
  std::lock_guard lock(m_mutex);
  const auto live = m_live.find(id);
  if (live == m_live.end()) return std::nullopt;
  return live->second;
}

std::size_t StreamIdMemory::GetLiveCount(Direction direction) const {
  std::lock_guard lock(m_mutex);
  return m_liveCount[DirectionIndex(direction)];
}

std::size_t StreamIdMemory::GetRangeCount() const {
  std::lock_guard lock(m_mutex);
  return m_used.RangeCount();
}

std::uint64_t StreamIdMemory::GetHeldBytes() const {
  std::lock_guard lock(m_mutex);
  return m_live.size() * kBytesPerLiveId + m_used.GetHeldBytes();
}

}  // namespace oxnetwork

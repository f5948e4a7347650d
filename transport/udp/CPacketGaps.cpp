/*
 * Tracks missing packet numbers in an ordered map from number to the time of the last request, and
 * turns those that are due into ranges. AddGaps fills the map, while Remove and RemoveBefore
 * shrink it. CollectDue and CollectUpTo share CollectLocked and differ only in the upper bound and
 * the minimum age they pass.
 */
#include "transport/udp/CPacketGaps.h"

#include <iterator>
#include <utility>

namespace oxasiolib {

CPacketGaps::CPacketGaps(oxhelper::DeadlineTimerFactory timers) : m_clock(oxhelper::OrDefault(std::move(timers))) {}

CPacketGaps::~CPacketGaps() = default;

std::uint32_t CPacketGaps::GetCurrentTime() const { return static_cast<std::uint32_t>(m_clock.NowMs()); }

void CPacketGaps::AddGaps(const UdpPacketNumber& first, const UdpPacketNumber& last) {
  if (!(first == last || first.IsLessThan(last))) return;
  const std::uint32_t now = GetCurrentTime();
  // The distance is one less than the count of numbers, hence the loop's <=: from 10 to 12 it is
  // 2, and 10, 11 and 12 are added. Equal ends add one number.
  const std::uint64_t count = last.DistanceFrom(first);
  std::lock_guard lock(m_mutex);
  auto hint = m_gaps.end();
  for (std::uint64_t i = 0; i <= count; ++i) {
    // emplace_hint returns the new entry or the one already there, whose time it leaves alone. The
    // position after it is the right hint for the next number, which spares a full search for each
    // number of a run.
    hint = std::next(m_gaps.emplace_hint(hint, first + static_cast<std::uint32_t>(i), now));
  }
}

bool CPacketGaps::Remove(const UdpPacketNumber& n) {
  std::lock_guard lock(m_mutex);
  return m_gaps.erase(n) != 0;
}

void CPacketGaps::RemoveBefore(const UdpPacketNumber& n) {
  std::lock_guard lock(m_mutex);
  while (!m_gaps.empty() && m_gaps.begin()->first.IsLessThan(n)) m_gaps.erase(m_gaps.begin());
}

UdpPacketNumber CPacketGaps::GetFirstGap() const {
  std::lock_guard lock(m_mutex);
  return m_gaps.empty() ? UdpPacketNumber::None() : m_gaps.begin()->first;
}

bool CPacketGaps::HasGaps() const {
  std::lock_guard lock(m_mutex);
  return !m_gaps.empty();
}

std::size_t CPacketGaps::GetCount() const {
  std::lock_guard lock(m_mutex);
  return m_gaps.size();
}

std::vector<CPacketGaps::Range> CPacketGaps::CollectDue() {
  const std::uint32_t now = GetCurrentTime();
  std::lock_guard lock(m_mutex);
  return CollectLocked(nullptr, kDueAgeMs, now);
}

std::vector<CPacketGaps::Range> CPacketGaps::CollectUpTo(const UdpPacketNumber& x) {
  const std::uint32_t now = GetCurrentTime();
  std::lock_guard lock(m_mutex);
  return CollectLocked(&x, kUpToAgeMs, now);
}

// Needs m_mutex held by the caller. If 5, 6 and 8 are due and 7 was requested too recently, the
// result is (5, 6) and (8, 8).
std::vector<CPacketGaps::Range> CPacketGaps::CollectLocked(const UdpPacketNumber* upTo, std::uint32_t minimumAge,
                                                           std::uint32_t now) {
  std::vector<Range> ranges;
  bool open = false;
  for (auto& [number, requested] : m_gaps) {
    if (upTo != nullptr && number.IsGreaterThan(*upTo)) break;
    // The unsigned subtraction stays right when the 32-bit clock wraps: requested at 4294967290
    // and now at 10 gives an age of 16 ms.
    if (now - requested < minimumAge) {
      open = false;
      continue;
    }
    // The stamp is set on collection, so the caller has to send the requests for what it gets. A
    // number collected at 1000 comes back from CollectDue at 1300 at the earliest, from
    // CollectUpTo at 1030.
    requested = now;
    // open is true only after a range has been added, so back() is not reached on an empty vector.
    if (open && number == ranges.back().second + 1) {
      ranges.back().second = number;
    } else {
      ranges.emplace_back(number, number);
      open = true;
    }
  }
  return ranges;
}

}  // namespace oxasiolib

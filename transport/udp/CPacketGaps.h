#pragma once
// The packet numbers a connection is still missing, each with the time
// (milliseconds, low 32 bits) at which it was last asked for again, on the
// clock of the timers whose checks collect them. Collecting the numbers to ask for again walks them in order, skips
// those asked for too recently and joins consecutive ones into ranges; every
// number collected is stamped with the current time.
//
// The loss control keeps every number within a window below the highest one
// received, so that the serial order of the map holds and the map stays
// bounded (RemoveBefore). All operations take the object's mutex.

#include "core/runtime/DeadlineTimer.h"
#include "transport/udp/UdpPacketNumber.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace oxasiolib {

class CPacketGaps {
 public:
  // First and last number of a run of missing numbers.
  using Range = std::pair<UdpPacketNumber, UdpPacketNumber>;

  // Minimum ages of a number collected by the periodic check and by the check
  // of a late datagram.
  static constexpr std::uint32_t kDueAgeMs = 300;
  static constexpr std::uint32_t kUpToAgeMs = 30;

  // Times on the clock of `timers` (the default factory's when it is empty).
  explicit CPacketGaps(oxhelper::DeadlineTimerFactory timers = {});
  CPacketGaps(const CPacketGaps&) = delete;
  CPacketGaps& operator=(const CPacketGaps&) = delete;
  virtual ~CPacketGaps();

  // The clock's milliseconds, low 32 bits.
  virtual std::uint32_t GetCurrentTime() const;

  // Every number from first to last (nothing when last precedes first), with
  // the current time; numbers already missing keep theirs.
  void AddGaps(const UdpPacketNumber& first, const UdpPacketNumber& last);
  // Whether n was missing; it is not any more.
  bool Remove(const UdpPacketNumber& n);
  // Forgets every missing number before n.
  void RemoveBefore(const UdpPacketNumber& n);
  // The smallest missing number, or none.
  UdpPacketNumber GetFirstGap() const;
  bool HasGaps() const;
  std::size_t GetCount() const;
  // Ranges over all missing numbers at least 300 ms old.
  std::vector<Range> CollectDue();
  // Ranges over the missing numbers not after x that are at least 30 ms old.
  std::vector<Range> CollectUpTo(const UdpPacketNumber& x);

 private:
  std::vector<Range> CollectLocked(const UdpPacketNumber* upTo, std::uint32_t minimumAge, std::uint32_t now);

  const oxhelper::DeadlineTimerFactory m_clock;
  mutable std::mutex m_mutex;
  std::map<UdpPacketNumber, std::uint32_t, UdpPacketNumber::Less> m_gaps;
};

}  // namespace oxasiolib

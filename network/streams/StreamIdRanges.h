#pragma once
// A set of stream IDs kept as ranges of consecutive IDs, so that the IDs a
// router hands out one after another cost one entry however many there are.
// Its owner bounds it by RangeCount (a peer that skips IDs makes one range
// each).
//
// No lock: the owner serialises every call.

#include <cstddef>
#include <cstdint>
#include <map>

namespace oxnetwork {

class StreamIdRanges {
 public:
  // What one range costs in memory, for the owner's budget.
  static constexpr std::uint64_t kBytesPerRange = 64;

  void Insert(std::uint32_t id);
  bool Contains(std::uint32_t id) const;
  std::size_t RangeCount() const { return m_ranges.size(); }
  std::uint64_t GetHeldBytes() const { return m_ranges.size() * kBytesPerRange; }

 private:
  // First ID of a range to its last ID.
  std::map<std::uint32_t, std::uint32_t> m_ranges;
};

}  // namespace oxnetwork

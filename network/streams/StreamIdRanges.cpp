/*
 * Stores IDs as disjoint ranges that never touch: Insert joins a new ID to its neighbours, which
 * lets Contains look at one range only.
 */
#include "network/streams/StreamIdRanges.h"

#include <iterator>
#include <limits>

namespace oxnetwork {

bool StreamIdRanges::Contains(std::uint32_t id) const {
  // The last range that starts at or below the ID is the only one that can hold it.
  auto after = m_ranges.upper_bound(id);
  if (after == m_ranges.begin()) return false;
  return std::prev(after)->second >= id;
}

void StreamIdRanges::Insert(std::uint32_t id) {
  if (Contains(id)) return;
  auto after = m_ranges.upper_bound(id);
  const bool joinsBefore = after != m_ranges.begin() && std::prev(after)->second + 1 == id;
  // The largest ID has no successor; `id + 1` would wrap to 0.
  const bool joinsAfter = after != m_ranges.end() && id != std::numeric_limits<std::uint32_t>::max() &&
                          after->first == id + 1;
  // Inserting 5 between 3-4 and 6-9 leaves the single range 3-9.
  if (joinsBefore && joinsAfter) {
    std::prev(after)->second = after->second;
    m_ranges.erase(after);
  } else if (joinsBefore) {
    std::prev(after)->second = id;
  } else if (joinsAfter) {
    // A map key cannot be changed in place, so the range is entered again under its new first ID.
    const std::uint32_t last = after->second;
    m_ranges.erase(after);
    m_ranges.emplace(id, last);
  } else {
    m_ranges.emplace(id, id);
  }
}

}  // namespace oxnetwork

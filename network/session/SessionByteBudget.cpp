/*
 * Keeps one atomic count per holder and checks the sum of them all against the limit after each
 * change.
 */
#include "network/session/SessionByteBudget.h"

namespace oxnetwork {

bool SessionByteBudget::Hold(Holder holder, std::uint64_t bytes) {
  m_held[holder] = bytes;
  return Charged();
}

bool SessionByteBudget::Change(Holder holder, std::int64_t delta) {
  // Unsigned arithmetic wraps, so a negative delta subtracts.
  m_held[holder].fetch_add(static_cast<std::uint64_t>(delta));
  return Charged();
}

bool SessionByteBudget::Charged() {
  const std::uint64_t total = Total();
  std::uint64_t peak = m_peak.load();
  // A failed exchange reloads the peak, so the loop ends once this total is stored or a higher one
  // is there.
  while (total > peak && !m_peak.compare_exchange_weak(peak, total)) {
  }
  return total <= m_limit.load();
}

std::uint64_t SessionByteBudget::Total() const {
  std::uint64_t total = 0;
  for (const auto& held : m_held) total += held.load();
  return total;
}

}  // namespace oxnetwork

#include "network/session/SessionByteBudget.h"

namespace oxnetwork {

bool SessionByteBudget::Hold(Holder holder, std::uint64_t bytes) {
  m_held[holder] = bytes;
  const std::uint64_t total = Total();
  std::uint64_t peak = m_peak.load();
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

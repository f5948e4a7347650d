/*
 * Keeps a byte count that reservations raise and releases lower, and has each release call the
 * watchers still alive.
 */
#include "datatransceiver/UncarriedBudget.h"

#include <algorithm>

namespace oxdatatransceiver {

bool UncarriedBudget::Reserve(std::uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  // Subtracting from the limit instead of adding to m_used keeps a huge request from wrapping:
  // with a limit of 100 and 70 used, 30 fits and 31 is refused.
  if (bytes > m_limit - std::min(m_used, m_limit)) return false;
  m_used += bytes;
  return true;
}

void UncarriedBudget::Release(std::uint64_t bytes) {
  // Strong references taken under the lock keep each callable alive until its call, which may
  // itself call Reserve because the mutex is free by then.
  std::vector<std::shared_ptr<const Wake>> woken;
  {
    std::lock_guard lock(m_mutex);
    m_used -= std::min(bytes, m_used);
    std::erase_if(m_watchers, [](const std::weak_ptr<const Wake>& watcher) { return watcher.expired(); });
    for (const auto& watcher : m_watchers) {
      if (auto wake = watcher.lock()) woken.push_back(std::move(wake));
    }
  }
  for (const auto& wake : woken) (*wake)();
}

void UncarriedBudget::Watch(const std::shared_ptr<const Wake>& wake) {
  if (!wake) return;
  std::lock_guard lock(m_mutex);
  for (const auto& watcher : m_watchers) {
    if (watcher.lock() == wake) return;
  }
  m_watchers.push_back(wake);
}

std::uint64_t UncarriedBudget::Used() const {
  std::lock_guard lock(m_mutex);
  return m_used;
}

}  // namespace oxdatatransceiver

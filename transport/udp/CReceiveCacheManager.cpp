/*
 * Finds or makes the receive cache for a datagram and keeps the totals that span a connection's
 * caches. GetCache fills the map that FindDeliverable scans, while AddPending and RemovePending
 * maintain separate sets by priority, from which the highest is worked out anew after each change.
 * GetCache at the cache limit and Charge at the byte limit set the same exhausted flag, and
 * nothing here clears it.
 */
#include "transport/udp/CReceiveCacheManager.h"

#include "transport/udp/CReceiveCacheFactory.h"
#include "transport/udp/CUDPReceiveCache.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <utility>

namespace oxasiolib {

CReceiveCacheManager::CReceiveCacheManager() = default;

CReceiveCacheManager::~CReceiveCacheManager() = default;

std::shared_ptr<CReceiveCacheManager> CReceiveCacheManager::Create() {
  // The private constructor is out of reach for make_shared, hence the plain new. The object must
  // be owned by a shared_ptr, or weak_from_this() in GetCache would hand out empty references.
  return std::shared_ptr<CReceiveCacheManager>(new CReceiveCacheManager());
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::GetCache(const IUdpCmdBuffer& datagram) {
  // A type without behaviour never has a cache: the factory refuses it (and
  // says so) without a look-up under a key it does not own.
  if (!CReceiveCacheFactory::HasSpecificBehavior(datagram.PeekCCmdType())) {
    return CReceiveCacheFactory::CreateReceiveCache(datagram, weak_from_this()).cache;
  }
  const std::int32_t key = CReceiveCacheFactory::GetCacheKey(datagram);
  const auto it = m_caches.find(key);
  if (it != m_caches.end()) return it->second;
  // The limit applies to new keys only: with 1024 caches, a datagram of a known key has already
  // been given its cache above.
  if (m_caches.size() >= kMaxCaches) {
    m_budgetExhausted = true;
    return nullptr;
  }
  CReceiveCacheFactory::Created created = CReceiveCacheFactory::CreateReceiveCache(datagram, weak_from_this());
  if (!created.cache) return nullptr;
  m_caches[created.key] = created.cache;
  return created.cache;
}

std::shared_ptr<CUDPReceiveCache> CReceiveCacheManager::FindDeliverable() const {
  for (const auto& [key, cache] : m_caches) {
    if (cache->CanDeliver()) return cache;
  }
  return nullptr;
}

// Adding a cache twice under one priority changes nothing. Under a second priority it would be
// listed twice, so a cache that changes priority has to be removed under the old one.
void CReceiveCacheManager::AddPending(const std::shared_ptr<CUDPReceiveCache>& cache, std::int32_t priority) {
  std::lock_guard lock(m_mutex);
  m_pending[priority].insert(cache);
  UpdateHighestLocked();
}

// The sets compare by owner, so even an expired weak reference finds its entry. The priority must
// be the one used in AddPending.
void CReceiveCacheManager::RemovePending(const std::weak_ptr<CUDPReceiveCache>& cache, std::int32_t priority) {
  std::lock_guard lock(m_mutex);
  const auto it = m_pending.find(priority);
  if (it != m_pending.end()) {
    it->second.erase(cache);
    // Empty sets are dropped so that the last key of the map belongs to a priority with a cache in
    // it.
    if (it->second.empty()) m_pending.erase(it);
  }
  UpdateHighestLocked();
}

std::int32_t CReceiveCacheManager::GetHighestPendingPriority() const {
  std::lock_guard lock(m_mutex);
  return m_highestPending;
}

// Call with m_mutex held. The map is sorted ascending, so with priorities 1, 5 and 9 the last key,
// 9, is the highest.
void CReceiveCacheManager::UpdateHighestLocked() { m_highestPending = m_pending.empty() ? 0 : m_pending.rbegin()->first; }

bool CReceiveCacheManager::Charge(std::uint64_t bytes) {
  // Subtracting avoids an overflow in the sum, and m_charged does not exceed the limit, so the
  // difference cannot wrap. With 33554000 of 33554432 bytes charged, 432 more fit; 433 are refused
  // and m_charged stays as it was.
  if (bytes > kMaxHeldBytes - m_charged) {
    m_budgetExhausted = true;
    return false;
  }
  m_charged += bytes;
  return true;
}

// Stops at zero instead of wrapping: a refund of 100 with 60 charged leaves 0.
void CReceiveCacheManager::Refund(std::uint64_t bytes) { m_charged -= bytes < m_charged ? bytes : m_charged; }

}  // namespace oxasiolib

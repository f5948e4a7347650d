#pragma once
// The receive caches of one connection: one per cache key (a data stream's
// id, -1 for the protected commands), made on the first datagram of the key.
// The manager ranks the caches that hold datagrams by their priority, so
// that a cache of a higher priority with datagrams waiting is served before
// the others.
//
// One budget covers every cache of the connection: at most 1024 caches and
// 32 MiB held (each held datagram charged with the memory it keeps). Past
// either, the cache or the datagram is refused and the manager reports that
// its budget is exhausted; the loss control then ends the UDP path. A peer
// names the streams, so without the budget it would decide how much the
// device holds.
//
// Caches and the cache map are used on the connection's strand; the pending
// map and the highest pending priority are guarded by a mutex.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace oxasiolib {

class CUDPReceiveCache;
class IUdpCmdBuffer;

class CReceiveCacheManager : public std::enable_shared_from_this<CReceiveCacheManager> {
 public:
  static constexpr std::size_t kMaxCaches = 1024;
  static constexpr std::uint64_t kMaxHeldBytes = 32 * 1024 * 1024;

  static std::shared_ptr<CReceiveCacheManager> Create();
  CReceiveCacheManager(const CReceiveCacheManager&) = delete;
  CReceiveCacheManager& operator=(const CReceiveCacheManager&) = delete;
  ~CReceiveCacheManager();

  // The cache of the datagram's key, made when there is none; none for a
  // datagram that has no cache (its type has no behaviour) or when the
  // budget allows no further cache. May throw
  // oxhelper::CCmdDataStreamException for an unreadable data-stream header.
  std::shared_ptr<CUDPReceiveCache> GetCache(const IUdpCmdBuffer& datagram);
  // The first cache in key order that can deliver, or none.
  std::shared_ptr<CUDPReceiveCache> FindDeliverable() const;
  void AddPending(const std::shared_ptr<CUDPReceiveCache>& cache, std::int32_t priority);
  void RemovePending(const std::weak_ptr<CUDPReceiveCache>& cache, std::int32_t priority);
  // The largest priority of the caches holding datagrams; 0 when none does.
  std::int32_t GetHighestPendingPriority() const;

  // Charges held bytes to the budget; false, and the budget counts as
  // exhausted from now on, when they do not fit.
  bool Charge(std::uint64_t bytes);
  void Refund(std::uint64_t bytes);
  bool IsBudgetExhausted() const { return m_budgetExhausted; }
  std::uint64_t GetChargedBytes() const { return m_charged; }
  std::size_t GetCacheCount() const { return m_caches.size(); }

 private:
  CReceiveCacheManager();
  void UpdateHighestLocked();

  std::map<std::int32_t, std::shared_ptr<CUDPReceiveCache>> m_caches;
  std::map<std::int32_t, std::set<std::weak_ptr<CUDPReceiveCache>, std::owner_less<>>> m_pending;
  mutable std::mutex m_mutex;
  std::int32_t m_highestPending = 0;
  std::uint64_t m_charged = 0;
  bool m_budgetExhausted = false;
};

}  // namespace oxasiolib

/*
 * Holds one shared name cache in a mutex-guarded slot and looks up display names through whichever
 * cache the caller passes in.
 */
#include "ipc/CNameCache.h"

#include <mutex>
#include <utility>

namespace oxshared {
namespace {

std::mutex g_nameCacheMutex;
std::shared_ptr<CNameCache> g_nameCache;

}  // namespace

CNameCache::~CNameCache() = default;

std::shared_ptr<CNameCache> CNameCache::GetInstance() {
  std::lock_guard lock(g_nameCacheMutex);
  return g_nameCache;
}

std::shared_ptr<CNameCache> CNameCache::SetInstance(std::shared_ptr<CNameCache> cache) {
  // Declared before the lock, so it is destroyed after the mutex is released. If this was the last
  // reference, the old cache's destructor can call GetInstance without deadlocking.
  std::shared_ptr<CNameCache> released;
  std::lock_guard lock(g_nameCacheMutex);
  if (!cache) {
    released = std::move(g_nameCache);
    g_nameCache.reset();
    return nullptr;
  }
  if (!g_nameCache) g_nameCache = std::move(cache);
  return g_nameCache;
}

std::wstring GetDisplayName(const std::shared_ptr<CNameCache>& cache, std::uint32_t id, bool primaryFirst) {
  if (!cache) return std::wstring();
  std::wstring name;
  if (primaryFirst) name = cache->GetPrimaryName(id);
  if (name.empty()) name = cache->GetSecondaryName(id);
  if (name.empty()) name = cache->GetTertiaryName(id);
  return name;
}

}  // namespace oxshared

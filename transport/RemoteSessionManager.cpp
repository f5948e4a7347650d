/*
 * Keeps one lookup function behind a mutex; both methods swap or copy it under the lock and run or
 * destroy it only after the release, so a lookup may itself call back in here.
 */
#include "transport/RemoteSessionManager.h"

#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

std::mutex g_remoteSessionLookupMutex;

RemoteSessionManager::Lookup& RemoteSessionLookupSlot() {
  // Allocated once and never freed, so it still exists while statics are destroyed.
  static auto* slot = new RemoteSessionManager::Lookup();
  return *slot;
}

}  // namespace

void RemoteSessionManager::SetLookup(Lookup lookup) {
  Lookup previous;
  {
    std::lock_guard lock(g_remoteSessionLookupMutex);
    previous = std::exchange(RemoteSessionLookupSlot(), std::move(lookup));
  }
  // The previous lookup goes here, after the mutex.
}

std::shared_ptr<IRemoteSession> RemoteSessionManager::FindRemoteSession(std::uint32_t sessionId) {
  if (sessionId == 0) return nullptr;
  Lookup lookup;
  {
    std::lock_guard lock(g_remoteSessionLookupMutex);
    lookup = RemoteSessionLookupSlot();
  }
  return lookup ? lookup(sessionId) : nullptr;
}

}  // namespace oxasiolib

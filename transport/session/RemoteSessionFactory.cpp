/*
 * Keeps one process-wide creation hook: SetHook swaps it, and CreateRemoteSession forwards its
 * arguments to it, giving null while none is set.
 */
#include "transport/session/RemoteSessionFactory.h"

#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

std::mutex g_remoteSessionFactoryMutex;

RemoteSessionFactory::Hook& RemoteSessionFactorySlot() {
  // Never deleted, so calls made during process exit still find a valid slot.
  static auto* slot = new RemoteSessionFactory::Hook();
  return *slot;
}

}  // namespace

void RemoteSessionFactory::SetHook(Hook hook) {
  Hook previous;
  {
    std::lock_guard lock(g_remoteSessionFactoryMutex);
    previous = std::exchange(RemoteSessionFactorySlot(), std::move(hook));
  }
  // The previous hook goes here, after the mutex.
}

std::shared_ptr<IRemoteSession> RemoteSessionFactory::CreateRemoteSession(
    const std::shared_ptr<IConnection>& connection, int direction, const ConnectCallbacks& callbacks,
    std::optional<int> sessionType) {
  Hook hook;
  {
    std::lock_guard lock(g_remoteSessionFactoryMutex);
    // A copy, so the hook runs unlocked and may itself call SetHook without deadlock.
    hook = RemoteSessionFactorySlot();
  }
  if (!hook) return nullptr;
  return hook(connection, direction, callbacks, sessionType);
}

}  // namespace oxasiolib

/*
 * Keeps the process's one weak pointer to the screen owner behind a mutex, so that Install and
 * GetInstance may run on different threads.
 */
#include "gui/session/IServiceSessionScreenOwner.h"

#include <memory>
#include <mutex>
#include <utility>

namespace oxgui {

namespace {

std::mutex& SlotMutex() {
  static std::mutex mutex;
  return mutex;
}

std::weak_ptr<IServiceSessionScreenOwner>& Slot() {
  static std::weak_ptr<IServiceSessionScreenOwner> slot;
  return slot;
}

}  // namespace

std::shared_ptr<IServiceSessionScreenOwner> IServiceSessionScreenOwner::GetInstance() {
  std::lock_guard lock(SlotMutex());
  return Slot().lock();
}

void IServiceSessionScreenOwner::Install(std::weak_ptr<IServiceSessionScreenOwner> owner) {
  std::weak_ptr<IServiceSessionScreenOwner> previous;
  {
    std::lock_guard lock(SlotMutex());
    // The old pointer moves out to previous, which is destroyed only after the lock has been
    // released.
    previous = std::exchange(Slot(), std::move(owner));
  }
}

}  // namespace oxgui

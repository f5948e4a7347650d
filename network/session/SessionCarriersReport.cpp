/*
 * Keeps one process-wide observer behind a mutex and passes it the carrier reports; the lock
 * covers just the pointer's swap or copy.
 */
#include "network/session/SessionCarriersReport.h"

#include <memory>
#include <mutex>
#include <utility>

namespace oxnetwork {

namespace {

struct SessionCarriersSlot {
  std::mutex mutex;
  std::shared_ptr<const SessionCarriersObserver> observer;
};

// Never destroyed: a session may report late in the process.
SessionCarriersSlot& CarriersObserverSlot() {
  static auto* slot = new SessionCarriersSlot();
  return *slot;
}

}  // namespace

void SetSessionCarriersObserver(SessionCarriersObserver observer) {
  auto replacement = observer ? std::make_shared<const SessionCarriersObserver>(std::move(observer)) : nullptr;
  SessionCarriersSlot& slot = CarriersObserverSlot();
  // Declared outside the locked block, so the old observer and its captures are destroyed after
  // the mutex is released.
  std::shared_ptr<const SessionCarriersObserver> previous;
  {
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.observer, std::move(replacement));
  }
}

void ReportSessionCarriers(const SessionCarriers& carriers) {
  if (carriers.description.empty()) return;
  SessionCarriersSlot& slot = CarriersObserverSlot();
  // This copy keeps the observer alive through the call, even when another thread replaces it
  // meanwhile.
  std::shared_ptr<const SessionCarriersObserver> observer;
  {
    std::lock_guard lock(slot.mutex);
    observer = slot.observer;
  }
  if (observer) (*observer)(carriers);
}

}  // namespace oxnetwork

#include "network/keepalive/KeepAliveRetryReport.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace oxnetwork {

namespace {

struct KeepAliveRetrySlot {
  std::mutex mutex;
  std::condition_variable idle;
  std::shared_ptr<const KeepAliveRetryObserver> observer;
  // Reports calling an observer right now.
  int calls = 0;
};

// Never destroyed: a report may come from a strand late in the process.
KeepAliveRetrySlot& RetryObserverSlot() {
  static auto* slot = new KeepAliveRetrySlot();
  return *slot;
}

}  // namespace

void SetKeepAliveRetryObserver(KeepAliveRetryObserver observer) {
  auto replacement = observer ? std::make_shared<const KeepAliveRetryObserver>(std::move(observer)) : nullptr;
  std::shared_ptr<const KeepAliveRetryObserver> previous;
  KeepAliveRetrySlot& slot = RetryObserverSlot();
  std::unique_lock lock(slot.mutex);
  previous = std::exchange(slot.observer, std::move(replacement));
  // A removed observer is not called after this returns: reports under way
  // finish first (an observer must not replace itself).
  slot.idle.wait(lock, [&] { return slot.calls == 0; });
  lock.unlock();
}

void ReportKeepAliveRetry(const KeepAliveRetry& retry) {
  KeepAliveRetrySlot& slot = RetryObserverSlot();
  std::shared_ptr<const KeepAliveRetryObserver> observer;
  {
    std::lock_guard lock(slot.mutex);
    observer = slot.observer;
    if (!observer) return;
    ++slot.calls;
  }
  struct CallDone {
    KeepAliveRetrySlot& slot;
    ~CallDone() {
      {
        std::lock_guard lock(slot.mutex);
        --slot.calls;
      }
      slot.idle.notify_all();
    }
  } done{slot};
  (*observer)(retry);
}

}  // namespace oxnetwork

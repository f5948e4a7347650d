#pragma once
// The one process-wide instance of a concrete observer class (Derived):
// GetInstance returns it, making it with the given callback when there is
// none (the callback is ignored otherwise); DestroyInstance drops the
// class's reference to it.
//
// An observer ends when it stops observing, once: the first end forgets the
// instance, so that the next GetInstance makes a fresh one, and drops the
// class's reference to exactly that instance, never to a successor; a later
// end of the same instance does nothing. Observers with a periodic monitor
// end on the Monitoring Thread (EndOnMonitoringThread), behind every tick
// already queued there; observers with an event monitor end at once
// (EndAtOnce). Whoever else holds the instance keeps it alive: a caller in
// the middle of a call, a sample or notification under way.
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/CPlatformCallbackWrapper.h"
#include "remotesupport/monitoring/IMonitorObserver.h"

namespace oxremotesupport {

template <typename Derived, typename M>
class CSingleInstanceObserver : public IMonitorObserver<M> {
 public:
  using Callback = typename IMonitorObserver<M>::Callback;

  static std::shared_ptr<Derived> GetInstance(Callback callback) {
    Instance& instance = TheInstance();
    {
      std::lock_guard lock(instance.mutex);
      if (instance.observer) return instance.observer;
    }
    // Made outside the lock; of two made at once, the first one kept wins
    // and the other goes after the lock is released.
    auto created = std::make_shared<Derived>();
    created->SetCallback(std::move(callback));
    std::shared_ptr<Derived> kept;
    {
      std::lock_guard lock(instance.mutex);
      if (!instance.observer) instance.observer = created;
      kept = instance.observer;
    }
    return kept;
  }

  static void DestroyInstance() {
    std::shared_ptr<Derived> dropped;
    Instance& instance = TheInstance();
    std::lock_guard lock(instance.mutex);
    dropped.swap(instance.observer);
  }

 protected:
  void EndOnMonitoringThread() {
    std::shared_ptr<Derived> ended = Release();
    if (!ended) return;
    auto held = std::make_shared<std::shared_ptr<Derived>>(std::move(ended));
    oxhelper::CPlatformCallbackWrapper::initWithCallback([held] {
      std::shared_ptr<Derived> dropped = std::move(*held);
    })->TriggerOnMonitorThread();
  }

  // May drop the last reference to this object: the caller touches nothing
  // of it afterwards.
  void EndAtOnce() { std::shared_ptr<Derived> dropped = Release(); }

 private:
  struct Instance {
    std::mutex mutex;
    std::shared_ptr<Derived> observer;
  };

  // Never destroyed: an instance alive at the process's end is left to it.
  static Instance& TheInstance() {
    static Instance* instance = new Instance;
    return *instance;
  }

  // The class's reference, when it is still to this object.
  std::shared_ptr<Derived> Release() {
    Instance& instance = TheInstance();
    std::lock_guard lock(instance.mutex);
    if (instance.observer.get() != static_cast<Derived*>(this)) return nullptr;
    return std::move(instance.observer);
  }
};

}  // namespace oxremotesupport

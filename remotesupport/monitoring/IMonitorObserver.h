#pragma once
// An observer wraps one monitor: it keeps the set of features somebody has
// subscribed, starts its monitor with the first feature and stops it when
// the last one goes, and passes every value the monitor makes to one
// callback (the observer manager's).
//
// One readers-writer mutex guards the callback and the feature set: a value
// is passed on by copying the callback under the shared lock and calling the
// copy after it; the monitor reads a copy of the set (or asks for one key)
// while AddFeature and RemoveFeature change it on the caller's thread. No
// call out is made under the lock: StartObserving and StopObserving run
// after it, and a callback replaced or emptied is destroyed after it.
//
// Observers are made by their class's GetInstance (CSingleInstanceObserver),
// always owned by a shared pointer: the monitors' timers and notifications
// hold the observer weakly through it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include "remotesupport/monitoring/IConsumerMonitorData.h"

namespace oxremotesupport {

template <typename M>
class IMonitorObserver : public IConsumerMonitorData<M>, public std::enable_shared_from_this<IMonitorObserver<M>> {
 public:
  using Callback = std::function<void(std::int32_t feature, const std::shared_ptr<IMonitorData>& data)>;

  IMonitorObserver() = default;
  IMonitorObserver(const IMonitorObserver&) = delete;
  IMonitorObserver& operator=(const IMonitorObserver&) = delete;

  void ConsumeMonitorData(std::int32_t feature, const std::shared_ptr<IMonitorData>& data) override {
    Callback callback;
    {
      std::shared_lock lock(m_mutex);
      callback = m_callback;
    }
    if (callback) callback(feature, data);
  }

  // Publishes the current values again, changed or not; false when the
  // observer has nothing to publish this way.
  virtual bool PublishCurrentValues() { return false; }

  virtual void AddFeature(std::int32_t feature) {
    bool first = false;
    {
      std::unique_lock lock(m_mutex);
      if (!m_features.insert(feature).second) return;
      first = m_features.size() == 1;
    }
    if (first) StartObserving();
  }

  virtual void RemoveFeature(std::int32_t feature) {
    {
      std::unique_lock lock(m_mutex);
      if (!m_features.empty()) {
        if (m_features.erase(feature) == 0 || !m_features.empty()) return;
      }
    }
    Reset();
  }

  virtual void StartObserving() = 0;
  virtual void StopObserving() = 0;

  void SetCallback(Callback callback) {
    std::unique_lock lock(m_mutex);
    std::swap(m_callback, callback);
    lock.unlock();
  }

  // Forgets every feature, empties the callback and stops observing.
  void Reset() {
    Callback removed;
    {
      std::unique_lock lock(m_mutex);
      m_features.clear();
      std::swap(m_callback, removed);
    }
    removed = nullptr;
    StopObserving();
  }

  std::set<std::int32_t> GetFeatures() const {
    std::shared_lock lock(m_mutex);
    return m_features;
  }

  bool HasFeature(std::int32_t feature) const {
    std::shared_lock lock(m_mutex);
    return m_features.count(feature) != 0;
  }

 private:
  mutable std::shared_mutex m_mutex;
  std::set<std::int32_t> m_features;
  Callback m_callback;
};

}  // namespace oxremotesupport

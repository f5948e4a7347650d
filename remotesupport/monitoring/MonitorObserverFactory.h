#pragma once
// Which features of the group M the device can measure (the supported ones,
// offered to the partner), and which observer serves each: a feature is
// attached by making (or finding) its observer and adding the feature to
// it, and detached by removing it again. One observer may serve several
// features; an observer may also serve a feature that is not supported
// (it is then never offered, but served when asked for).
//
// The attached observers are held by shared pointer: they are their
// classes' single instances, and an observer that ends (its last feature
// removed) stays a live, ended object for as long as an entry still names
// it. The factory's end resets the observer of every entry, once per entry:
// an observer entered under two features is reset twice, the second time
// an ended one, which only logs that its monitor is not running.
//
// Threads: the observer manager of the group calls AttachFeature and
// DetachFeature under its operation lock, so that the attachments follow
// the order of its subscriptions. The map has a mutex of its own for the
// readers; the observers are called outside it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "remotesupport/monitoring/IMonitorObserver.h"

namespace oxremotesupport {

template <typename M>
class MonitorObserverFactory {
 public:
  using Observer = IMonitorObserver<M>;
  using Callback = typename Observer::Callback;

  explicit MonitorObserverFactory(std::set<std::int32_t> supported) : m_supported(std::move(supported)) {}
  MonitorObserverFactory(const MonitorObserverFactory&) = delete;
  MonitorObserverFactory& operator=(const MonitorObserverFactory&) = delete;

  virtual ~MonitorObserverFactory() {
    std::map<std::int32_t, std::shared_ptr<Observer>> attached;
    {
      std::lock_guard lock(m_mutex);
      attached.swap(m_attached);
    }
    for (const auto& [feature, observer] : attached) observer->Reset();
  }

  // The observer serving the feature (its class's instance, made with the
  // callback when there is none); none when no observer serves it.
  virtual std::shared_ptr<Observer> CreateObserver(std::int32_t feature, Callback callback) = 0;

  // Nothing when the feature is attached already or no observer serves it.
  void AttachFeature(std::int32_t feature, Callback callback) {
    if (IsAttached(feature)) return;
    const std::shared_ptr<Observer> observer = CreateObserver(feature, std::move(callback));
    if (!observer) return;
    {
      std::lock_guard lock(m_mutex);
      if (!m_attached.emplace(feature, observer).second) return;
    }
    observer->AddFeature(feature);
  }

  // Nothing when the feature is not attached.
  void DetachFeature(std::int32_t feature) {
    std::shared_ptr<Observer> observer;
    {
      std::lock_guard lock(m_mutex);
      const auto found = m_attached.find(feature);
      if (found == m_attached.end()) return;
      observer = std::move(found->second);
      m_attached.erase(found);
    }
    observer->RemoveFeature(feature);
  }

  const std::set<std::int32_t>& GetSupportedFeatures() const { return m_supported; }

  bool IsAttached(std::int32_t feature) const {
    std::lock_guard lock(m_mutex);
    return m_attached.count(feature) != 0;
  }
  std::set<std::int32_t> GetAttachedFeatures() const {
    std::set<std::int32_t> features;
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_attached) features.insert(entry.first);
    return features;
  }

 private:
  const std::set<std::int32_t> m_supported;
  mutable std::mutex m_mutex;
  std::map<std::int32_t, std::shared_ptr<Observer>> m_attached;
};

}  // namespace oxremotesupport

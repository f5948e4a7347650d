#pragma once
// Who gets which values of the group M. Subscribers (one per remote-support
// session, named by the session's ID) subscribe features with a callback;
// the first subscriber of a feature has the factory attach it (its observer
// starts), the last one's leaving detaches it. Every value an observer
// makes is kept as its feature's last value and handed to the feature's
// subscribers, the lowest ID first; SendLastData hands the kept values
// again.
//
// Locks, in this order: the operation lock (the whole of Subscribe,
// Unsubscribe and UnsubscribeAll, so that the factory's attachments follow
// the subscriptions), the subscription lock, the value lock. No callback is
// called under any of them: OnMonitorData and SendLastData copy the
// callbacks and the value under the locks and call them afterwards. An
// observer that publishes at once when a feature is attached (the process
// list, the battery) does so inside Subscribe, on its thread: those values
// are held and handed on when Subscribe has let go of its lock. A value
// copied for a subscriber just before its Unsubscribe may still reach its
// callback once.
//
// A value arriving for a feature without subscribers (detached meanwhile)
// is not kept: a feature's last value lives from its first value until its
// last subscriber leaves.
//
// Always owned by a shared pointer: the observers hold the manager weakly
// through its own callback. The manager's end unsubscribes everybody.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "remotesupport/monitoring/IMonitorData.h"
#include "remotesupport/monitoring/MonitorObserverFactory.h"

namespace oxremotesupport {

template <typename M>
class ObserverManager : public std::enable_shared_from_this<ObserverManager<M>> {
 public:
  using Factory = MonitorObserverFactory<M>;
  using SubscriberCallback =
      std::function<void(std::int32_t feature, std::int32_t subscriberId, const std::shared_ptr<IMonitorData>& data)>;

  explicit ObserverManager(std::shared_ptr<Factory> factory) : m_factory(std::move(factory)) {}
  ObserverManager(const ObserverManager&) = delete;
  ObserverManager& operator=(const ObserverManager&) = delete;
  virtual ~ObserverManager() { UnsubscribeAll(); }

  // Subscribes each feature for the subscriber, attaching the features that
  // had no subscriber. A subscriber already there keeps its first callback.
  virtual void Subscribe(const std::set<std::int32_t>& features, std::int32_t subscriberId,
                         SubscriberCallback callback) {
    std::vector<Delivery> held;
    {
      std::lock_guard operation(m_operationMutex);
      const HeldDeliveries holding(this, held);
      for (const std::int32_t feature : features) {
        bool first = false;
        {
          std::unique_lock lock(m_subscriptionMutex);
          auto& subscribers = m_subscriptions[feature];
          first = subscribers.empty();
          subscribers.try_emplace(subscriberId, callback);
        }
        if (first && m_factory) m_factory->AttachFeature(feature, OwnCallback());
      }
    }
    Deliver(held);
  }

  // Takes the subscriber off the feature; the last one's leaving detaches
  // the feature and drops its last value.
  virtual void Unsubscribe(std::int32_t feature, std::int32_t subscriberId) {
    SubscriberCallback removed;
    std::shared_ptr<IMonitorData> dropped;
    std::lock_guard operation(m_operationMutex);
    bool last = false;
    {
      std::unique_lock lock(m_subscriptionMutex);
      const auto entry = m_subscriptions.find(feature);
      if (entry == m_subscriptions.end()) return;
      const auto subscriber = entry->second.find(subscriberId);
      if (subscriber == entry->second.end()) return;
      removed = std::move(subscriber->second);
      entry->second.erase(subscriber);
      if (entry->second.empty()) {
        m_subscriptions.erase(entry);
        last = true;
      }
    }
    if (!last) return;
    if (m_factory) m_factory->DetachFeature(feature);
    std::unique_lock lock(m_valueMutex);
    const auto value = m_lastValues.find(feature);
    if (value == m_lastValues.end()) return;
    dropped = std::move(value->second);
    m_lastValues.erase(value);
  }

  // Ends every subscription of every subscriber and drops every last value.
  virtual void UnsubscribeAll() {
    Subscriptions removed;
    LastValues dropped;
    std::lock_guard operation(m_operationMutex);
    {
      std::unique_lock lock(m_subscriptionMutex);
      removed.swap(m_subscriptions);
    }
    if (m_factory) {
      for (const auto& entry : removed) m_factory->DetachFeature(entry.first);
    }
    std::unique_lock lock(m_valueMutex);
    dropped.swap(m_lastValues);
  }

  // A value of an observer (on the observer's thread): kept as the
  // feature's last value and handed to its subscribers.
  virtual void OnMonitorData(std::int32_t feature, const std::shared_ptr<IMonitorData>& data) {
    std::vector<Delivery> deliveries;
    std::shared_ptr<IMonitorData> replaced;
    {
      std::shared_lock lock(m_subscriptionMutex);
      const auto entry = m_subscriptions.find(feature);
      if (entry == m_subscriptions.end()) return;
      {
        std::unique_lock values(m_valueMutex);
        std::shared_ptr<IMonitorData>& last = m_lastValues[feature];
        replaced = std::exchange(last, data);
      }
      for (const auto& [subscriberId, callback] : entry->second) {
        if (callback) deliveries.push_back({callback, feature, subscriberId, data});
      }
    }
    Deliver(deliveries);
  }

  // Hands the subscriber the last value of each of the features it is
  // subscribed to, in the order given; nothing for the others, nor for a
  // feature without a value yet.
  virtual void SendLastData(std::int32_t subscriberId, const std::vector<std::int32_t>& features) {
    for (const std::int32_t feature : features) {
      SubscriberCallback callback;
      std::shared_ptr<IMonitorData> last;
      {
        std::shared_lock lock(m_subscriptionMutex);
        const auto entry = m_subscriptions.find(feature);
        if (entry == m_subscriptions.end()) continue;
        const auto subscriber = entry->second.find(subscriberId);
        if (subscriber == entry->second.end() || !subscriber->second) continue;
        std::shared_lock values(m_valueMutex);
        const auto value = m_lastValues.find(feature);
        if (value == m_lastValues.end() || !value->second) continue;
        callback = subscriber->second;
        last = value->second;
      }
      callback(feature, subscriberId, last);
    }
  }

  const std::shared_ptr<Factory>& GetFactory() const { return m_factory; }

  // The subscribers of a feature, ascending.
  std::vector<std::int32_t> GetSubscribers(std::int32_t feature) const {
    std::vector<std::int32_t> subscribers;
    std::shared_lock lock(m_subscriptionMutex);
    const auto entry = m_subscriptions.find(feature);
    if (entry == m_subscriptions.end()) return subscribers;
    for (const auto& subscriber : entry->second) subscribers.push_back(subscriber.first);
    return subscribers;
  }
  std::shared_ptr<IMonitorData> GetLastValue(std::int32_t feature) const {
    std::shared_lock lock(m_valueMutex);
    const auto value = m_lastValues.find(feature);
    return value == m_lastValues.end() ? nullptr : value->second;
  }

 private:
  using Subscriptions = std::map<std::int32_t, std::map<std::int32_t, SubscriberCallback>>;
  using LastValues = std::map<std::int32_t, std::shared_ptr<IMonitorData>>;

  struct Delivery {
    SubscriberCallback callback;
    std::int32_t feature = 0;
    std::int32_t subscriberId = 0;
    std::shared_ptr<IMonitorData> data;
  };

  // While it lives, the values this manager receives on this thread are
  // held in `into` instead of handed on.
  class HeldDeliveries {
   public:
    HeldDeliveries(const ObserverManager* manager, std::vector<Delivery>& into)
        : m_previousManager(t_holdingManager), m_previousInto(t_held) {
      t_holdingManager = manager;
      t_held = &into;
    }
    ~HeldDeliveries() {
      t_holdingManager = m_previousManager;
      t_held = m_previousInto;
    }
    HeldDeliveries(const HeldDeliveries&) = delete;
    HeldDeliveries& operator=(const HeldDeliveries&) = delete;

   private:
    const ObserverManager* const m_previousManager;
    std::vector<Delivery>* const m_previousInto;
  };

  void Deliver(std::vector<Delivery>& deliveries) const {
    if (t_holdingManager == this) {
      for (Delivery& delivery : deliveries) t_held->push_back(std::move(delivery));
      return;
    }
    for (const Delivery& delivery : deliveries) delivery.callback(delivery.feature, delivery.subscriberId, delivery.data);
  }

  // The callback installed into the observers the factory makes for this
  // manager: it holds the manager weakly.
  typename Factory::Callback OwnCallback() {
    return [weak = this->weak_from_this()](std::int32_t feature, const std::shared_ptr<IMonitorData>& data) {
      if (const std::shared_ptr<ObserverManager> self = weak.lock()) self->OnMonitorData(feature, data);
    };
  }

  inline static thread_local const ObserverManager* t_holdingManager = nullptr;
  inline static thread_local std::vector<Delivery>* t_held = nullptr;

  const std::shared_ptr<Factory> m_factory;
  std::mutex m_operationMutex;
  mutable std::shared_mutex m_subscriptionMutex;
  mutable std::shared_mutex m_valueMutex;
  Subscriptions m_subscriptions;
  LastValues m_lastValues;
};

}  // namespace oxremotesupport

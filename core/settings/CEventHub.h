#pragma once
// The process-wide publish-and-subscribe hub. A raiser fills a CEventProperties
// map and fires it under an event type; every receiver of that type is called
// synchronously, on the firing thread, in the order of connection, with the
// type and the shared map.
//
// Receivers are handler objects (IEventHandler, owned by shared pointers, held
// by the hub only weakly and registered per type) or any callable connected
// directly (ConnectEvent; its owner disconnects it).
//
// The hub's reader-writer lock is held only for its tables: receivers run and
// connections are disconnected outside it, so a receiver may register,
// unregister or fire from inside a firing. What a receiver throws leaves
// FireEvent towards the raiser; the receivers after it miss that firing.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"

namespace oxshared {

class IEventHandler;

class CEventHub {
 public:
  using EventSignal = boost::signals2::signal<void(eEventType, const std::shared_ptr<CEventProperties>&)>;
  using EventSlot = EventSignal::slot_type;

  // The process-wide hub, created on the first call; empty after DestroyInstance.
  static std::shared_ptr<CEventHub> GetInstance();
  // Empties the process-wide slot; live handlers keep the hub until they go.
  static void DestroyInstance();
  // For tests: the process-wide hub destroyed, and made anew on the next call.
  static void ResetInstanceForTesting();

  // A hub of its own (the process uses GetInstance; tests may make private hubs).
  CEventHub();
  CEventHub(const CEventHub&) = delete;
  CEventHub& operator=(const CEventHub&) = delete;
  ~CEventHub();

  // True when a new registration was made; false when the handler was already
  // registered for the type (or is empty).
  bool RegisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler);
  // Removes one registration; writes a level-200 line when there was none.
  void UnregisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler);
  // Removes one registration silently; true when one was removed.
  bool UnregisterEvent(eEventType type, const IEventHandler* handler);
  void UnregisterAllEvents(const IEventHandler* handler);

  void FireEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties);

  boost::signals2::connection ConnectEvent(eEventType type, const EventSlot& receiver);
  // The type is not used; disconnects a connection made by ConnectEvent.
  void DisconnectEvent(eEventType type, boost::signals2::connection connection);

  // Number of types for which the handler holds registrations (0 when none).
  std::size_t CountRegistrations(const IEventHandler* handler) const;

 private:
  std::shared_ptr<EventSignal> FindOrCreateSignal(eEventType type);  // exclusive lock held

  std::map<eEventType, std::shared_ptr<EventSignal>> m_signals;
  std::map<const IEventHandler*, std::map<eEventType, boost::signals2::connection>> m_connections;
  mutable std::shared_mutex m_mutex;
};

// Base of the event handler objects. A handler takes the hub when it is built
// (so every live handler keeps it alive) and removes all its registrations when
// it is destroyed.
class IEventHandler {
 public:
  IEventHandler(const IEventHandler&) = delete;
  IEventHandler& operator=(const IEventHandler&) = delete;
  virtual ~IEventHandler();

  virtual void HandleEvent(eEventType type, std::shared_ptr<CEventProperties> properties) = 0;

  const std::shared_ptr<CEventHub>& GetHub() const { return m_hub; }

 protected:
  // Takes the process-wide hub.
  IEventHandler();
  // Takes the given hub.
  explicit IEventHandler(std::shared_ptr<CEventHub> hub);

 private:
  std::shared_ptr<CEventHub> m_hub;
};

}  // namespace oxshared

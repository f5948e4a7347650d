/*
 * Delivers events through two tables guarded by one reader-writer lock: signals by event type, and
 * connections by handler address and then type. Registering fills both tables; unregistering takes
 * the connection out under the lock and disconnects it afterwards. Firing copies the signal
 * pointer under a shared lock and calls it once the lock is released. The process-wide hub sits in
 * a slot with its own mutex, from which handlers fetch it when they are built.
 */
#include "core/settings/CEventHub.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

#include "core/runtime/Logging.h"

namespace oxshared {
namespace {

// The flag separates two states in which the hub pointer is empty: false means not made yet, true
// means destroyed, and then GetInstance returns an empty pointer instead of making a new hub.
struct InstanceSlot {
  std::mutex mutex;
  bool created = false;
  std::shared_ptr<CEventHub> hub;
};

InstanceSlot& Slot() {
  static InstanceSlot* slot = new InstanceSlot;  // outlives every static destructor that may still fire
  return *slot;
}

}  // namespace

std::shared_ptr<CEventHub> CEventHub::GetInstance() {
  InstanceSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.created) {
    slot.hub = std::make_shared<CEventHub>();
    slot.created = true;
  }
  return slot.hub;
}

void CEventHub::DestroyInstance() {
  // Takes over the slot's reference, so a hub that nobody else holds is destroyed after the slot's
  // mutex has been released.
  std::shared_ptr<CEventHub> hub;
  {
    InstanceSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.created = true;  // no hub comes into being after this
    hub = std::move(slot.hub);
  }
  if (!hub) return;
  // Wait for registrations and look-ups in progress.
  { std::unique_lock lock(hub->m_mutex); }
}

// The flag is cleared last because DestroyInstance sets it. Handlers built earlier stay with the
// old hub and see nothing fired on the new one.
void CEventHub::ResetInstanceForTesting() {
  DestroyInstance();
  InstanceSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.created = false;
}

CEventHub::CEventHub() = default;
CEventHub::~CEventHub() = default;

// The look-up inserts an empty pointer for a new type, which is filled at once. Signals are not
// removed when their last receiver leaves.
std::shared_ptr<CEventHub::EventSignal> CEventHub::FindOrCreateSignal(eEventType type) {
  std::shared_ptr<EventSignal>& signal = m_signals[type];
  if (!signal) signal = std::make_shared<EventSignal>();
  return signal;
}

bool CEventHub::RegisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler) {
  if (!handler) return false;
  std::unique_lock lock(m_mutex);
  std::shared_ptr<EventSignal> signal = FindOrCreateSignal(type);
  // The raw address serves only as a key and is never dereferenced.
  auto& registrations = m_connections[handler.get()];
  if (registrations.count(type) != 0) return false;
  // A strong pointer in the slot would close a cycle, since the handler itself holds the hub, and
  // neither would ever be freed.
  std::weak_ptr<IEventHandler> weak = handler;
  // The hub holds the handler only weakly: an expired handler is skipped.
  registrations[type] = signal->connect(
      [weak](eEventType firedType, const std::shared_ptr<CEventProperties>& properties) {
        if (std::shared_ptr<IEventHandler> alive = weak.lock()) alive->HandleEvent(firedType, properties);
      },
      boost::signals2::at_back);
  return true;
}

void CEventHub::UnregisterEvent(eEventType type, const std::shared_ptr<IEventHandler>& handler) {
  if (!UnregisterEvent(type, handler.get()) && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"CEventHub::UnregisterEvent: failed, type=%1%") %
                               static_cast<std::int32_t>(type),
                           200);
  }
}

bool CEventHub::UnregisterEvent(eEventType type, const IEventHandler* handler) {
  boost::signals2::connection connection;
  {
    std::unique_lock lock(m_mutex);
    auto entry = m_connections.find(handler);
    if (entry == m_connections.end()) return false;
    auto registration = entry->second.find(type);
    if (registration == entry->second.end()) return false;
    // Copied out first, because erasing the entry destroys the stored connection.
    connection = registration->second;
    entry->second.erase(registration);
    // Handlers without registrations leave no empty entry behind.
    if (entry->second.empty()) m_connections.erase(entry);
  }
  connection.disconnect();
  return true;
}

void CEventHub::UnregisterAllEvents(const IEventHandler* handler) {
  std::map<eEventType, boost::signals2::connection> registrations;
  {
    std::unique_lock lock(m_mutex);
    auto entry = m_connections.find(handler);
    if (entry == m_connections.end()) return;
    registrations = std::move(entry->second);
    m_connections.erase(entry);
  }
  for (auto& [type, connection] : registrations) connection.disconnect();
}

// Firing a type nobody has connected to does nothing and creates no signal. The copied pointer
// keeps the signal alive during the call without the lock.
void CEventHub::FireEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) {
  std::shared_ptr<EventSignal> signal;
  {
    std::shared_lock lock(m_mutex);
    auto it = m_signals.find(type);
    if (it != m_signals.end()) signal = it->second;
  }
  if (signal) (*signal)(type, properties);
}

// These connections are not entered in m_connections, so UnregisterAllEvents and
// CountRegistrations do not cover them.
boost::signals2::connection CEventHub::ConnectEvent(eEventType type, const EventSlot& receiver) {
  std::unique_lock lock(m_mutex);
  return FindOrCreateSignal(type)->connect(receiver, boost::signals2::at_back);
}

void CEventHub::DisconnectEvent(eEventType, boost::signals2::connection connection) { connection.disconnect(); }

std::size_t CEventHub::CountRegistrations(const IEventHandler* handler) const {
  std::shared_lock lock(m_mutex);
  auto entry = m_connections.find(handler);
  return entry == m_connections.end() ? 0 : entry->second.size();
}

IEventHandler::IEventHandler() : m_hub(CEventHub::GetInstance()) {}

IEventHandler::IEventHandler(std::shared_ptr<CEventHub> hub) : m_hub(std::move(hub)) {}

// For a handler owned by shared pointers the weak pointers in its slots have expired by now, so a
// firing that overlaps this destructor skips it. The hub is empty when the handler was built after
// DestroyInstance.
IEventHandler::~IEventHandler() {
  if (m_hub) m_hub->UnregisterAllEvents(this);
}

}  // namespace oxshared

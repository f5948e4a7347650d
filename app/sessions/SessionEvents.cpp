/*
 * Connects the session manager with the event hub in both directions. The Notify methods turn a
 * connect parameter into start and end announcements, and HandleEvent turns a termination event
 * into leave calls on the manager. Create must be used to make the object, since it also registers
 * the handler, and Unregister undoes that registration. The manager is held weakly, so an event
 * that arrives after its end is ignored.
 */
#include "app/sessions/SessionEvents.h"

#include <utility>

#include "app/sessions/ISessionManager.h"
#include "app/sessions/SessionAnnouncements.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

namespace {

constexpr std::int32_t kEventsMeetingKind = 9;

std::shared_ptr<oxshared::CEventHub> EventsHubOrProcess(std::shared_ptr<oxshared::CEventHub> hub) {
  return hub ? std::move(hub) : oxshared::CEventHub::GetInstance();
}

}  // namespace

SessionEvents::SessionEvents(const std::weak_ptr<ISessionManager>& manager, std::shared_ptr<oxshared::CEventHub> hub)
    : oxshared::IEventHandler(EventsHubOrProcess(std::move(hub))), m_manager(manager) {}

std::shared_ptr<SessionEvents> SessionEvents::Create(const std::weak_ptr<ISessionManager>& manager,
                                                     std::shared_ptr<oxshared::CEventHub> hub) {
  // The constructor is private, so std::make_shared cannot reach it and new is used.
  std::shared_ptr<SessionEvents> events(new SessionEvents(manager, std::move(hub)));
  if (const std::shared_ptr<oxshared::CEventHub>& eventHub = events->GetHub()) {
    // Registration has to wait until a shared_ptr owns the object; shared_from_this called in the
    // constructor would throw std::bad_weak_ptr.
    eventHub->RegisterEvent(oxshared::EventSessionTerminated, events->shared_from_this());
  }
  return events;
}

void SessionEvents::NotifySessionStarted(const std::shared_ptr<oxshared::CConnectParam>& param) {
  if (!param) return;
  // The start kind depends on the connection kind, not on the connection type sent beside it: kind
  // 9 gives 1, any other gives 3.
  FireSessionStartEvent(param->GetSessionID(), param->GetConnectionType(),
                        param->GetConnectionKind() == kEventsMeetingKind ? 1 : 3);
}

void SessionEvents::NotifySessionEnded(const std::shared_ptr<oxshared::CConnectParam>& param) {
  if (!param) return;
  FireSessionEndEvent(param->GetSessionID(), param->GetConnectionType(), 1, 2, param->GetPartnerName(), L"");
}

void SessionEvents::Unregister() {
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    // Unregistering passes a plain pointer and not shared_from_this, so it needs no living shared
    // owner.
    hub->UnregisterEvent(oxshared::EventSessionTerminated, static_cast<const oxshared::IEventHandler*>(this));
  }
}

void SessionEvents::HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) {
  if (type != oxshared::EventSessionTerminated || !properties) return;
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager) return;
  const std::int32_t sessionId = properties->GetInt(oxshared::EventParam::SessionId);
  // The event does not say on which side the session is, so both registers are asked to leave the
  // ID.
  manager->LeaveOutgoingSession(sessionId, true);
  manager->LeaveIncomingSession(sessionId, true);
}

}  // namespace oxsessionmanagement

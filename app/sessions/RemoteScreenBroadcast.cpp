/*
 * Walks the outgoing sessions of the manager, sums their remote screens and tells each component
 * the sum. Both public methods go through ForEachComponent, which does nothing when the manager is
 * gone or no lookup was given.
 */
#include "app/sessions/RemoteScreenBroadcast.h"

#include <utility>

#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionManager.h"

namespace oxsessionmanagement {

RemoteScreenBroadcast::RemoteScreenBroadcast(const std::weak_ptr<ISessionManager>& manager, ComponentLookup lookup)
    : m_manager(manager), m_lookup(std::move(lookup)) {}

void RemoteScreenBroadcast::ForEachComponent(const std::function<void(IRemoteScreenComponent&)>& visit) {
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager || !m_lookup) return;
  manager->ForEachOutgoingSession([this, &visit](const ISessionManager::OutgoingEntryPtr& entry) {
    const std::shared_ptr<oxbasesession::ISessionEndpointServer> session = entry->GetSession();
    // A pending entry returns no session, so it is skipped here and adds nothing to the count.
    if (!session) return true;
    const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint();
    if (!endpoint) return true;
    if (const std::shared_ptr<IRemoteScreenComponent> component = m_lookup(*endpoint)) visit(*component);
    return true;
  });
}

int RemoteScreenBroadcast::GetRemoteScreenCountOfAllSessions() {
  int total = 0;
  ForEachComponent([&total](IRemoteScreenComponent& component) { total += component.GetScreenCount(); });
  return total;
}

void RemoteScreenBroadcast::UpdateMaximumCacheSizeOfAllSessions() {
  // The total must be complete before the first component is told, hence two walks: sessions with
  // 2 and 1 screens are both told 3.
  const int screens = GetRemoteScreenCountOfAllSessions();
  ForEachComponent([screens](IRemoteScreenComponent& component) { component.SetMaximumCacheScreens(screens); });
}

}  // namespace oxsessionmanagement

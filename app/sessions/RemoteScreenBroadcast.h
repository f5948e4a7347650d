#pragma once
// Counts the remote screens of all outgoing sessions of the manager and
// shares one cache budget between them: each session's remote-screen
// component is told the total. A session's component is found through the
// lookup it was given; the sessions of this program carry none (their
// component 11 is empty), so without a lookup the count is 0 and nobody is
// told.

#include <functional>
#include <memory>

#include "app/sessions/IRemoteScreenBroadcast.h"

namespace oxbasesession {
class ISessionEndpoint;
}

namespace oxsessionmanagement {

class ISessionManager;

// What the broadcast asks of a session's remote-screen component.
class IRemoteScreenComponent {
 public:
  virtual ~IRemoteScreenComponent() = default;
  virtual int GetScreenCount() const = 0;
  // Sizes the cache for that many screens.
  virtual void SetMaximumCacheScreens(int screens) = 0;
};

class RemoteScreenBroadcast : public oxbasesession::IRemoteScreenBroadcast {
 public:
  using ComponentLookup =
      std::function<std::shared_ptr<IRemoteScreenComponent>(const oxbasesession::ISessionEndpoint& endpoint)>;

  explicit RemoteScreenBroadcast(const std::weak_ptr<ISessionManager>& manager, ComponentLookup lookup = {});
  RemoteScreenBroadcast(const RemoteScreenBroadcast&) = delete;
  RemoteScreenBroadcast& operator=(const RemoteScreenBroadcast&) = delete;

  // 0 when the manager is gone.
  int GetRemoteScreenCountOfAllSessions() override;
  void UpdateMaximumCacheSizeOfAllSessions() override;

 private:
  // Calls `visit` with the component of every outgoing session that has one.
  void ForEachComponent(const std::function<void(IRemoteScreenComponent&)>& visit);

  const std::weak_ptr<ISessionManager> m_manager;
  const ComponentLookup m_lookup;
};

}  // namespace oxsessionmanagement

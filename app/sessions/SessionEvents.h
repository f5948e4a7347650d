#pragma once
// The session manager's listener and announcer on the event hub. It
// announces a session's start (start kind 1 for a meeting connection, else 3)
// and end (reason 1, endpoint kind 2, the partner's name), and on a request
// to end a session (1010) leaves the outgoing and then the incoming entry of
// its ID, with the user's reason, while the manager lives.

#include <memory>

#include "app/sessions/ISessionEvents.h"
#include "core/settings/CEventHub.h"

namespace oxsessionmanagement {

class ISessionManager;

class SessionEvents : public ISessionEvents,
                      public oxshared::IEventHandler,
                      public std::enable_shared_from_this<SessionEvents> {
 public:
  // Makes the events and registers them at the hub (the process's when none)
  // for the requests to end a session.
  static std::shared_ptr<SessionEvents> Create(const std::weak_ptr<ISessionManager>& manager,
                                               std::shared_ptr<oxshared::CEventHub> hub = nullptr);

  void NotifySessionStarted(const std::shared_ptr<oxshared::CConnectParam>& param) override;
  void NotifySessionEnded(const std::shared_ptr<oxshared::CConnectParam>& param) override;
  void Unregister() override;
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;

 private:
  SessionEvents(const std::weak_ptr<ISessionManager>& manager, std::shared_ptr<oxshared::CEventHub> hub);

  const std::weak_ptr<ISessionManager> m_manager;
};

}  // namespace oxsessionmanagement

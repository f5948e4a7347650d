#pragma once
// The session events as the session manager holds them: they announce a
// session's start and end on the event hub, and they follow the hub's
// requests to end a session until the manager shuts down.

#include <memory>

namespace oxshared {
class CConnectParam;
}

namespace oxsessionmanagement {

class ISessionEvents {
 public:
  virtual ~ISessionEvents() = default;
  virtual void NotifySessionStarted(const std::shared_ptr<oxshared::CConnectParam>& param) = 0;
  virtual void NotifySessionEnded(const std::shared_ptr<oxshared::CConnectParam>& param) = 0;
  // Hub events no longer reach them.
  virtual void Unregister() = 0;
};

}  // namespace oxsessionmanagement

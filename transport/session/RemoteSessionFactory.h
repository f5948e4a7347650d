#pragma once
// How the connection factories obtain the remote session of a new connection.
// The remote sessions sit above the connections, so the layer that builds
// them installs its creation here at start-up; the factories call it for every
// TCP connection they make. Until one is installed no session can be made.
//
// The hook makes the session for the connection in the given direction (2
// outgoing with its session type, 1 incoming without one), keeping the
// callbacks; the session makes its Router carrier for the connection and
// registers itself. The connection is not yet attached to that carrier.

#include "transport/connection/ConnectCallbacks.h"

#include <functional>
#include <memory>
#include <optional>

namespace oxasiolib {

class IConnection;
class IRemoteSession;

class RemoteSessionFactory {
 public:
  using Hook = std::function<std::shared_ptr<IRemoteSession>(
      const std::shared_ptr<IConnection>& connection, int direction, const ConnectCallbacks& callbacks,
      std::optional<int> sessionType)>;

  RemoteSessionFactory() = delete;

  // Installs the creation (an empty hook removes it).
  static void SetHook(Hook hook);
  // The session made by the installed hook; empty when none is installed.
  static std::shared_ptr<IRemoteSession> CreateRemoteSession(const std::shared_ptr<IConnection>& connection,
                                                             int direction, const ConnectCallbacks& callbacks,
                                                             std::optional<int> sessionType);
};

}  // namespace oxasiolib

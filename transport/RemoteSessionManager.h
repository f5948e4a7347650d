#pragma once
// The process-wide lookup of remote sessions by their session id (the id a
// client names when it reconnects to a session). The remote sessions sit
// above the carriers, so the layer that keeps them installs its lookup here;
// until then no session is found. Safe from any thread; the lookup runs
// after the slot's mutex was released.

#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {

class IRemoteSession;

class RemoteSessionManager {
 public:
  using Lookup = std::function<std::shared_ptr<IRemoteSession>(std::uint32_t sessionId)>;

  RemoteSessionManager() = delete;

  // Installs the lookup (an empty one removes it).
  static void SetLookup(Lookup lookup);
  // The session with the id; none for id 0, an unknown id or without a lookup.
  static std::shared_ptr<IRemoteSession> FindRemoteSession(std::uint32_t sessionId);
};

}  // namespace oxasiolib

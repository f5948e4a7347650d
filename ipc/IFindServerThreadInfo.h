#pragma once
// How code of the command channel finds the server-thread information of a
// session: the part of a running session's server endpoint that the channel
// hands that session's commands to. The application's session manager finds
// its sessions through IServerSessionFinder; the sessions hand out their
// information through IServerSession.

#include <cstdint>
#include <memory>

namespace oxgui {

// The server-thread information of a session's server endpoint.
class IServerThreadInfo {
 public:
  virtual ~IServerThreadInfo() = default;
};

// A running session as the finder hands it out.
class IServerSession {
 public:
  virtual ~IServerSession() = default;
  // Empty when the session has no server endpoint.
  virtual std::shared_ptr<IServerThreadInfo> GetServerThreadInfo() = 0;
};

// The application's session manager as the channel sees it.
class IServerSessionFinder {
 public:
  virtual ~IServerSessionFinder() = default;
  // The session with the ID; empty when there is none.
  virtual std::shared_ptr<IServerSession> FindSession(std::int32_t sessionId) = 0;
};

class IFindServerThreadInfo {
 public:
  virtual ~IFindServerThreadInfo() = default;
  // The information of the session with the ID; empty when there is none.
  virtual std::shared_ptr<IServerThreadInfo> FindServerThreadInfo(std::int32_t sessionId) = 0;
  // A second lookup that this platform does not serve: always empty.
  virtual std::shared_ptr<IServerThreadInfo> FindSecondaryServerThreadInfo(std::int32_t sessionId) = 0;
};

}  // namespace oxgui

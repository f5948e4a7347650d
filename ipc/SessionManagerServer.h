#pragma once
// The process-wide finder of sessions' server-thread information. The
// application's session manager makes itself its target while it is built
// and clears it again when it shuts down; the instance holds it weakly.

#include <cstdint>
#include <memory>
#include <mutex>

#include "ipc/IFindServerThreadInfo.h"

namespace oxgui {

class SessionManagerServer : public IFindServerThreadInfo {
 public:
  // The process-wide instance, made on the first request (once, however many
  // threads ask at the same time).
  static std::shared_ptr<SessionManagerServer> GetInstance();
  // Empties the process-wide slot; the next request makes a new instance.
  static void ReleaseInstance();

  // Stores the session manager (empty clears it).
  void SetSessionManager(std::weak_ptr<IServerSessionFinder> sessionManager);

  // Empty when the session manager is gone, has no such session, or the
  // session has no information.
  std::shared_ptr<IServerThreadInfo> FindServerThreadInfo(std::int32_t sessionId) override;
  std::shared_ptr<IServerThreadInfo> FindSecondaryServerThreadInfo(std::int32_t sessionId) override;

 private:
  mutable std::mutex m_mutex;
  std::weak_ptr<IServerSessionFinder> m_sessionManager;
};

}  // namespace oxgui

/*
 * Hands out one shared finder and forwards session lookups to a session manager it holds weakly.
 * One mutex guards the process-wide slot, another the instance's target, and neither is held while
 * the session manager is called.
 */
#include "ipc/SessionManagerServer.h"

#include <utility>

namespace oxgui {
namespace {

std::mutex g_sessionManagerServerMutex;
std::shared_ptr<SessionManagerServer> g_sessionManagerServer;

}  // namespace

std::shared_ptr<SessionManagerServer> SessionManagerServer::GetInstance() {
  std::lock_guard lock(g_sessionManagerServerMutex);
  if (!g_sessionManagerServer) g_sessionManagerServer = std::make_shared<SessionManagerServer>();
  return g_sessionManagerServer;
}

void SessionManagerServer::ReleaseInstance() {
  // A caller that still holds the old instance keeps it alive; the next one made starts without a
  // session manager.
  std::shared_ptr<SessionManagerServer> released;
  {
    std::lock_guard lock(g_sessionManagerServerMutex);
    released.swap(g_sessionManagerServer);
  }
  // Released here, outside the mutex.
}

void SessionManagerServer::SetSessionManager(std::weak_ptr<IServerSessionFinder> sessionManager) {
  std::lock_guard lock(m_mutex);
  m_sessionManager.swap(sessionManager);
}

std::shared_ptr<IServerThreadInfo> SessionManagerServer::FindServerThreadInfo(std::int32_t sessionId) {
  // The strong pointer keeps the session manager alive through FindSession after the mutex is
  // released.
  std::shared_ptr<IServerSessionFinder> sessionManager;
  {
    std::lock_guard lock(m_mutex);
    sessionManager = m_sessionManager.lock();
  }
  if (!sessionManager) return nullptr;
  const std::shared_ptr<IServerSession> session = sessionManager->FindSession(sessionId);
  return session ? session->GetServerThreadInfo() : nullptr;
}

std::shared_ptr<IServerThreadInfo> SessionManagerServer::FindSecondaryServerThreadInfo(std::int32_t) {
  return nullptr;
}

}  // namespace oxgui

/*
 * Turns reachability changes of the default route into watchdog state. StartWatchThread creates
 * the thread, RegisterReachability attaches a callback to the reachability object, and each change
 * then ends in ReachabilityChanged. m_platformMutex guards the two platform pointers and is
 * released before either object is called.
 */
#include "network/connectivity/CNetwatchDogDarwin.h"

#include "network/connectivity/NetWatchdogThread.h"
#include "platform/NetworkReachability.h"

#include <utility>

namespace oxnetwork {

CNetwatchDogDarwin::CNetwatchDogDarwin(NetWatchdogCollaborators collaborators)
    : CNetWatchdog(std::move(collaborators)) {}

CNetwatchDogDarwin::~CNetwatchDogDarwin() {
  std::shared_ptr<oxplatform::NetworkReachability> reachability;
  std::shared_ptr<NetWatchdogThread> thread;
  {
    std::lock_guard lock(m_platformMutex);
    reachability = std::move(m_reachability);
    thread = std::move(m_thread);
  }
  // Unscheduled and cleared before the thread is stopped, so the run loop it was scheduled on is
  // not taken away first.
  if (reachability) {
    reachability->Unschedule();
    reachability->SetCallback({});
    reachability.reset();
  }
  if (thread) thread->stop();
}

void CNetwatchDogDarwin::CheckConnectivity(Handler handler) { RunPortTests(std::move(handler)); }

void CNetwatchDogDarwin::StartWatchThread(const std::weak_ptr<CNetwatchDogDarwin>& self) {
  std::shared_ptr<NetWatchdogThread> thread;
  {
    std::lock_guard lock(m_platformMutex);
    if (m_thread) return;
    m_thread = std::make_shared<NetWatchdogThread>(self);
    thread = m_thread;
  }
  thread->start();
}

void CNetwatchDogDarwin::RegisterReachability(const std::shared_ptr<oxplatform::RunLoop>& loop) {
  std::shared_ptr<oxplatform::NetworkReachability> reachability =
      oxplatform::NetworkReachability::CreateForDefaultRoute();
  std::weak_ptr<CNetwatchDogDarwin> weak =
      std::static_pointer_cast<CNetwatchDogDarwin>(shared_from_this());
  // A strong pointer here would close a cycle, as m_reachability owns this callback, and the
  // destructor would never run.
  reachability->SetCallback([weak](std::uint32_t flags) {
    if (const auto watchdog = weak.lock()) watchdog->ReachabilityChanged(flags);
  });
  {
    // Stored before it is scheduled, so that the destructor can find and unschedule it.
    std::lock_guard lock(m_platformMutex);
    m_reachability = reachability;
  }
  reachability->ScheduleWithRunLoop(loop);
}

void CNetwatchDogDarwin::ReachabilityChanged(std::uint32_t flags) {
  if ((flags & oxplatform::kReachabilityFlagReachable) != 0 &&
      (flags & oxplatform::kReachabilityFlagConnectionRequired) == 0) {
    SetLanConnected(true);
    StartKeepAlive();
    return;
  }
  OnDisconnected(false);
}

}  // namespace oxnetwork

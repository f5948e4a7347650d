/*
 * Adds suspend and resume to the reachability watchdog: both application events end in OnStandby,
 * and the object must already sit in a shared pointer when Start runs.
 */
#include "network/connectivity/CNetWatchdogIOS.h"

#include "network/connectivity/StandbyWatchdogIOS.h"

#include <utility>

namespace oxnetwork {

CNetWatchdogIOS::CNetWatchdogIOS(NetWatchdogCollaborators collaborators)
    : CNetwatchDogDarwin(std::move(collaborators)) {}

CNetWatchdogIOS::~CNetWatchdogIOS() {
  // Declared before the lock and so destroyed after it: the standby object goes away with
  // m_standbyMutex already released.
  std::unique_ptr<StandbyWatchdogIOS> standby;
  std::lock_guard lock(m_standbyMutex);
  standby = std::move(m_standby);
}

void CNetWatchdogIOS::Start(const std::shared_ptr<CNetWatchdogIOS>& self) {
  StartWatchThread(self);
  {
    std::lock_guard lock(m_standbyMutex);
    if (m_standby) return;
  }
  // Built without holding the lock; the second test of m_standby below discards this object if
  // another call stored one meanwhile.
  auto standby = std::make_unique<StandbyWatchdogIOS>(self);
  std::lock_guard lock(m_standbyMutex);
  if (!m_standby) m_standby = std::move(standby);
}

void CNetWatchdogIOS::ApplicationWillSuspend() { OnStandby(false); }

void CNetWatchdogIOS::ApplicationDidBecomeActive() { OnStandby(true); }

std::shared_ptr<CNetWatchdog> CreateNetWatchdog(NetWatchdogCollaborators collaborators) {
  auto watchdog = std::make_shared<CNetWatchdogIOS>(std::move(collaborators));
  watchdog->Start(watchdog);
  return watchdog;
}

}  // namespace oxnetwork

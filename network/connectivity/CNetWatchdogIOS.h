#pragma once
// The application's network watchdog: the reachability watchdog plus the
// application's suspend and resume. CreateNetWatchdog makes and starts it.

#include "network/connectivity/CNetwatchDogDarwin.h"

#include <memory>
#include <mutex>

namespace oxnetwork {

class StandbyWatchdogIOS;

class CNetWatchdogIOS final : public CNetwatchDogDarwin {
 public:
  explicit CNetWatchdogIOS(NetWatchdogCollaborators collaborators);
  ~CNetWatchdogIOS() override;

  // Starts the watch thread, then follows suspend and resume (once).
  void Start(const std::shared_ptr<CNetWatchdogIOS>& self);
  void ApplicationWillSuspend();
  void ApplicationDidBecomeActive();

 private:
  std::mutex m_standbyMutex;
  std::unique_ptr<StandbyWatchdogIOS> m_standby;
};

// Makes the application's watchdog and starts it; the platform objects keep
// only weak pointers to it.
std::shared_ptr<CNetWatchdog> CreateNetWatchdog(NetWatchdogCollaborators collaborators = {});

}  // namespace oxnetwork

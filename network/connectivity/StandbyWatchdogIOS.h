#pragma once
// Follows the application's own suspend and resume notifications
// ("OXApplicationWillSuspend", "OXApplicationDidBecomeActive") on the default
// notification centre for the watchdog it serves (held weakly). A resume
// counts only after a suspend.

#include "platform/NotificationCenter.h"

#include <atomic>
#include <memory>

namespace oxnetwork {

class CNetWatchdogIOS;

class StandbyWatchdogIOS {
 public:
  static constexpr const char* kWillSuspend = "OXApplicationWillSuspend";
  static constexpr const char* kDidBecomeActive = "OXApplicationDidBecomeActive";

  explicit StandbyWatchdogIOS(std::weak_ptr<CNetWatchdogIOS> netWatchdogIOSWeak);
  // Removes the observers.
  ~StandbyWatchdogIOS();
  StandbyWatchdogIOS(const StandbyWatchdogIOS&) = delete;
  StandbyWatchdogIOS& operator=(const StandbyWatchdogIOS&) = delete;

  void applicationWillSuspend();
  void applicationDidBecomeActive();
  bool isSuspended() const { return m_isSuspended.load(); }

 private:
  const std::weak_ptr<CNetWatchdogIOS> m_netWatchdogIOSWeak;
  std::atomic<bool> m_isSuspended{false};
  oxplatform::NotificationCenter::ObserverToken m_willSuspendToken = 0;
  oxplatform::NotificationCenter::ObserverToken m_didBecomeActiveToken = 0;
};

}  // namespace oxnetwork

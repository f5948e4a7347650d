/*
 * Turns application notifications into suspend and resume calls on a watchdog, pairing them
 * through one atomic flag.
 */
#include "network/connectivity/StandbyWatchdogIOS.h"

#include "network/connectivity/CNetWatchdogIOS.h"

#include <utility>

namespace oxnetwork {

StandbyWatchdogIOS::StandbyWatchdogIOS(std::weak_ptr<CNetWatchdogIOS> netWatchdogIOSWeak)
    : m_netWatchdogIOSWeak(std::move(netWatchdogIOSWeak)) {
  oxplatform::NotificationCenter& center = oxplatform::NotificationCenter::DefaultCenter();
  // The callbacks capture a bare this, so both tokens are kept for the destructor, which must
  // remove the observers before the object goes.
  m_willSuspendToken = center.AddObserver(kWillSuspend, [this](const oxplatform::Notification&) {
    applicationWillSuspend();
  });
  m_didBecomeActiveToken = center.AddObserver(kDidBecomeActive, [this](const oxplatform::Notification&) {
    applicationDidBecomeActive();
  });
}

StandbyWatchdogIOS::~StandbyWatchdogIOS() {
  oxplatform::NotificationCenter& center = oxplatform::NotificationCenter::DefaultCenter();
  center.RemoveObserver(m_willSuspendToken);
  center.RemoveObserver(m_didBecomeActiveToken);
}

void StandbyWatchdogIOS::applicationWillSuspend() {
  // Set even when the watchdog is already gone. A repeated suspend is passed on again, because
  // only the resume side tests the flag.
  m_isSuspended = true;
  if (const std::shared_ptr<CNetWatchdogIOS> watchdog = m_netWatchdogIOSWeak.lock()) {
    watchdog->ApplicationWillSuspend();
  }
}

void StandbyWatchdogIOS::applicationDidBecomeActive() {
  // Cleared before calling out: the watchdog owns this follower, and when its
  // last owner lets go during the call, this object is gone afterwards.
  if (!m_isSuspended.exchange(false)) return;
  if (const std::shared_ptr<CNetWatchdogIOS> watchdog = m_netWatchdogIOSWeak.lock()) {
    watchdog->ApplicationDidBecomeActive();
  }
}

}  // namespace oxnetwork

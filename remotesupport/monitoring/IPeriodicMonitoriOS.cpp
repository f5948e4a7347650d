/*
 * Owns the one timer of a periodic monitor: it is swapped in or out under a mutex, and the
 * displaced timer is stopped after the lock is released.
 */
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

#include <utility>

#include "core/runtime/CPlatformCallbackWrapper.h"

namespace oxremotesupport {

IPeriodicMonitoriOS::~IPeriodicMonitoriOS() { KillTimer(); }

void IPeriodicMonitoriOS::StartTimer(std::weak_ptr<const void> keepAlive, std::function<void()> sample) {
  // The interval is read once, here; a later SetInterval does not reach this timer and counts from
  // the next StartTimer.
  auto timer = oxhelper::CPlatformTimerWrapper::initWithTimer(
      GetInterval(), [keepAlive = std::move(keepAlive), sample = std::move(sample)] {
        if (const auto alive = keepAlive.lock()) sample();
      });
  std::shared_ptr<oxhelper::CPlatformTimerWrapper> previous;
  {
    std::lock_guard lock(m_timerMutex);
    previous = std::exchange(m_timer, std::move(timer));
  }
  if (previous) {
    previous->TryKillTimer();
    previous->RemoveCallback();
  }
}

void IPeriodicMonitoriOS::DoStop() { KillTimer(); }

void IPeriodicMonitoriOS::KillTimer() {
  std::shared_ptr<oxhelper::CPlatformTimerWrapper> timer;
  {
    std::lock_guard lock(m_timerMutex);
    timer = std::move(m_timer);
  }
  // Null when no timer was started or DoStop has already taken it, so the destructor may follow a
  // stop.
  if (!timer) return;
  timer->TryKillTimer();
  timer->RemoveCallback();
}

}  // namespace oxremotesupport

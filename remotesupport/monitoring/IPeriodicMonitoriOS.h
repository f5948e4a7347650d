#pragma once
// The periodic monitor on the Monitoring Thread: its timer samples at once
// and then every interval, each sample run on that thread. A concrete
// monitor's DoStart calls StartTimer with its sampling function; DoStop
// kills the timer and empties its callback, so that a tick already queued on
// the Monitoring Thread does nothing.
//
// The sampling function lives in the observer that embeds the monitor; the
// timer holds that observer only weakly (keepAlive) and holds it for the
// length of a sample, so that a sample never runs on an observer that has
// gone, and never ends one halfway.
#include <functional>
#include <memory>
#include <mutex>

#include "remotesupport/monitoring/IPeriodicMonitor.h"

namespace oxhelper {
class CPlatformTimerWrapper;
}

namespace oxremotesupport {

class IPeriodicMonitoriOS : public IPeriodicMonitor {
 public:
  ~IPeriodicMonitoriOS() override;

 protected:
  // Replaces (and stops) a previous timer. The timers and their I/O service
  // are those of the timer seam's default.
  void StartTimer(std::weak_ptr<const void> keepAlive, std::function<void()> sample);
  void DoStop() override;

 private:
  void KillTimer();

  std::mutex m_timerMutex;
  std::shared_ptr<oxhelper::CPlatformTimerWrapper> m_timer;
};

}  // namespace oxremotesupport

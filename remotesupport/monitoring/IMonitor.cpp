/*
 * Switches the run state by compare-and-exchange, so that of several competing calls only the one
 * that made the transition reaches DoStart or DoStop.
 */
#include "remotesupport/monitoring/IMonitor.h"

#include "core/runtime/Logging.h"

namespace oxremotesupport {

void IMonitor::StartMonitor() {
  std::int32_t stopped = 0;
  if (!m_runState.compare_exchange_strong(stopped, 1)) {
    oxhelper::LogText(L"Start Monitor failed. Reason: not stopped", 400);
    return;
  }
  // The state is already 1 here, so a sample taken while DoStart is still running finds the
  // monitor running.
  DoStart();
}

void IMonitor::StopMonitor() {
  std::int32_t running = 1;
  if (!m_runState.compare_exchange_strong(running, 0)) {
    oxhelper::LogText(L"Stop Monitor failed. Reason: not Running", 400);
    return;
  }
  DoStop();
}

bool IMonitor::IsStopped() const { return m_runState.load() == 0; }

}  // namespace oxremotesupport

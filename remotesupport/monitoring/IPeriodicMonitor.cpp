/*
 * Keeps the sampling interval in an atomic, so that one thread may set it while another reads it.
 */
#include "remotesupport/monitoring/IPeriodicMonitor.h"

namespace oxremotesupport {

void IPeriodicMonitor::SetInterval(double seconds) { m_interval.store(seconds); }

double IPeriodicMonitor::GetInterval() const { return m_interval.load(); }

}  // namespace oxremotesupport

#pragma once
// The processor observer: every 5 s on the Monitoring Thread, the load of
// each processor (MM_CPUUSAGE, 1001: a float per processor, 0.0 to 1.0, over
// the ticks since the previous sample) and the rated clock in MHz
// (MM_CPUFREQ, 1002: published when it differs from the last one this
// instance published, first compared with -1).
//
// The previous sample's tick counters are process-wide and outlive the
// instances, so that a sample covers the time since the last one (the first
// of the process, the time since boot). A processor without new ticks, or
// whose counters went back (it went offline meanwhile), counts as idle
// (0.0). The clock is read as 64 bits: clocks above 2,147 MHz are common.
#include <cstdint>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

namespace oxremotesupport {

class CMonitorObserverCPUiOS
    : public CSingleInstanceObserver<CMonitorObserverCPUiOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorCPU : public IPeriodicMonitoriOS {
   public:
    static constexpr double kIntervalSeconds = 5.0;

    explicit CMonitorCPU(CMonitorObserverCPUiOS& owner);
    // One tick (Monitoring Thread).
    void Sample();

   protected:
    void DoStart() override;

   private:
    void PublishLoad();
    void PublishFrequency();

    CMonitorObserverCPUiOS& m_owner;
    // Monitoring Thread only.
    std::int32_t m_lastFrequency = -1;
  };

  // Made by GetInstance.
  CMonitorObserverCPUiOS();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorCPU m_monitor;
};

}  // namespace oxremotesupport

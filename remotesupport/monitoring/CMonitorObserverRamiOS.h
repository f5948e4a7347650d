#pragma once
// The memory observer: every 5 s on the Monitoring Thread, MM_RAMUSAGE
// (3001): [total KiB, free KiB]. The total is the physical memory; free is
// the free pages times the page size. Without the memory size the total is
// the sum of the free, active, inactive and wired pages. Statistics that
// cannot be fetched are written to the system log ("Failed to fetch vm
// statistics") and the last ones fetched in this process stand in (zero
// before the first).
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

namespace oxremotesupport {

class CMonitorObserverRamiOS
    : public CSingleInstanceObserver<CMonitorObserverRamiOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorRam : public IPeriodicMonitoriOS {
   public:
    static constexpr double kIntervalSeconds = 5.0;

    explicit CMonitorRam(CMonitorObserverRamiOS& owner);
    // One tick (Monitoring Thread).
    void Sample();

   protected:
    void DoStart() override;

   private:
    CMonitorObserverRamiOS& m_owner;
  };

  // Made by GetInstance.
  CMonitorObserverRamiOS();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorRam m_monitor;
};

}  // namespace oxremotesupport

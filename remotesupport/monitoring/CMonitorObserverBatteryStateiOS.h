#pragma once
// The battery-state observer: MM_BATTERYSTATE (2002), whether the device is
// on external power: false exactly when the battery reports itself
// unplugged, true when it is charging, full or in an unknown state.
// Published when monitoring starts (on the subscribing thread) and on every
// battery-state notification, changed or not (on the posting thread).
// Starting switches the battery monitoring on; it stays on.
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IEventMonitor.h"

namespace oxremotesupport {

class CMonitorObserverBatteryStateiOS
    : public CSingleInstanceObserver<CMonitorObserverBatteryStateiOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorBatteryStateiOS : public IEventMonitor {
   public:
    explicit CMonitorBatteryStateiOS(CMonitorObserverBatteryStateiOS& owner);
    void Publish();

   protected:
    void DoStart() override;
    void DoStop() override;

   private:
    CMonitorObserverBatteryStateiOS& m_owner;
  };

  // Made by GetInstance.
  CMonitorObserverBatteryStateiOS();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorBatteryStateiOS m_monitor;
};

}  // namespace oxremotesupport

#pragma once
// The battery-level observer: MM_BATTERYLOAD (2001), the charge level as a
// float (1.0 whenever the battery reports itself full, else its level, -1.0
// when unknown), published when monitoring starts (on the subscribing
// thread) and on every battery-level or battery-state notification, changed
// or not (on the posting thread). Starting switches the battery monitoring
// on; it stays on.
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IEventMonitor.h"

namespace oxremotesupport {

class CMonitorObserverBatteryLoadiOS
    : public CSingleInstanceObserver<CMonitorObserverBatteryLoadiOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorBatteryLoadiOS : public IEventMonitor {
   public:
    explicit CMonitorBatteryLoadiOS(CMonitorObserverBatteryLoadiOS& owner);
    void Publish();

   protected:
    void DoStart() override;
    void DoStop() override;

   private:
    CMonitorObserverBatteryLoadiOS& m_owner;
  };

  // Made by GetInstance.
  CMonitorObserverBatteryLoadiOS();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorBatteryLoadiOS m_monitor;
};

}  // namespace oxremotesupport

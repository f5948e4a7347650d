#pragma once
// The observer manager of the device monitors' values (the monitoring module's), over the process's factory of
// that group. GetInstance returns the live manager or makes one: the
// manager lives as long as some module server holds it.
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/ObserverManager.h"

namespace oxremotesupport {

class MonitoringObserverManager : public ObserverManager<ProvidedFeatures::ModuleMonitoring> {
 public:
  static std::shared_ptr<MonitoringObserverManager> GetInstance();

 private:
  MonitoringObserverManager();
};

}  // namespace oxremotesupport

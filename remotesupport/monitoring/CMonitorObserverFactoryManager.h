#pragma once
// The process's observer factories: the device monitors' and the process
// list's, each made on its first request and the same object from then on.
// The manager itself is made on first use and lives until the process ends.
//
// Threads: any; one mutex guards the two references, a factory is made
// outside it (of two made at once the first kept wins).
#include <memory>
#include <mutex>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/MonitorObserverFactory.h"

namespace oxremotesupport {

class CMonitorObserverFactoryManager {
 public:
  static CMonitorObserverFactoryManager& GetInstance();

  virtual ~CMonitorObserverFactoryManager() = default;
  CMonitorObserverFactoryManager(const CMonitorObserverFactoryManager&) = delete;
  CMonitorObserverFactoryManager& operator=(const CMonitorObserverFactoryManager&) = delete;

  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>> GetMonitoringFactory();
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>> GetProcessListFactory();

  // For tests that change the device profile's system version, while no
  // observer manager lives: the next request makes fresh factories.
  void ForgetFactoriesForTesting();

 private:
  CMonitorObserverFactoryManager() = default;

  std::mutex m_mutex;
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>> m_monitoring;
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>> m_processList;
};

}  // namespace oxremotesupport

#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"

#include "remotesupport/monitoring/CMonitorObserverFactoryiOS.h"
#include "remotesupport/monitoring/ProcessListObserverFactory_iOS.h"

namespace oxremotesupport {

CMonitorObserverFactoryManager& CMonitorObserverFactoryManager::GetInstance() {
  // Never destroyed: observers still attached at the process's end are left to it.
  static CMonitorObserverFactoryManager* const instance = new CMonitorObserverFactoryManager;
  return *instance;
}

std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>>
CMonitorObserverFactoryManager::GetMonitoringFactory() {
  std::lock_guard lock(m_mutex);
  if (!m_monitoring) m_monitoring = std::make_shared<CMonitorObserverFactoryiOS>();
  return m_monitoring;
}

std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>>
CMonitorObserverFactoryManager::GetProcessListFactory() {
  std::lock_guard lock(m_mutex);
  if (!m_processList) m_processList = std::make_shared<ProcessListObserverFactory_iOS>();
  return m_processList;
}

void CMonitorObserverFactoryManager::ForgetFactoriesForTesting() {
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>> monitoring;
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>> processList;
  std::lock_guard lock(m_mutex);
  monitoring.swap(m_monitoring);
  processList.swap(m_processList);
}

}  // namespace oxremotesupport

#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"

#include <utility>

#include "remotesupport/monitoring/CMonitorObserverFactoryiOS.h"
#include "remotesupport/monitoring/ProcessListObserverFactory_iOS.h"

namespace oxremotesupport {

CMonitorObserverFactoryManager& CMonitorObserverFactoryManager::GetInstance() {
  // Never destroyed: observers still attached at the process's end are left to it.
  static CMonitorObserverFactoryManager* const instance = new CMonitorObserverFactoryManager;
  return *instance;
}

namespace {

// The factory in `kept`, made outside the lock when there is none; of two
// made at once the first kept wins.
template <typename Factory, typename Made>
std::shared_ptr<Factory> KeptOrMade(std::mutex& mutex, std::shared_ptr<Factory>& kept) {
  {
    std::lock_guard lock(mutex);
    if (kept) return kept;
  }
  std::shared_ptr<Factory> made = std::make_shared<Made>();
  std::lock_guard lock(mutex);
  if (!kept) kept = std::move(made);
  return kept;
}

}  // namespace

std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>>
CMonitorObserverFactoryManager::GetMonitoringFactory() {
  return KeptOrMade<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>, CMonitorObserverFactoryiOS>(
      m_mutex, m_monitoring);
}

std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>>
CMonitorObserverFactoryManager::GetProcessListFactory() {
  return KeptOrMade<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>, ProcessListObserverFactory_iOS>(
      m_mutex, m_processList);
}

void CMonitorObserverFactoryManager::ForgetFactoriesForTesting() {
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring>> monitoring;
  std::shared_ptr<MonitorObserverFactory<ProvidedFeatures::ModuleProcesses>> processList;
  std::lock_guard lock(m_mutex);
  monitoring.swap(m_monitoring);
  processList.swap(m_processList);
}

}  // namespace oxremotesupport

/*
 * Builds the monitoring group's manager over the shared factory and hands every caller the same
 * live one through a process-wide weak holder.
 */
#include "remotesupport/monitoring/MonitoringObserverManager.h"

#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"
#include "remotesupport/monitoring/WeakSingleInstance.h"

namespace oxremotesupport {

MonitoringObserverManager::MonitoringObserverManager()
    : ObserverManager(CMonitorObserverFactoryManager::GetInstance().GetMonitoringFactory()) {}

std::shared_ptr<MonitoringObserverManager> MonitoringObserverManager::GetInstance() {
  // The holder is never deleted, because a manager's deleter calls back into it.
  static WeakSingleInstance<MonitoringObserverManager>* const instance = new WeakSingleInstance<MonitoringObserverManager>;
  return instance->Get([] { return new MonitoringObserverManager; });
}

}  // namespace oxremotesupport

/*
 * Supplies the process-list manager, built over its group's factory and shared by its holders
 * through a weak single instance.
 */
#include "remotesupport/monitoring/ProcessListObserverManager.h"

#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"
#include "remotesupport/monitoring/WeakSingleInstance.h"

namespace oxremotesupport {

ProcessListObserverManager::ProcessListObserverManager()
    : ObserverManager(CMonitorObserverFactoryManager::GetInstance().GetProcessListFactory()) {}

std::shared_ptr<ProcessListObserverManager> ProcessListObserverManager::GetInstance() {
  static WeakSingleInstance<ProcessListObserverManager>* const instance = new WeakSingleInstance<ProcessListObserverManager>;
  // The lambda may use the private constructor because it stands inside a member function.
  return instance->Get([] { return new ProcessListObserverManager; });
}

}  // namespace oxremotesupport

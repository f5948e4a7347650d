/*
 * Registers four process-entry keys with the base factory and answers a request for any feature
 * from one and the same observer source.
 */
#include "remotesupport/monitoring/ProcessListObserverFactory_iOS.h"

#include <utility>

#include "remotesupport/monitoring/CObserverProcesslist.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

ProcessListObserverFactory_iOS::ProcessListObserverFactory_iOS()
    : MonitorObserverFactory({MP_PID, MP_NAME, MP_TYPE, MP_STARTTIME}) {}

std::shared_ptr<ProcessListObserverFactory_iOS::Observer> ProcessListObserverFactory_iOS::CreateObserver(
    std::int32_t /*feature*/, Callback callback) {
  // The callback is moved on, so it is spent here.
  return CObserverProcesslist::GetInstance(std::move(callback));
}

}  // namespace oxremotesupport

#pragma once
// The process list's factory: the fields of a process entry the device
// gives (MP_PID 1, MP_NAME 2, MP_TYPE 6, MP_STARTTIME 7), all served by the
// one process-list observer, whatever the key (the running-processes
// module attaches the whole list, key 0).
#include <cstdint>
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/MonitorObserverFactory.h"

namespace oxremotesupport {

class ProcessListObserverFactory_iOS : public MonitorObserverFactory<ProvidedFeatures::ModuleProcesses> {
 public:
  ProcessListObserverFactory_iOS();

  std::shared_ptr<Observer> CreateObserver(std::int32_t feature, Callback callback) override;
};

}  // namespace oxremotesupport

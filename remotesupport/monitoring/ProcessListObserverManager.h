#pragma once
// The observer manager of the process list (the running-processes module's), over the process's factory of
// that group. GetInstance returns the live manager or makes one: the
// manager lives as long as some module server holds it.
#include <memory>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/ObserverManager.h"

namespace oxremotesupport {

class ProcessListObserverManager : public ObserverManager<ProvidedFeatures::ModuleProcesses> {
 public:
  static std::shared_ptr<ProcessListObserverManager> GetInstance();

 private:
  ProcessListObserverManager();
};

}  // namespace oxremotesupport

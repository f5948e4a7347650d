#pragma once
// The process-list observer, the one observer of the running-processes
// group: every 3 s on the Monitoring Thread, while the whole list (feature
// 0) is subscribed, the process table as one nested value: process ID to
// the process's entry, itself a nested value of MP_PID (int), MP_NAME (the
// kernel's short command name), MP_TYPE (int: 1 an application, 0 any other
// process) and MP_STARTTIME (long: whole seconds the process has run). The
// start also samples once at once on the subscribing thread, beside the
// timer's own first tick.
//
// A table that cannot be read publishes nothing (an empty list would tell
// the partner that every process ended) and logs "CProcessList: process
// table not readable" (300) once until a sample succeeds again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

namespace oxremotesupport {

class CObserverProcesslist
    : public CSingleInstanceObserver<CObserverProcesslist, ProvidedFeatures::ModuleProcesses> {
 public:
  class CProcessList : public IPeriodicMonitoriOS {
   public:
    static constexpr double kIntervalSeconds = 3.0;
    // Process types.
    static constexpr std::int32_t kOtherProcess = 0;
    static constexpr std::int32_t kApplication = 1;

    explicit CProcessList(CObserverProcesslist& owner);
    // One sample (the Monitoring Thread, or the subscribing thread at the start).
    void Sample();

    // The list; null when the process table cannot be read. Running times
    // are measured against one reading of the wall clock.
    static std::shared_ptr<CMonitorDataInternal> CollectProcessList();
    // An application's executable lies in a bundle (".app/") outside the
    // system's private frameworks and core services; a path that cannot be
    // read (none) tells nothing.
    static std::int32_t GetProcessType(const std::optional<std::string>& executablePath);

   protected:
    void DoStart() override;

   private:
    CObserverProcesslist& m_owner;
    std::atomic<bool> m_failureLogged{false};
  };

  // Made by GetInstance.
  CObserverProcesslist();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CProcessList m_monitor;
};

}  // namespace oxremotesupport

#pragma once
// The storage observer: every 5 s on the Monitoring Thread, the size of the
// file system that holds the application's documents and the bytes on it
// still free, both in KiB (bytes shifted right by 10). MM_INTERNALCAPACITYUSED
// (5001): [total, free], published when the free KiB differ from what this
// instance saw last (initially all bits set, so that the first reading is a
// change). A change while 5001 is not subscribed is remembered all the same.
// The total is read once per process, at the first reading that succeeds; a
// reading that fails publishes and remembers nothing.
#include <cstdint>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

namespace oxremotesupport {

class CMonitorObserverDiskSpaceiOS
    : public CSingleInstanceObserver<CMonitorObserverDiskSpaceiOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorDiskSpaceiOS : public IPeriodicMonitoriOS {
   public:
    static constexpr double kIntervalSeconds = 5.0;

    explicit CMonitorDiskSpaceiOS(CMonitorObserverDiskSpaceiOS& owner);
    // One tick (Monitoring Thread).
    void Sample();

   protected:
    void DoStart() override;

   private:
    CMonitorObserverDiskSpaceiOS& m_owner;
    // Monitoring Thread only.
    std::uint64_t m_lastFree = ~std::uint64_t{0};
  };

  // Made by GetInstance.
  CMonitorObserverDiskSpaceiOS();

  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorDiskSpaceiOS m_monitor;
};

}  // namespace oxremotesupport

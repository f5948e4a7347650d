#pragma once
// The wireless-network observer, polling every 2 s on the Monitoring Thread:
// MM_WLANENABLED (4001, whether the device is reachable through Wi-Fi),
// MM_WLANIP (4002, the wireless interface's IPv4 address, also while Wi-Fi
// is not reachable), MM_WLANSSID (4003, the current network's name, empty
// while not reachable), each published when it differs from what this
// instance published last (first compared with false and empty texts). The
// MAC address (MM_WLANMACADRESS, 4004) is published by PublishCurrentValues
// only, once per instance.
//
// Adding a feature publishes every subscribed value again, changed or not
// (PublishCurrentValues). That publication runs on the Monitoring Thread
// like the polls, so that the change memories are touched there only.
#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/CSingleInstanceObserver.h"
#include "remotesupport/monitoring/IPeriodicMonitoriOS.h"

namespace oxplatform {
class NetworkReachability;
}

namespace oxremotesupport {

class CMonitorObserverWLaniOS
    : public CSingleInstanceObserver<CMonitorObserverWLaniOS, ProvidedFeatures::ModuleMonitoring> {
 public:
  class CMonitorWLaniOS : public IPeriodicMonitoriOS {
   public:
    static constexpr double kIntervalSeconds = 2.0;

    explicit CMonitorWLaniOS(CMonitorObserverWLaniOS& owner);
    // Monitoring Thread: the subscribed values that changed, or all of them
    // when forced.
    void Poll(bool forced);
    // Monitoring Thread: the MAC address, when subscribed and not yet known.
    void PublishMacAddress();

    // The IPv4 address of the "en" interface: the only one, else the first
    // of en0, en1, ... present; empty without one.
    static std::wstring WirelessAddress();

   protected:
    void DoStart() override;

   private:
    CMonitorObserverWLaniOS& m_owner;
    const std::shared_ptr<oxplatform::NetworkReachability> m_reachability;
    // Monitoring Thread only.
    std::wstring m_lastAddress;
    std::wstring m_macAddress;
    std::wstring m_lastName;
    bool m_lastEnabled = false;
  };

  // Made by GetInstance.
  CMonitorObserverWLaniOS();

  void AddFeature(std::int32_t feature) override;
  // Queues the publication on the Monitoring Thread; true.
  bool PublishCurrentValues() override;
  void StartObserving() override;
  void StopObserving() override;

 private:
  CMonitorWLaniOS m_monitor;
};

}  // namespace oxremotesupport

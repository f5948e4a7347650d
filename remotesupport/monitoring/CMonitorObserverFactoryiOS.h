#pragma once
// The device monitors' factory: the features the device measures, and the
// observer of each:
//
//   MM_CPUUSAGE 1001, MM_CPUFREQ 1002      the processor observer
//   MM_BATTERYLOAD 2001                    the battery-level observer
//   MM_BATTERYSTATE 2002                   the battery-state observer
//   MM_RAMUSAGE 3001                       the memory observer
//   MM_WLANENABLED 4001, MM_WLANIP 4002    the wireless-network observer
//   MM_WLANSSID 4003                       the same; supported only on a
//                                          system older than 9.0
//   MM_INTERNALCAPACITYUSED 5001           the storage observer
//
// The wireless-network observer also serves MM_WLANMACADRESS (4004), which
// is not supported (never offered). The other MM_ keys (2003, 5002, 5003,
// 6001) are neither supported nor served.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/monitoring/MonitorObserverFactory.h"

namespace oxremotesupport {

class CMonitorObserverFactoryiOS : public MonitorObserverFactory<ProvidedFeatures::ModuleMonitoring> {
 public:
  // The supported set for the system version of the device profile.
  CMonitorObserverFactoryiOS();

  std::shared_ptr<Observer> CreateObserver(std::int32_t feature, Callback callback) override;

  // The supported features on a system of the version text ("9.3.2").
  static std::set<std::int32_t> SupportedFeaturesFor(const std::string& systemVersion);
};

}  // namespace oxremotesupport

/*
 * Decides which monitoring features this device offers and which observer class serves each one.
 * The supported set is worked out once, from the system version, and handed to the base class;
 * CreateObserver then maps a feature key to an observer. Several keys can lead to the same class,
 * because one observer may publish several values.
 */
#include "remotesupport/monitoring/CMonitorObserverFactoryiOS.h"

#include <string>
#include <utility>

#include "core/settings/DeviceDescription.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryLoadiOS.h"
#include "remotesupport/monitoring/CMonitorObserverBatteryStateiOS.h"
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"
#include "remotesupport/monitoring/CMonitorObserverDiskSpaceiOS.h"
#include "remotesupport/monitoring/CMonitorObserverRamiOS.h"
#include "remotesupport/monitoring/CMonitorObserverWLaniOS.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

// The version is read only here, so a factory that is kept does not follow a later change of the
// device profile.
CMonitorObserverFactoryiOS::CMonitorObserverFactoryiOS()
    : MonitorObserverFactory(SupportedFeaturesFor(oxplatform::GetDeviceProfile().systemVersion)) {}

// Static and dependent only on its argument, so it can run before the base class is constructed.
// For "8.4" the set has nine keys, including MM_WLANSSID; for "9.0" the comparison is not below
// zero and the set stays at eight.
std::set<std::int32_t> CMonitorObserverFactoryiOS::SupportedFeaturesFor(const std::string& systemVersion) {
  std::set<std::int32_t> supported{MM_CPUUSAGE, MM_CPUFREQ,     MM_BATTERYLOAD, MM_BATTERYSTATE,
                                   MM_RAMUSAGE, MM_WLANENABLED, MM_WLANIP,      MM_INTERNALCAPACITYUSED};
  // The network's name can be read only on systems before 9.0.
  if (UIDeviceOSVersion::Compare(UIDeviceOSVersion::ParseSystemVersion(systemVersion), 9, 0) < 0) {
    supported.insert(MM_WLANSSID);
  }
  return supported;
}

// The callback is moved in exactly one branch, so each case must return without falling through to
// another GetInstance call.
std::shared_ptr<CMonitorObserverFactoryiOS::Observer> CMonitorObserverFactoryiOS::CreateObserver(std::int32_t feature,
                                                                                               Callback callback) {
  switch (feature) {
    // Both keys share an observer whose single tick checks each feature separately.
    case MM_CPUUSAGE:
    case MM_CPUFREQ:
      return CMonitorObserverCPUiOS::GetInstance(std::move(callback));
    case MM_BATTERYLOAD:
      return CMonitorObserverBatteryLoadiOS::GetInstance(std::move(callback));
    case MM_BATTERYSTATE:
      return CMonitorObserverBatteryStateiOS::GetInstance(std::move(callback));
    case MM_RAMUSAGE:
      return CMonitorObserverRamiOS::GetInstance(std::move(callback));
    // The network keys share one observer class as well. A case here does not make a key
    // supported; that is decided by the set given to the base class.
    case MM_WLANENABLED:
    case MM_WLANIP:
    case MM_WLANSSID:
    case MM_WLANMACADRESS:
      return CMonitorObserverWLaniOS::GetInstance(std::move(callback));
    case MM_INTERNALCAPACITYUSED:
      return CMonitorObserverDiskSpaceiOS::GetInstance(std::move(callback));
    default:
      // An unknown key gives a null pointer, and the callback is dropped unused.
      return nullptr;
  }
}

}  // namespace oxremotesupport

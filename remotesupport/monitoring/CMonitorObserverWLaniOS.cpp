/*
 * Watches the wireless network by polling and publishes reachability, network name and address
 * when they change. The timer runs Poll unforced, while AddFeature goes through
 * PublishCurrentValues, which queues the MAC address and a forced Poll on the same thread. Poll
 * compares each value with the one remembered from its last publication, and those memories need
 * no lock because they are used on that thread alone.
 */
#include "remotesupport/monitoring/CMonitorObserverWLaniOS.h"

#include <cwchar>
#include <map>
#include <optional>
#include <vector>

#include "core/runtime/CPlatformCallbackWrapper.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineIdentifiers.h"
#include "platform/DeviceProfile.h"
#include "platform/NetworkReachability.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

namespace {

// Texts compare as the platform's strings do, up to the first NUL.
bool SameText(const std::wstring& a, const std::wstring& b) { return std::wcscmp(a.c_str(), b.c_str()) == 0; }

// The device has one wireless interface, "en0"; its network's name is the
// device profile's.
std::wstring CurrentNetworkName(bool reachableViaWifi) {
  // Losing Wi-Fi thus turns the name into an empty text, which Poll sees as a change and
  // publishes.
  if (!reachableViaWifi) return std::wstring();
  return oxhelper::StringToWString(oxplatform::GetDeviceProfile().wifiName);
}

}  // namespace

CMonitorObserverWLaniOS::CMonitorWLaniOS::CMonitorWLaniOS(CMonitorObserverWLaniOS& owner)
    : m_owner(owner), m_reachability(oxplatform::NetworkReachability::CreateForDefaultRoute()) {
  SetInterval(kIntervalSeconds);
}

void CMonitorObserverWLaniOS::CMonitorWLaniOS::DoStart() {
  StartTimer(m_owner.weak_from_this(), [this] { Poll(false); });
}

std::wstring CMonitorObserverWLaniOS::CMonitorWLaniOS::WirelessAddress() {
  const std::map<std::string, std::wstring> addresses = oxhelper::GetLocalInterfaceAddresses({"en"});
  // A single address is taken whatever its interface's number, so a device with only en2 is served
  // too.
  if (addresses.size() == 1) return addresses.begin()->second;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto it = addresses.find("en" + std::to_string(i));
    if (it != addresses.end()) return it->second;
  }
  return std::wstring();
}

void CMonitorObserverWLaniOS::CMonitorWLaniOS::Poll(bool forced) {
  // A poll already queued when the monitor stops ends here and publishes nothing.
  if (IsStopped()) return;
  const auto features = m_owner.GetFeatures();
  const std::optional<std::uint32_t> flags = m_reachability->GetFlags();
  // Flags that cannot be read count as not reachable.
  const bool reachable = flags && (*flags & oxplatform::kReachabilityFlagReachable) != 0;
  // The memory starts as false, so an unreachable device publishes nothing at the first unforced
  // poll; a forced one reports false. It is updated only together with a publication, so it stays
  // at what subscribers were last told.
  if (features.count(MM_WLANENABLED) && (reachable != m_lastEnabled || forced)) {
    m_lastEnabled = reachable;
    m_owner.ConsumeMonitorData(MM_WLANENABLED, std::make_shared<CMonitorDataBool>(reachable));
  }
  if (features.count(MM_WLANSSID)) {
    const std::wstring name = CurrentNetworkName(reachable);
    if (!SameText(name, m_lastName) || forced) {
      m_lastName = name;
      m_owner.ConsumeMonitorData(MM_WLANSSID, std::make_shared<CMonitorDataString>(name));
    }
  }
  if (features.count(MM_WLANIP)) {
    // Looked up without regard to the reachability flag, unlike the name above.
    const std::wstring address = WirelessAddress();
    if (!SameText(address, m_lastAddress) || forced) {
      m_lastAddress = address;
      m_owner.ConsumeMonitorData(MM_WLANIP, std::make_shared<CMonitorDataString>(address));
    }
  }
}

void CMonitorObserverWLaniOS::CMonitorWLaniOS::PublishMacAddress() {
  // An empty m_macAddress means not yet known: a lookup without result publishes an empty text and
  // is tried again at the next call.
  if (IsStopped() || !m_macAddress.empty() || !m_owner.HasFeature(MM_WLANMACADRESS)) return;
  m_macAddress = MachineIdentifiers().macAddressFromSystem().value_or(std::wstring());
  m_owner.ConsumeMonitorData(MM_WLANMACADRESS, std::make_shared<CMonitorDataString>(m_macAddress));
}

CMonitorObserverWLaniOS::CMonitorObserverWLaniOS() : m_monitor(*this) {}

void CMonitorObserverWLaniOS::AddFeature(std::int32_t feature) {
  // The feature is added first, so that the queued publication finds it among the subscribed ones.
  CSingleInstanceObserver::AddFeature(feature);
  PublishCurrentValues();
}

bool CMonitorObserverWLaniOS::PublishCurrentValues() {
  // The weak reference keeps a queued publication from prolonging the observer's life; once
  // locked, it holds the observer, and with it m_monitor, until both calls are done.
  oxhelper::CPlatformCallbackWrapper::initWithCallback([weak = weak_from_this(), this] {
    if (const auto alive = weak.lock()) {
      m_monitor.PublishMacAddress();
      m_monitor.Poll(true);
    }
  })->TriggerOnMonitorThread();
  return true;
}

void CMonitorObserverWLaniOS::StartObserving() { m_monitor.StartMonitor(); }

void CMonitorObserverWLaniOS::StopObserving() {
  // The monitor is stopped before the end is queued, so ticks that still run ahead of the end find
  // it stopped.
  m_monitor.StopMonitor();
  EndOnMonitoringThread();
}

}  // namespace oxremotesupport

/*
 * Publishes whether the device has external power, as a single bool. The nested monitor reads the
 * state once on starting and again on each state notification, and passes the result to the owning
 * observer, which only forwards start and stop.
 */
#include "remotesupport/monitoring/CMonitorObserverBatteryStateiOS.h"

#include <memory>

#include "platform/Battery.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

CMonitorObserverBatteryStateiOS::CMonitorBatteryStateiOS::CMonitorBatteryStateiOS(
    CMonitorObserverBatteryStateiOS& owner)
    : m_owner(owner) {}

void CMonitorObserverBatteryStateiOS::CMonitorBatteryStateiOS::DoStart() {
  // Needed before the first reading: with battery monitoring off, iOS reports the state as
  // unknown, which Publish would turn into true.
  oxplatform::Battery::SetMonitoringEnabled(true);
  RegisterEvents({oxplatform::kBatteryStateDidChangeNotification}, m_owner.weak_from_this(), [this] { Publish(); });
  Publish();
}

void CMonitorObserverBatteryStateiOS::CMonitorBatteryStateiOS::DoStop() { UnregisterEvents(); }

void CMonitorObserverBatteryStateiOS::CMonitorBatteryStateiOS::Publish() {
  if (IsStopped() || !m_owner.HasFeature(MM_BATTERYSTATE)) return;
  // Comparing with Unplugged alone makes charging, full and unknown all count as external power.
  const bool externalPower = oxplatform::Battery::State() != oxplatform::BatteryState::Unplugged;
  m_owner.ConsumeMonitorData(MM_BATTERYSTATE, std::make_shared<CMonitorDataBool>(externalPower));
}

CMonitorObserverBatteryStateiOS::CMonitorObserverBatteryStateiOS() : m_monitor(*this) {}

void CMonitorObserverBatteryStateiOS::StartObserving() { m_monitor.StartMonitor(); }

// The monitor is stopped before the observer ends, so that Publish sees IsStopped and returns
// early if a late notification still arrives.
void CMonitorObserverBatteryStateiOS::StopObserving() {
  m_monitor.StopMonitor();
  EndAtOnce();
}

}  // namespace oxremotesupport

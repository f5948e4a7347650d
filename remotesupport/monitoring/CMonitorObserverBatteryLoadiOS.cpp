/*
 * Publishes the battery level through a nested event monitor. The observer's start and stop calls
 * go to that monitor, which registers for the battery notifications and sends each reading back
 * through its owner's ConsumeMonitorData.
 */
#include "remotesupport/monitoring/CMonitorObserverBatteryLoadiOS.h"

#include <memory>

#include "platform/Battery.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

CMonitorObserverBatteryLoadiOS::CMonitorBatteryLoadiOS::CMonitorBatteryLoadiOS(
    CMonitorObserverBatteryLoadiOS& owner)
    : m_owner(owner) {}

void CMonitorObserverBatteryLoadiOS::CMonitorBatteryLoadiOS::DoStart() {
  // Must come before the first Publish: iOS reports the level as unknown while battery monitoring
  // is off.
  oxplatform::Battery::SetMonitoringEnabled(true);
  // The callback holds a bare this, which points into the owner; the weak reference passed with it
  // does not keep the owner alive. Registering before the first Publish means a change between the
  // two steps is not missed.
  RegisterEvents({oxplatform::kBatteryLevelDidChangeNotification, oxplatform::kBatteryStateDidChangeNotification},
                 m_owner.weak_from_this(), [this] { Publish(); });
  Publish();
}

void CMonitorObserverBatteryLoadiOS::CMonitorBatteryLoadiOS::DoStop() { UnregisterEvents(); }

void CMonitorObserverBatteryLoadiOS::CMonitorBatteryLoadiOS::Publish() {
  // Checked on each call, since a notification can arrive when monitoring has stopped or the
  // feature is not subscribed.
  if (IsStopped() || !m_owner.HasFeature(MM_BATTERYLOAD)) return;
  // A battery reporting itself full gives 1.0 even if its level reads, say, 0.98.
  const float level = oxplatform::Battery::State() == oxplatform::BatteryState::Full ? 1.0f
                                                                                     : oxplatform::Battery::Level();
  m_owner.ConsumeMonitorData(MM_BATTERYLOAD, std::make_shared<CMonitorDataFloat>(level));
}

// The monitor only stores the reference here. weak_from_this is still empty during construction,
// so registration has to wait for StartObserving.
CMonitorObserverBatteryLoadiOS::CMonitorObserverBatteryLoadiOS() : m_monitor(*this) {}

void CMonitorObserverBatteryLoadiOS::StartObserving() { m_monitor.StartMonitor(); }

void CMonitorObserverBatteryLoadiOS::StopObserving() {
  m_monitor.StopMonitor();
  EndAtOnce();
}

}  // namespace oxremotesupport

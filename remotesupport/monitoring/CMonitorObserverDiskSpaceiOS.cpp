/*
 * Watches the free space of the file system holding the documents folder. A timer runs Sample,
 * which reads the sizes, converts them to KiB and publishes total and free together when the free
 * value has changed. The total is shared by the whole process, while the last free value belongs
 * to one monitor.
 */
#include "remotesupport/monitoring/CMonitorObserverDiskSpaceiOS.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/AppHome.h"
#include "platform/FileSystemSize.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

namespace {

// The file system's size in KiB, from the first reading of the process on.
std::uint64_t TotalKibibytes(const oxplatform::FileSystemSize& size) {
  // call_once makes the first caller store the total and others wait for it, so instances can
  // share it without a further lock. Later sizes passed in are ignored.
  static std::once_flag once;
  static std::uint64_t total = 0;
  std::call_once(once, [&size] { total = size.totalBytes >> 10; });
  return total;
}

}  // namespace

CMonitorObserverDiskSpaceiOS::CMonitorDiskSpaceiOS::CMonitorDiskSpaceiOS(CMonitorObserverDiskSpaceiOS& owner)
    : m_owner(owner) {
  SetInterval(kIntervalSeconds);
}

void CMonitorObserverDiskSpaceiOS::CMonitorDiskSpaceiOS::DoStart() {
  StartTimer(m_owner.weak_from_this(), [this] { Sample(); });
}

void CMonitorObserverDiskSpaceiOS::CMonitorDiskSpaceiOS::Sample() {
  if (IsStopped()) return;
  const std::optional<oxplatform::FileSystemSize> size =
      oxplatform::GetFileSystemSize(oxplatform::AppHome::Documents());
  if (!size) return;
  // The shift drops the remainder, so changes within one KiB go unnoticed: 1,048,576 and 1,049,000
  // bytes both give 1024.
  const std::uint64_t free = size->freeBytes >> 10;
  // Read before the comparison below, so the total is fixed by the first successful reading.
  const std::uint64_t total = TotalKibibytes(*size);
  if (free == m_lastFree) return;
  if (m_owner.HasFeature(MM_INTERNALCAPACITYUSED)) {
    // The order is total, then free. Two elements give this value type code 8 instead of 7.
    m_owner.ConsumeMonitorData(MM_INTERNALCAPACITYUSED,
                               std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{
                                   static_cast<std::int64_t>(total), static_cast<std::int64_t>(free)}));
  }
  // Set outside the subscription check, so a feature subscribed later gets its first value at the
  // next change, not at the next tick.
  m_lastFree = free;
}

CMonitorObserverDiskSpaceiOS::CMonitorObserverDiskSpaceiOS() : m_monitor(*this) {}

void CMonitorObserverDiskSpaceiOS::StartObserving() { m_monitor.StartMonitor(); }

// The timer's work runs on the Monitoring Thread, so after the monitor is stopped the observer is
// ended through EndOnMonitoringThread, unlike the battery observers, which use EndAtOnce.
void CMonitorObserverDiskSpaceiOS::StopObserving() {
  m_monitor.StopMonitor();
  EndOnMonitoringThread();
}

}  // namespace oxremotesupport

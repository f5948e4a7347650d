/*
 * Turns the memory state into a pair of total and free KiB for the observer's subscribers.
 * StartObserving starts the monitor, whose timer runs Sample; Sample joins the physical memory
 * size, the page size and the page counts and passes the pair to ConsumeMonitorData. The last
 * fetched page counts belong to the process, not to an instance, so a fresh observer can fall back
 * on them too.
 */
#include "remotesupport/monitoring/CMonitorObserverRamiOS.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/PlatformHelpers.h"
#include "platform/HostStatistics.h"
#include "platform/Sysctl.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

namespace {

// The last statistics fetched, for every instance of the process.
std::mutex g_lastStatisticsMutex;
oxplatform::HostVmStatistics g_lastStatistics;

std::int64_t PhysicalMemoryKibibytes() {
  std::uint64_t bytes = 0;
  size_t size = sizeof bytes;
  // Zero marks the size as unknown and makes Sample add up the page counts instead.
  if (oxplatform::SysctlByName("hw.memsize", &bytes, &size) != 0) return 0;
  return static_cast<std::int64_t>(bytes / 1024);
}

oxplatform::HostVmStatistics Statistics() {
  const std::optional<oxplatform::HostVmStatistics> fetched = oxplatform::GetHostVmStatistics();
  if (!fetched) oxhelper::SystemLog(L"Failed to fetch vm statistics");
  // The fetch is done before the lock, which covers only the shared copy; a failed fetch leaves
  // that copy as it was.
  std::lock_guard lock(g_lastStatisticsMutex);
  if (fetched) g_lastStatistics = *fetched;
  return g_lastStatistics;
}

}  // namespace

CMonitorObserverRamiOS::CMonitorRam::CMonitorRam(CMonitorObserverRamiOS& owner) : m_owner(owner) {
  SetInterval(kIntervalSeconds);
}

void CMonitorObserverRamiOS::CMonitorRam::DoStart() {
  StartTimer(m_owner.weak_from_this(), [this] { Sample(); });
}

void CMonitorObserverRamiOS::CMonitorRam::Sample() {
  if (IsStopped() || !m_owner.HasFeature(MM_RAMUSAGE)) return;
  std::int64_t total = PhysicalMemoryKibibytes();
  const std::uint64_t pageSize = oxplatform::GetHostPageSize();
  const oxplatform::HostVmStatistics statistics = Statistics();
  // Multiplied before divided, in 64 bits: 1000 pages of 16384 bytes give 16000 KiB.
  const auto kibibytes = [pageSize](std::uint64_t pages) { return static_cast<std::int64_t>(pages * pageSize / 1024); };
  const std::int64_t free = kibibytes(statistics.freePages);
  if (total <= 0) {
    // The first count is widened so that the whole sum is done in 64 bits.
    total = free + kibibytes(std::uint64_t{statistics.activePages} + statistics.inactivePages + statistics.wiredPages);
  }
  m_owner.ConsumeMonitorData(MM_RAMUSAGE, std::make_shared<CMonitorDataLong>(std::vector<std::int64_t>{total, free}));
}

CMonitorObserverRamiOS::CMonitorObserverRamiOS() : m_monitor(*this) {}

void CMonitorObserverRamiOS::StartObserving() { m_monitor.StartMonitor(); }

void CMonitorObserverRamiOS::StopObserving() {
  m_monitor.StopMonitor();
  EndOnMonitoringThread();
}

}  // namespace oxremotesupport

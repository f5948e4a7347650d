/*
 * Samples processor load and clock rate on a timer. Each tick runs Sample, which publishes the
 * values whose features are subscribed. Load comes from the difference between two readings of the
 * tick counters, so the previous reading is kept in process-wide state under a mutex; the last
 * clock rate is kept per monitor. The load is published on each subscribed tick, the clock only
 * when it changes.
 */
#include "remotesupport/monitoring/CMonitorObserverCPUiOS.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ProcessorTicks.h"
#include "platform/Sysctl.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

namespace {

// The previous sample's counters, for every instance of the process.
std::mutex g_previousTicksMutex;
// Guarded by g_previousTicksMutex. It is empty until the first successful reading, and its index
// is the processor number.
std::vector<oxplatform::ProcessorTicks> g_previousTicks;

std::size_t ProcessorCount() {
  std::int32_t count = 0;
  size_t size = sizeof count;
  // If the count cannot be read, or is not positive, one processor is assumed, so at most one load
  // is published.
  if (oxplatform::SysctlByName("hw.ncpu", &count, &size) != 0 || count <= 0) return 1;
  return static_cast<std::size_t>(count);
}

// Busy ticks over all ticks of the interval; 0.0 for an interval without
// ticks or with a counter that went back.
float Load(const oxplatform::ProcessorTicks& now, const oxplatform::ProcessorTicks* before) {
  // Without an earlier sample the raw counters are used as they are. Example: from user 100,
  // system 50, idle 800, nice 0 to 130, 60, 860, 0 the differences are 30, 10, 60, 0, so busy is
  // 40 of 100 and the load is 0.4.
  oxplatform::ProcessorTicks ticks = now;
  if (before) {
    // One counter that went back voids the whole interval, as its difference would not be a number
    // of ticks.
    if (now.user < before->user || now.system < before->system || now.idle < before->idle ||
        now.nice < before->nice) {
      return 0.0f;
    }
    ticks = {now.user - before->user, now.system - before->system, now.idle - before->idle,
             now.nice - before->nice};
  }
  const std::uint64_t busy = ticks.user + ticks.system + ticks.nice;
  const std::uint64_t all = busy + ticks.idle;
  // Two readings with equal counters end here, which avoids dividing zero by zero.
  if (all == 0) return 0.0f;
  return static_cast<float>(busy) / static_cast<float>(all);
}

// The clock in MHz; 0 when it is not known.
std::int32_t ClockMegahertz() {
  std::uint64_t hertz = 0;
  size_t size = sizeof hertz;
  if (oxplatform::SysctlByName("hw.cpufrequency", &hertz, &size) != 0) return 0;
  // The limit is applied before the cast, so that a huge reading cannot overflow 32 bits;
  // 2,400,000,000 Hz gives 2400.
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(hertz / 1'000'000, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CMonitorObserverCPUiOS::CMonitorCPU::CMonitorCPU(CMonitorObserverCPUiOS& owner) : m_owner(owner) {
  SetInterval(kIntervalSeconds);
}

void CMonitorObserverCPUiOS::CMonitorCPU::DoStart() {
  StartTimer(m_owner.weak_from_this(), [this] { Sample(); });
}

void CMonitorObserverCPUiOS::CMonitorCPU::Sample() {
  if (IsStopped()) return;
  // One copy of the feature set serves both checks. While the load is not subscribed its counters
  // are not read, so the next load covers the whole time since the last reading.
  const auto features = m_owner.GetFeatures();
  if (features.count(MM_CPUUSAGE)) PublishLoad();
  if (features.count(MM_CPUFREQ)) PublishFrequency();
}

void CMonitorObserverCPUiOS::CMonitorCPU::PublishLoad() {
  const std::size_t count = ProcessorCount();
  const std::optional<std::vector<oxplatform::ProcessorTicks>> ticks = oxplatform::GetProcessorTicks();
  std::vector<float> loads;
  if (ticks) {
    // Comparing and replacing happen under one lock, so another instance cannot swap the baseline
    // halfway through the loop.
    std::lock_guard lock(g_previousTicksMutex);
    // The reading may hold more or fewer entries than the processor count, and the smaller number
    // keeps the index in range.
    const std::size_t processors = std::min(count, ticks->size());
    for (std::size_t i = 0; i < processors; ++i) {
      loads.push_back(Load((*ticks)[i], i < g_previousTicks.size() ? &g_previousTicks[i] : nullptr));
    }
    // Replaced only after a successful reading; after a failed one the old baseline stays and the
    // next interval is longer.
    g_previousTicks = *ticks;
  }
  // Also reached when the reading failed, in which case an empty list is published.
  m_owner.ConsumeMonitorData(MM_CPUUSAGE, std::make_shared<CMonitorDataFloat>(std::move(loads)));
}

void CMonitorObserverCPUiOS::CMonitorCPU::PublishFrequency() {
  const std::int32_t frequency = ClockMegahertz();
  // An unknown clock is 0, which differs from the initial -1, so it is published once as well.
  if (frequency == m_lastFrequency) return;
  m_lastFrequency = frequency;
  m_owner.ConsumeMonitorData(MM_CPUFREQ, std::make_shared<CMonitorDataInt>(frequency));
}

CMonitorObserverCPUiOS::CMonitorObserverCPUiOS() : m_monitor(*this) {}

void CMonitorObserverCPUiOS::StartObserving() { m_monitor.StartMonitor(); }

void CMonitorObserverCPUiOS::StopObserving() {
  m_monitor.StopMonitor();
  EndOnMonitoringThread();
}

}  // namespace oxremotesupport

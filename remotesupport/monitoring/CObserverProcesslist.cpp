/*
 * Publishes the process table as a nested value, keyed by process ID. Starting the observer sets
 * the timer and takes a first sample at once; each sample has CollectProcessList build the list
 * and passes it to ConsumeMonitorData. Samples can run on two threads around the start, and the
 * only state they change here, the failure mark, is atomic.
 */
#include "remotesupport/monitoring/CObserverProcesslist.h"

#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/Clock.h"
#include "platform/ProcessTable.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxremotesupport {

CObserverProcesslist::CProcessList::CProcessList(CObserverProcesslist& owner) : m_owner(owner) {
  SetInterval(kIntervalSeconds);
}

void CObserverProcesslist::CProcessList::DoStart() {
  StartTimer(m_owner.weak_from_this(), [this] { Sample(); });
  // Gives the subscriber a list without waiting for the Monitoring Thread.
  Sample();
}

void CObserverProcesslist::CProcessList::Sample() {
  if (IsStopped() || !m_owner.HasFeature(kProcessListFeature)) return;
  std::shared_ptr<CMonitorDataInternal> list = CollectProcessList();
  if (!list) {
    // The exchange returns the earlier mark, so of two samples failing at the same time only one
    // writes the log line.
    if (!m_failureLogged.exchange(true)) oxhelper::LogText(L"CProcessList: process table not readable", 300);
    return;
  }
  m_failureLogged = false;
  m_owner.ConsumeMonitorData(kProcessListFeature, list);
}

std::shared_ptr<CMonitorDataInternal> CObserverProcesslist::CProcessList::CollectProcessList() {
  // Read once, before the table, so that all running times in a list refer to the same moment.
  const std::int64_t now = oxplatform::GetClock()->WallTimeMicroseconds();
  const std::optional<std::vector<oxplatform::ProcessTableEntry>> table = oxplatform::ReadProcessTable();
  if (!table) return nullptr;
  CMonitorDataInternal::Children list;
  // From the last to the first: an ID met twice keeps the entry met first.
  for (auto process = table->rbegin(); process != table->rend(); ++process) {
    if (list.count(process->pid)) continue;
    CMonitorDataInternal::Children entry;
    entry[MP_PID] = std::make_shared<CMonitorDataInt>(process->pid);
    entry[MP_NAME] = std::make_shared<CMonitorDataString>(oxhelper::StringToWString(process->command));
    entry[MP_TYPE] = std::make_shared<CMonitorDataInt>(GetProcessType(process->executablePath));
    // Microseconds cut to whole seconds: a process started 7,900,000 microseconds ago gets 7.
    entry[MP_STARTTIME] = std::make_shared<CMonitorDataLong>((now - process->startTimeMicroseconds) / 1'000'000);
    // The process ID is the key by which the processes module later tells new processes from gone
    // ones.
    list.emplace(process->pid, std::make_shared<CMonitorDataInternal>(std::move(entry)));
  }
  return std::make_shared<CMonitorDataInternal>(std::move(list));
}

std::int32_t CObserverProcesslist::CProcessList::GetProcessType(const std::optional<std::string>& executablePath) {
  if (!executablePath) return kOtherProcess;
  const std::string& path = *executablePath;
  // The slash matters: the executable must lie inside the bundle. "/Applications/Some.app/Some" is
  // an application, while "/System/Library/CoreServices/Some.app/Some" matches the system test
  // below and is not.
  const bool inBundle = path.find(".app/") != std::string::npos;
  const bool system = path.find("/System/Library/PrivateFrameworks/") != std::string::npos ||
                      path.find("/System/Library/CoreServices") != std::string::npos;
  return inBundle && !system ? kApplication : kOtherProcess;
}

CObserverProcesslist::CObserverProcesslist() : m_monitor(*this) {}

void CObserverProcesslist::StartObserving() { m_monitor.StartMonitor(); }

void CObserverProcesslist::StopObserving() {
  m_monitor.StopMonitor();
  EndOnMonitoringThread();
}

}  // namespace oxremotesupport

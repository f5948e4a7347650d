// What one sample of the monitors costs on the Monitoring Thread: the
// process list (every 3 s: the whole /proc of this machine walked, each
// process's stat read and its executable's link followed) and one record
// built and written as the compact text the partner receives (every 5 s per
// feature: here the processor load of this machine's processors).
#include <benchmark/benchmark.h>

#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessTable.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/CObserverProcesslist.h"
#include "remotesupport/monitoring/MonitorDataJson.h"
#include "remotesupport/monitoring/MonitorFeatureKeys.h"

namespace oxbench::monitor_sample_bench {

namespace {

using oxremotesupport::CObserverProcesslist;

void BM_ProcessListSample(benchmark::State& state) {
  oxplatform::ClearProcessTableOverrideForTesting();
  std::size_t processes = 0;
  for (auto _ : state) {
    const std::shared_ptr<oxremotesupport::CMonitorDataInternal> list =
        CObserverProcesslist::CProcessList::CollectProcessList();
    if (!list) {
      state.SkipWithError("the process table cannot be read");
      return;
    }
    processes = list->GetChildren().size();
    benchmark::DoNotOptimize(list.get());
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessListSample)->Unit(benchmark::kMicrosecond);

void BM_MonitorRecordBuiltAndWritten(benchmark::State& state) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const auto load = std::make_shared<oxremotesupport::CMonitorDataFloat>(std::vector<float>(processors, 0.37f));
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text =
        Json::writeString(compact, oxremotesupport::BuildMonitorRecord(oxremotesupport::MM_CPUUSAGE, load));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MonitorRecordBuiltAndWritten)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace oxbench::monitor_sample_bench

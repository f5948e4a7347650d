// The network counters as every read and write of every connection counts:
// AddToCounter and IncrementGauge (with its linked counter), from 1 and 8 threads.
#include <benchmark/benchmark.h>

#include "transport/connection/CAsioStatistics.h"

#include <memory>

namespace oxbench::c_asio_statistics_bench {

namespace {

oxasiolib::CAsioStatistics& SharedStatistics() {
  static auto* statistics = new oxasiolib::CAsioStatistics();
  return *statistics;
}

void BM_AddToCounter(benchmark::State& state) {
  oxasiolib::CAsioStatistics& statistics = SharedStatistics();
  for (auto _ : state) statistics.AddToCounter(oxasiolib::AsioCounter::TransferRateI, 1400);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddToCounter)->Threads(1)->Threads(8)->UseRealTime();

void BM_IncrementGauge(benchmark::State& state) {
  oxasiolib::CAsioStatistics& statistics = SharedStatistics();
  for (auto _ : state) benchmark::DoNotOptimize(statistics.IncrementGauge(oxasiolib::AsioGauge::RoutingMapClients));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncrementGauge)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

}  // namespace oxbench::c_asio_statistics_bench

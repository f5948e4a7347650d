#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"

// A line below the minimum level costs only the level test.
static void BM_FilteredLogLine(benchmark::State& state) {
  oxhelper::SetLogLevel(200);
  for (auto _ : state) {
    if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"filtered", 100);
  }
  oxhelper::SetLogLevel(0);
}
BENCHMARK(BM_FilteredLogLine);

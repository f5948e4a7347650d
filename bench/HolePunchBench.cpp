// Two hole punchers in one process over loopback sockets, their sessions
// joined in memory and two ping destinations answering on the loopback block
// (tests/network/udp/HolePunchPair.h): from the start of both machines
// - to the first side that has answered a punch of its partner, and
// - to both results (the side left waiting for the partner's report of the
//   switch gets it as soon as the other side has its result),
// for the handshake protocol (argument 41) and the old one (38). Each round
// makes both machines and sockets afresh; p50 and p95 in milliseconds.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "tests/network/udp/HolePunchPair.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace oxbench::hole_punch_bench {
namespace {

using oxtest::holepunch::HolePunchPair;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
  return values[index];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_HolePunchPair(benchmark::State& state) {
  const int previousLevel = oxhelper::GetLogLevel();
  oxhelper::SetLogLevel(300);
  const auto level = static_cast<std::int32_t>(state.range(0));
  std::vector<double> toPunch;
  std::vector<double> toResults;
  for (auto _ : state) {
    HolePunchPair pair;
    const Clock::time_point start = Clock::now();
    pair.Start(level, true);
    if (!pair.RunUntil([&pair]() { return HolePunchPair::Punched(pair.a) || HolePunchPair::Punched(pair.b); })) {
      state.SkipWithError("no punch answered");
      break;
    }
    const Clock::time_point punched = Clock::now();
    if (!pair.RunUntil([&pair]() { return pair.Settled(); })) {
      state.SkipWithError("no result");
      break;
    }
    pair.ReportSwitch();
    if (!pair.RunUntil([&pair]() { return pair.a.result && pair.b.result; })) {
      state.SkipWithError("no second result");
      break;
    }
    const Clock::time_point done = Clock::now();
    toPunch.push_back(Milliseconds(punched - start));
    toResults.push_back(Milliseconds(done - start));
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  oxhelper::SetLogLevel(previousLevel);
  if (!toResults.empty()) {
    state.counters["punch_p50_ms"] = Percentile(toPunch, 0.5);
    state.counters["punch_p95_ms"] = Percentile(toPunch, 0.95);
    state.counters["results_p50_ms"] = Percentile(toResults, 0.5);
    state.counters["results_p95_ms"] = Percentile(toResults, 0.95);
  }
}
BENCHMARK(BM_HolePunchPair)->Arg(41)->Arg(38)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oxbench::hole_punch_bench

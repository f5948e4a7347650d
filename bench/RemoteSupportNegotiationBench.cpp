// The remote-support set-up in memory: the scripted partner's RS 1 until the
// device's RS 50 (discovery of every module, the device information, the
// access-control exchange of the second version, set-up complete, the
// subscription and confirmation of the ten modules), over the device's
// incoming session with its real participant manager and the stream broker.
// Everything runs on the benchmark's thread; the world is made outside the
// timing. Counters: p50 and p95 of one set-up, in milliseconds (goal: 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/Logging.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"

namespace oxbench::remote_support_negotiation_bench {

namespace {

using oxtest::RemoteSupportNegotiationWorld;
using oxtest::peers::RsPartnerScript;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_RequestSessionToSubscribeModulesConfirmed(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const auto version = static_cast<std::int32_t>(state.range(0));
  std::vector<double> milliseconds;
  std::unique_ptr<RemoteSupportNegotiationWorld> world;
  for (auto _ : state) {
    state.PauseTiming();
    world.reset();
    world = std::make_unique<RemoteSupportNegotiationWorld>();
    RsPartnerScript::Options options;
    options.version = version;
    options.self = RemoteSupportNegotiationWorld::Partner();
    options.stopAfter = RsPartnerScript::Step::Confirmation;
    RsPartnerScript script(*world->transport, options);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool done = script.Run();
    const auto end = std::chrono::steady_clock::now();
    if (!done || script.ReceivedOf(50).empty()) {
      state.SkipWithError(("the set-up did not reach RS 50: " + script.Failure()).c_str());
      return;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  world.reset();
  state.counters["p50_ms"] = Percentile(milliseconds, 0.5);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_RequestSessionToSubscribeModulesConfirmed)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::remote_support_negotiation_bench

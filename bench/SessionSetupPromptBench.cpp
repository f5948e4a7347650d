// The session set-up up to the user's answer: from the partner's route
// request to the hand-over of the admitted session (ChangeToServerMode), the
// device's prompt tapped as soon as it shows, plain and with instant support
// (the password's exchange before the prompt); p50 and p95 in milliseconds
// (the set-up goal is 100 ms).
//
// The GUI side's end-to-end world (the network start in this process, the
// master, keep-alive and router peers on loopback, the application's GUI
// endpoint and login maker, the prompt made as the application delegate
// makes it) is made once per process and shared by both benchmarks; each
// iteration is a new partner with a session of its own, which ends (the
// partner's leg closes) outside the measured time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/gui/endtoend/MilestoneCScreen.h"

namespace {

using namespace oxtest::milestone_c;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Made on first use and never taken down: the network side's stop is final
// and the process ends after the benchmarks.
struct PromptWorld {
  PromptWorld() : device(peers), screen(device) {}
  Peers peers;
  GuiDevice device;
  DeviceScreen screen;
};

PromptWorld& World() {
  static auto* world = new PromptWorld;
  return *world;
}

void RunSetUps(benchmark::State& state, bool instantSupport) {
  PromptWorld& world = World();
  GuiDevice& device = world.device;
  if (!device.Ready()) {
    state.SkipWithError("the device did not come online");
    return;
  }
  const std::shared_ptr<SessionStartedAdditions> additions = instantSupport ? AddInstantSupport(device) : nullptr;
  const LoginScript script = AnnScript(instantSupport ? kInstantSupportPassword : nullptr);

  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    if (!NewPartner(device)) {
      state.SkipWithError("the last partner's session did not end");
      break;
    }
    const std::size_t handedOver = device.owner->HandOvers().size();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    if (!device.ConnectPartner()) {
      state.SkipWithError("the partner did not get its session");
      break;
    }
    auto login = PartnerLogin(device, script);
    if (!world.screen.WaitForPrompt() || !world.screen.Tap("IDS_FT_ALLOW") ||
        !device.Eventually([&] { return device.owner->HandOvers().size() > handedOver; })) {
      state.SkipWithError("the session was not handed over");
      break;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.PauseTiming();
    const LoginOutcome outcome = Outcome(device, login);
    state.ResumeTiming();
    if (outcome.end != LoginOutcome::End::Accepted) {
      state.SkipWithError("the partner was not admitted");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}

void BM_RouteRequestToServerModePromptTapped(benchmark::State& state) { RunSetUps(state, false); }
void BM_RouteRequestToServerModeInstantSupportPromptTapped(benchmark::State& state) { RunSetUps(state, true); }

BENCHMARK(BM_RouteRequestToServerModePromptTapped)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteRequestToServerModeInstantSupportPromptTapped)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

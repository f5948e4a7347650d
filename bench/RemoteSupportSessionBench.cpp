// A remote-support session in running with a started chat module: the
// partner's stream commands (class 4, type 6) are read through NewSocketData,
// forwarded by the module manager to the module, which answers each on its
// stream (22) through the session. Everything runs on the benchmark's thread
// (the session's strand is polled there).
//  - registered: stream 22 has its ID, each answer leaves at once;
//  - caching: stream 22 is not subscribed yet, the answers wait in its cache
//    and leave at the subscription that ends each batch (timed with it).
// Counters: commands/s over the whole batch, and p50/p95 of one command from
// its arrival at the socket until the module's answer has left or been cached.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxbench::remote_support_session_bench {

namespace {

using oxtest::RemoteSupportSessionWorld;

constexpr std::size_t kBatch = 512;
constexpr std::uint32_t kChatStream = 22;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::unique_ptr<RemoteSupportSessionWorld> RunningWorldWithChat(bool registered) {
  auto world = std::make_unique<RemoteSupportSessionWorld>();
  world->factory->scripts[3] = {.streamType = kChatStream, .streamCommandTypes = {6}, .answerType = 6};
  world->Running();
  world->Module(3, oxremotesupport::RunState_Started);
  if (registered) world->OwnStreamSubscribed(kChatStream, 2201);
  return world;
}

void BM_StreamCommandsToAStartedModule(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const bool registered = state.range(0) != 0;
  oxhelper::BCommand message = RemoteSupportSessionWorld::Stream(6);
  message.AddParamString(1, L"a line of chat");
  std::vector<double> microseconds;
  microseconds.reserve(kBatch * 64);
  std::unique_ptr<RemoteSupportSessionWorld> world;
  std::size_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A world per batch: the pipe's record of what was sent stays small.
    world = RunningWorldWithChat(registered);
    const std::size_t before = world->Sent().size();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const auto start = std::chrono::steady_clock::now();
      world->PartnerSends(message);
      microseconds.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (!registered) world->OwnStreamSubscribed(kChatStream, 2201);
    state.PauseTiming();
    answered = world->Sent().size() - before;
    if (answered != kBatch) {
      state.SkipWithError("not every command was answered");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.counters["commands_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = Percentile(microseconds, 0.50);
  state.counters["p95_us"] = Percentile(microseconds, 0.95);
  world.reset();
}
BENCHMARK(BM_StreamCommandsToAStartedModule)
    ->ArgName("registered")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::remote_support_session_bench

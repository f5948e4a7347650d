// Serialising and parsing parameter commands of 10 bytes to 32 KiB.
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"

#include <algorithm>
#include <string>
#include <vector>

namespace oxbench::b_command_bench {

namespace {

// A command whose wire form is `size` bytes, its data spread over `params`
// parameters (at least one, at most 255).
oxhelper::BCommand MakeCommand(std::size_t size, std::size_t params) {
  // The clamp also turns a request for 0 parameters into 1, which keeps the divisions below
  // defined, and its ceiling of 255 lets each index fit the one-byte id.
  params = std::clamp<std::size_t>(params, 1, 255);
  while (params > 1 && 2 + params * 5 > size) --params;
  // Counts 2 bytes for the command and 5 for each parameter. The subtraction is unsigned, so
  // `size` must be at least 7; 10 bytes with one parameter leave 3 of data.
  const std::size_t data = size - 2 - params * 5;
  oxhelper::BCommand command(85, 4, std::shared_ptr<const oxhelper::BCommand>());
  // The size arithmetic above counts only the parameters added in the loop below, so a command
  // class parameter must not remain beside them.
  command.RemoveParam(oxhelper::BCommandParam::CommandClass);
  for (std::size_t i = 0; i < params; ++i) {
    // The first `data % params` parameters take one byte more, so the lengths add up to `data`
    // exactly: 1024 bytes in 16 parameters leave 942, giving 14 of 59 and 2 of 58.
    const std::size_t length = data / params + (i < data % params ? 1 : 0);
    command.AddParamStringAOrEmpty(static_cast<std::uint8_t>(i), std::string(length, static_cast<char>('a' + i % 26)));
  }
  return command;
}

// Integer division gives 0 for 10 bytes and 512 for 32768; MakeCommand clamps these to 1 and 255.
std::size_t ParamsFor(const benchmark::State& state) { return state.range(1) == 0 ? 1 : state.range(0) / 64; }

void BM_BCommandSerialize(benchmark::State& state) {
  const auto command = MakeCommand(static_cast<std::size_t>(state.range(0)), ParamsFor(state));
  for (auto _ : state) {
    // The result lives inside the loop, so giving it up is timed together with building it.
    auto wire = command.Serialize();
    benchmark::DoNotOptimize(wire.second.get());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(command.GetSerializedSize()));
}

void BM_BCommandSerializeRange(benchmark::State& state) {
  const auto command = MakeCommand(static_cast<std::size_t>(state.range(0)), ParamsFor(state));
  std::vector<std::uint8_t> buffer(command.GetSerializedSize());
  for (auto _ : state) {
    // Writes the whole wire form into one buffer reused by every pass, so unlike the benchmark
    // above no result object is handed back.
    command.SerializeRange(buffer.data(), 0, buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

void BM_BCommandDeserialize(benchmark::State& state) {
  const auto wire = MakeCommand(static_cast<std::size_t>(state.range(0)), ParamsFor(state)).Serialize();
  for (auto _ : state) {
    // A new command per pass keeps parameters of the last parse out of this one; its construction
    // and destruction are part of the time.
    oxhelper::BCommand parsed;
    parsed.Deserialize(wire.second.get(), wire.first);
    benchmark::DoNotOptimize(parsed.GetParams().size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wire.first));
}

// Second argument: 0 one parameter holds all data, 1 one parameter per 64 bytes.
void Sizes(benchmark::internal::Benchmark* b) {
  // At 10 and 100 bytes both shapes come out as one parameter, so they differ only from 1024 bytes
  // on.
  for (int shape : {0, 1}) {
    for (int size : {10, 100, 1024, 8192, 32768}) b->Args({size, shape});
  }
  b->ArgNames({"bytes", "split"});
}

}  // namespace

BENCHMARK(BM_BCommandSerialize)->Apply(Sizes);
BENCHMARK(BM_BCommandSerializeRange)->Apply(Sizes);
BENCHMARK(BM_BCommandDeserialize)->Apply(Sizes);

}  // namespace oxbench::b_command_bench

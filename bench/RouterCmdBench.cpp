// Throughput of cutting and reassembling 1 MiB commands: the routed path
// (CreateCCommands, AddCCommand, DeserializeBCmd) and the partner path
// (BCommandToCCommands), plain and block-encrypted.

#include "core/commands/BCommandToCCommands.h"
#include "core/commands/RouterCmd.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <vector>

namespace oxbench::router_cmd_bench {

namespace {

constexpr std::size_t kCommandSize = 1024 * 1024;

// A negative mode leaves the command's encryption mode untouched. The mode is set before the
// payload is sized, because the size subtracts what the command already takes when serialized.
oxhelper::BCommand MakeCommand(int mode) {
  oxhelper::BCommand command(21);
  if (mode >= 0) command.SetEncryptionMode(mode);
  std::vector<std::uint8_t> bytes(kCommandSize - command.GetSerializedSize() - 5);
  // 31 is odd, so the low byte runs through all 256 values before it repeats; i = 9 gives 279,
  // stored as 23.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  command.AddParam(1, bytes.data(), bytes.size());
  return command;
}

// One router serves all iterations, so each reassembly starts on the object the previous one used.
void BM_RouterCmdRoundTrip(benchmark::State& state) {
  const oxhelper::BCommand command = MakeCommand(-1);
  oxhelper::RouterCmd router;
  for (auto _ : state) {
    std::vector<oxhelper::CCommand> pieces;
    oxhelper::RouterCmd::CreateCCommands(pieces, command, 1, 2, {}, boost::posix_time::seconds(1));
    bool done = false;
    // Only the result for the last piece is kept: the command has to be complete exactly when the
    // final piece is in.
    for (const auto& piece : pieces) done = router.AddCCommand(piece);
    oxhelper::BCommand out;
    if (!done || !router.DeserializeBCmd(out)) state.SkipWithError("reassembly failed");
    benchmark::DoNotOptimize(out);
  }
  // Each command counts once, although it is both cut and reassembled.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommandSize);
}
BENCHMARK(BM_RouterCmdRoundTrip);

void BM_BCommandToCCommandsPlain(benchmark::State& state) {
  const oxhelper::BCommand command = MakeCommand(0);
  const auto header = oxhelper::RoutingHeader::Make(0, 7);
  std::vector<oxhelper::CCommand> out;
  for (auto _ : state) {
    oxhelper::BCommandToCCommands(out, command, header, nullptr, nullptr, 46);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommandSize);
}
BENCHMARK(BM_BCommandToCCommandsPlain);

// Differs from the plain run only in mode 1 and the key passed with it; header and the other
// arguments are equal, so the gap between the two rates is the cost of encryption.
void BM_BCommandToCCommandsBlock(benchmark::State& state) {
  const oxhelper::BCommand command = MakeCommand(1);
  const auto header = oxhelper::RoutingHeader::Make(0, 7);
  const oxhelper::SessionKey key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<oxhelper::CCommand> out;
  for (auto _ : state) {
    oxhelper::BCommandToCCommands(out, command, header, nullptr, &key, 46);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCommandSize);
}
BENCHMARK(BM_BCommandToCCommandsBlock);

}  // namespace

}  // namespace oxbench::router_cmd_bench

// The cost of a routed session's carrier-command paths.
// BM_RoutedLegacyData hands the partner's legacy data command (CMD_DATA4,
// 106) of 64 bytes or 16 KiB to the routing handler's ProcessRoutedData, which
// offers it to the carrier-command receiver's filter and observer slots (none
// connected) and its table, which gives it to the legacy receiver (here one
// that only counts). items/s is commands per second, bytes/s their payload.
// BM_SendCCommand sends one carrier command through the session's
// carrier-command sender to its current remote sender (one that only counts),
// past 0 or 3 filter slots that take nothing; items/s is commands per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandSender.h"
#include "tests/network/routing/RoutedSessionWorld.h"

namespace oxbench::routing_bench {

namespace {

class CountingLegacyReceiver : public oxnetwork::ILegacyDataCmdReceiver {
 public:
  using ILegacyDataCmdReceiver::ILegacyDataCmdReceiver;
  void AcceptNextGap() override {}
  bool ReceiveCCommand(const oxhelper::CCommand& command) override {
    ++received;
    bytes += command.GetLength();
    return true;
  }
  void AddData(std::uint8_t*, std::uint32_t length, bool, std::uint32_t) override { bytes += length; }
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
};

void BM_RoutedLegacyData(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  oxtest::routingtest::RoutedSessionWorld world;
  auto session = world.Session();
  auto receiver = std::make_unique<CountingLegacyReceiver>(*session);
  CountingLegacyReceiver& counted = *receiver;
  session->legacyDataCmdReceiver = std::move(receiver);
  auto remote = world.Routed(*session, false);
  auto& handler = oxtest::routingtest::RoutedSessionWorld::HandlerOf(*remote);
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  const oxhelper::CCommand command(106, payload.data(), static_cast<std::uint32_t>(payload.size()));
  for (auto _ : state) handler.ProcessRoutedData(command, oxhelper::CarrierType::Router);
  if (counted.received != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("commands lost");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  world.End(remote);
}
BENCHMARK(BM_RoutedLegacyData)->Arg(64)->Arg(16 * 1024);

void BM_SendCCommand(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  oxtest::routingtest::RoutedSessionWorld world;
  auto session = world.Session();
  auto sender = std::make_shared<oxtest::streamstest::RecordingRemoteSender>();
  sender->keep = false;
  session->SetCurrentRemoteSender(sender);
  oxnetwork::CCommandSender& commands = *session->carrierCommandSender;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    commands.GetHooks().Filter().connect([](const oxhelper::CCommand&) { return false; });
  }
  const std::vector<std::uint8_t> payload(64, 0x5A);
  const oxhelper::CCommand command(57, payload.data(), static_cast<std::uint32_t>(payload.size()));
  for (auto _ : state) commands.SendCCommand(command);
  if (sender->total != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("commands lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendCCommand)->Arg(0)->Arg(3);

}  // namespace

}  // namespace oxbench::routing_bench

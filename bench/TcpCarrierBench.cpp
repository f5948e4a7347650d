// Commands through a pair of TCP carriers over a loopback socket (V2 frames,
// numbered and acknowledged), by body size: commands/s and bytes/s from the
// moment they are handed to the sending carrier until the receiving session
// has them all. And the time a client needs to resume its session after its
// connection broke while 1000 commands waited unacknowledged in the server's
// send cache: from the break until the last resent command and the beep are
// delivered.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TcpCarrierLoopback;

// Counts the data commands instead of recording them; everything else is
// recorded and routed as usual.
class CountingSession : public RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    if (command.GetCommandType() == kDataType) {
      ++dataCommands;
      return;
    }
    RecordingRemoteSession::ProcessCommand(command, role);
  }
  static constexpr std::uint16_t kDataType = 5;
  std::atomic<std::uint64_t> dataCommands{0};
};

TcpCarrierLoopback::SessionFactory CountingSessions() {
  return [](boost::asio::io_context& io, std::uint64_t id) { return std::make_shared<CountingSession>(io, id); };
}

CountingSession& Counting(const TcpCarrierLoopback::End& end) { return static_cast<CountingSession&>(*end.session); }

void BM_TcpCarrierPairThroughput(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = std::clamp<std::size_t>((4u << 20) / size, 64, 2000);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  oxtest::peers::LoopbackBlock block;
  TcpCarrierLoopback loopback(io, clock->Factory(), CountingSessions());
  if (!loopback.Listen(block.Address(1))) {
    state.SkipWithError("no loopback listener");
    return;
  }
  auto* client = loopback.Connect();
  if (!client) {
    state.SkipWithError("no connection");
    return;
  }
  CountingSession& server = Counting(loopback.Accepted().front());
  const std::vector<std::uint8_t> body(size, 0x5A);
  const oxhelper::CCommand command(CountingSession::kDataType, body.data(), static_cast<std::uint32_t>(size));
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) client->carrier->SendCmd(command, {}, {});
    expected += batch;
    if (!loopback.RunUntil([&] { return server.dataCommands.load() == expected; })) {
      state.SkipWithError("commands did not arrive");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(expected * size));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_TcpCarrierPairThroughput)->Arg(64)->Arg(1024)->Arg(32 * 1024)->Unit(benchmark::kMillisecond);

void BM_TcpCarrierResumeAfterReconnect(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  constexpr std::uint64_t kCached = 1000;
  const std::vector<std::uint8_t> body(16, 0x5A);
  const oxhelper::CCommand command(CountingSession::kDataType, body.data(), static_cast<std::uint32_t>(body.size()));
  oxtest::peers::LoopbackBlock block;
  for (auto _ : state) {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    TcpCarrierLoopback loopback(io, clock->Factory(), CountingSessions());
    if (!loopback.Listen(block.Address(1))) {
      state.SkipWithError("no loopback listener");
      return;
    }
    // The client reads nothing before the break: every command waits in the server's cache.
    auto* client = loopback.Connect(65536, false);
    if (!client) {
      state.SkipWithError("no connection");
      return;
    }
    auto& server = loopback.Accepted().front();
    for (std::uint64_t i = 0; i < kCached; ++i) server.carrier->SendCmd(command, {}, {});
    const bool cached = loopback.RunUntil([&server] {
      oxasiolib::CarrierQueueStatistics statistics;
      server.carrier->GetQueueStatistics(statistics);
      return statistics.sendCacheCount == kCached && statistics.currentSendQueueCount == 0;
    });
    if (!cached) {
      state.SkipWithError("commands were not written");
      return;
    }
    CountingSession& received = Counting(*client);
    const auto start = std::chrono::steady_clock::now();
    client->tcp->Close(false);
    const bool resumed = loopback.RunUntil([&received] {
      if (received.dataCommands.load() != kCached) return false;
      const auto delivered = received.DeliveredCommands();
      return !delivered.empty() && delivered.back().command.GetCommandType() == 27;
    });
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    if (!resumed) {
      state.SkipWithError("the session did not resume");
      return;
    }
    state.SetIterationTime(elapsed.count());
  }
  state.counters["cached"] = static_cast<double>(kCached);
}
BENCHMARK(BM_TcpCarrierResumeAfterReconnect)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

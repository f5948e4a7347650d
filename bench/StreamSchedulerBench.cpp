// The stream manager's sending half on one session of the streams world, its
// packets taken by a pseudo-routable handler that completes each send at once
// (a link without delay), so that what is measured is the manager's own work:
// routing, the stream's packet making (plain, enciphered) and the scheduler's
// batches.
// BM_SchedulerThroughput: 4 KiB commands spread over 2, 10 or 50 streams of
// mixed priorities; packets/s and bytes/s of the packets that left.
// BM_UrgentLatency: an urgent packet (priority 192, flag 103) sent while a
// bulk stream's batch is in flight: the time until it is handed to the link,
// and how many bulk packets went before it.
// BM_OutgoingFrom8Threads: 8 threads hand commands for one stream to
// OutgoingOXCommand while the I/O service runs on this thread.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "tests/network/streams/StreamManagerRig.h"

namespace oxbench::stream_scheduler_bench {

namespace {

using oxtest::streamstest::StreamManagerRig;

constexpr std::size_t kSchedulerBenchCommandBytes = 4096;

std::shared_ptr<oxhelper::BCommand> SchedulerBenchCommand(std::uint32_t streamId, std::int32_t marker,
                                                          std::size_t size) {
  auto command = StreamManagerRig::Data(0, marker, size);
  command->AddParamInt(246, static_cast<std::int32_t>(streamId));
  return command;
}

void BM_SchedulerThroughput(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  const auto streams = static_cast<std::uint32_t>(state.range(0));
  StreamManagerRig rig;
  const std::uint8_t priorities[] = {64, 128, 192};
  for (std::uint32_t i = 0; i < streams; ++i) rig.OpenStream(100 + i, priorities[i % 3]);
  constexpr int kCommandsPerRound = 200;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCommandsPerRound; ++i) {
      rig.Streams().OutgoingOXCommand(
          SchedulerBenchCommand(100 + static_cast<std::uint32_t>(i) % streams, i, kSchedulerBenchCommandBytes));
    }
    rig.world.Pump();
    for (const auto& packet : rig.Router().Packets()) bytes += packet.command.GetLength();
    packets += rig.Router().PacketCount();
    rig.Router().ClearPackets();
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SchedulerThroughput)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_UrgentLatency(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  StreamManagerRig rig;
  rig.OpenStream(200, 128);
  rig.OpenStream(201, 192, 5, false, true);
  rig.Router().holding = true;
  std::uint64_t bulkBefore = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Router().ClearPackets();
    for (int i = 0; i < 20; ++i) rig.Streams().OutgoingOXCommand(SchedulerBenchCommand(200, i, 30000));
    rig.world.Pump();
    // Two batches out, one of them in flight.
    rig.Router().CompleteNext();
    rig.world.Pump();
    const std::size_t before = rig.Router().PacketCount();
    state.ResumeTiming();
    rig.Streams().OutgoingOXCommand(SchedulerBenchCommand(201, 1, 64));
    rig.world.Pump();
    state.PauseTiming();
    const auto packets = rig.Router().Packets();
    for (std::size_t i = before; i < packets.size(); ++i) {
      const std::uint8_t* data = packets[i].command.GetData();
      if (data[8] == 201 % 256) break;
      ++bulkBefore;
    }
    ++rounds;
    // Drain the bulk stream.
    while (rig.Router().CompleteNext()) rig.world.Pump();
    rig.world.Pump();
    state.ResumeTiming();
  }
  state.counters["bulk packets before"] =
      benchmark::Counter(rounds ? static_cast<double>(bulkBefore) / static_cast<double>(rounds) : 0.0);
}
BENCHMARK(BM_UrgentLatency)->Unit(benchmark::kMicrosecond);

void BM_OutgoingFrom8Threads(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  StreamManagerRig rig;
  rig.OpenStream(300, 128);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::uint64_t commands = 0;
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&rig, &done, t] {
        for (int i = 0; i < kPerThread; ++i) rig.Streams().OutgoingOXCommand(SchedulerBenchCommand(300, t * 1000 + i, 256));
        ++done;
      });
    }
    while (done.load() < kThreads) rig.world.Pump();
    for (std::thread& sender : senders) sender.join();
    rig.world.Pump();
    commands += kThreads * kPerThread;
    rig.Router().ClearPackets();
  }
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutgoingFrom8Threads)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::stream_scheduler_bench

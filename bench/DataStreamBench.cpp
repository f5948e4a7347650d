// Data streams of a session: commands cut into packets by the sending half
// (DataStreamOut) and read back by the receiving half (StreamManagerIncoming),
// in order and with every tenth pair of packets swapped; and the pacing of a
// stream type whose 3-second window is full.
//
// Reported: bytes/s of command data and packets/s.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "network/streams/DataStreamOut.h"
#include "network/streams/LimitedStreams.h"
#include "network/streams/StreamManagerIncoming.h"
#include "platform/Clock.h"
#include "tests/network/streams/StreamsWorld.h"

namespace {

std::vector<std::uint8_t> BenchKey() {
  std::vector<std::uint8_t> key(48);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  return key;
}

// Args: maximal packet size, compression, reordered (0/1).
void BM_DataStreamRoundTrip(benchmark::State& state) {
  const auto maxPacket = static_cast<std::uint32_t>(state.range(0));
  const auto compression = static_cast<std::uint32_t>(state.range(1));
  const bool reordered = state.range(2) != 0;
  oxhelper::SetLogLevel(400);
  oxtest::streamstest::StreamsWorld world;
  oxhelper::SetLogLevel(400);
  auto session = world.Session();
  std::size_t delivered = 0;
  auto incoming =
      oxnetwork::StreamManagerIncoming::Create(session, world.io, [&](oxhelper::BCommand&) { ++delivered; });
  oxhelper::BCommand registration(1);
  registration.SetCommandClass(6);
  registration.AddParamUInt(3, 5);
  registration.AddParamInt(105, static_cast<std::int32_t>(compression));
  incoming->StreamRegistered(*oxnetwork::StreamManagerIncoming::ReadRegistration(registration), BenchKey());
  incoming->StreamSubscribed(5, true);
  world.Pump();
  auto out = std::make_shared<oxnetwork::DataStreamOut>(world.io, BenchKey(), compression, false, false, 2, false);
  out->m_streamId = 5;

  // Screen-like data: repetitive enough that deflate has work to do.
  std::vector<std::uint8_t> data(64 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  std::uint64_t packets = 0;
  for (auto _ : state) {
    auto command = std::make_shared<oxhelper::BCommand>(6);
    command->SetCommandClass(4);
    command->AddParam(1, data.data(), data.size());
    out->QueueCommand(command, maxPacket);
    std::vector<oxhelper::CCommand> batch;
    oxnetwork::DataStreamOut::GetOutgoingPacketResult result;
    while (out->GetNextPacket(result)) batch.push_back(std::move(result.command));
    if (reordered) {
      for (std::size_t i = 9; i < batch.size(); i += 10) std::swap(batch[i - 1], batch[i]);
    }
    for (const oxhelper::CCommand& packet : batch) incoming->PostIncomingStreamCommand(packet);
    world.Pump();
    packets += batch.size();
  }
  if (delivered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("commands lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DataStreamRoundTrip)
    ->ArgsProduct({{1400, 16384}, {1, 2}, {0, 1}})
    ->ArgNames({"packet", "compression", "reordered"});

// One packet a millisecond at a rate that keeps 3000 entries in the window.
void BM_CalcLimitedNextSend(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  auto platformClock = std::make_shared<oxplatform::ManualClock>();
  auto previous = oxplatform::SetClock(platformClock);
  {
    oxtest::streamstest::StreamsWorld world;
    oxhelper::SetLogLevel(400);
    auto session = world.Session();
    auto remote = world.Remote(*session, {oxhelper::CarrierType::Router});
    auto limited = oxnetwork::LimitedStreams::Create(session, world.io, {}, world.clock->Factory());
    limited->ApplyConfiguration(L"16384:1000000", false);
    for (int i = 0; i < 3000; ++i) {
      limited->CalcLimitedNextSend(14, 1000);
      platformClock->AdvanceMilliseconds(1);
    }
    for (auto _ : state) {
      limited->CalcLimitedNextSend(14, 1000);
      platformClock->AdvanceMilliseconds(1);
    }
    benchmark::DoNotOptimize(limited->GetNextSend(14));
  }
  oxplatform::SetClock(previous);
}
BENCHMARK(BM_CalcLimitedNextSend);

}  // namespace

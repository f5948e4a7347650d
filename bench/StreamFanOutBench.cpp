// The cost of relaying a stream's data: a 1-KiB CMD_DATA_STREAM through
// RegularStream::HandleIncomingCommand to 1, 10 and 100 subscribers, each
// over a prioritized sender that hands the command with its handlers to the
// participant's remote sender (as the session's plain sender does), where it
// is queued (copied) and dropped, its handlers completed at once; the
// source's completions, posted by the fan-in, are run every iteration. It
// reports ns per command and per subscriber share. And
// PrioritizedCommandFactory::Create, the one atomic step streams on
// different threads share, from 1 to 8 threads.

#include "bench/StreamFanOut.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::stream_fan_out_bench {

namespace {

constexpr std::uint32_t kFanOutStreamId = 14;

void BM_RegularStreamFanOut(benchmark::State& state) {
  boost::asio::io_context io;
  auto source = std::make_shared<oxtest::transporttest::DroppingRemoteSender>();
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = oxhelper::ParticipantIdentifier(1, 100000001);
  descriptor.m_streamId = kFanOutStreamId;
  descriptor.m_priority = 128;
  oxasiolib::RegularStream stream(source, descriptor, std::make_unique<oxasiolib::StreamSubscriberFactory>(),
                                  std::make_shared<oxasiolib::PrioritizedCommandFactory>(), io.get_executor());
  oxbench::RunStreamFanOut(state, stream, io, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_RegularStreamFanOut)->Arg(1)->Arg(10)->Arg(100);

void BM_PrioritizedCommandFactoryCreate(benchmark::State& state) {
  static oxasiolib::PrioritizedCommandFactory factory;
  const oxhelper::CCommand data = oxtest::transporttest::DataCommand(kFanOutStreamId, 1024);
  for (auto _ : state) {
    auto record = factory.Create(data, 128, false, kFanOutStreamId, nullptr, nullptr);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PrioritizedCommandFactoryCreate)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

}  // namespace oxbench::stream_fan_out_bench

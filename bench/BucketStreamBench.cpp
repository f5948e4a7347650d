// The bucket streams' bookkeeping and the cached stream's relay:
// - BucketStreamStorage::Store of buckets of 1,000 indexes (one command per
//   index, the last ending the bucket): ns per command stored;
// - GetPacketsAfter over such a storage: the newest bucket (1,000 copies, the
//   flags rewritten) per call;
// - BucketStreamFlowControl: DataSent within a bucket, and a bucket end with
//   its acknowledgement with 1, 10 and 100 buckets outstanding (the pause is
//   evaluated over all of them), per call;
// - a 1-KiB CMD_DATA_STREAM through CachedStream::HandleIncomingCommand to 10
//   subscribers (the platform's cache file: size 0), over the session's plain
//   sender to a remote sender that queues (copies) and drops it; the
//   source's completions are run every iteration.

#include "bench/StreamFanOut.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "platform/Clock.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/CacheFileDoubles.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/BucketStreamFlowControl.h"
#include "transport/streams/BucketStreamStorage.h"
#include "transport/streams/CachedStream.h"
#include "transport/streams/CachedStreamSubscriberFactory.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::bucket_stream_bench {

namespace {

constexpr std::uint32_t kBucketIndexes = 1'000;
constexpr std::uint32_t kBenchStreamId = 15;

// One bucket: a 116 of 100 payload bytes per index, the last one ending it.
std::vector<oxhelper::CCommand> BucketOfIndexes() {
  std::vector<oxhelper::CCommand> bucket;
  for (std::uint32_t index = 0; index < kBucketIndexes; ++index) {
    bucket.push_back(oxtest::transporttest::StreamDataCommand(oxtest::peers::kWireDataBucketStream, kBenchStreamId,
                                                              index + 1 == kBucketIndexes ? 0x10 : 0, index, 100,
                                                              index));
  }
  return bucket;
}

void BM_BucketStorageStore(benchmark::State& state) {
  const auto bucket = BucketOfIndexes();
  oxasiolib::BucketStreamStorage storage;
  for (auto _ : state) {
    for (const auto& command : bucket) storage.Store(command);
  }
  if (storage.GetCount() != state.iterations()) state.SkipWithError("buckets lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBucketIndexes);
}
BENCHMARK(BM_BucketStorageStore);

void BM_BucketStorageGetPacketsAfter(benchmark::State& state) {
  const auto bucket = BucketOfIndexes();
  oxasiolib::BucketStreamStorage storage;
  for (int round = 0; round < 3; ++round) {
    for (const auto& command : bucket) storage.Store(command);
  }
  const std::uint32_t before = storage.GetCount() - 1;
  std::size_t packets = 0;
  for (auto _ : state) {
    auto newest = storage.GetPacketsAfter(before);
    packets = newest.size();
    benchmark::DoNotOptimize(newest);
  }
  if (packets != kBucketIndexes) state.SkipWithError("not one bucket");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BucketStorageGetPacketsAfter);

void BM_FlowControlDataSentWithinBucket(benchmark::State& state) {
  auto clock = std::make_shared<oxplatform::ManualClock>(0);
  oxasiolib::BucketStreamFlowControl control(clock, 0.8f);
  std::uint32_t packet = 0;
  for (auto _ : state) control.DataSent(++packet, 1'005, 0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FlowControlDataSentWithinBucket);

// A steady state with `outstanding` buckets: each iteration ends one bucket
// and acknowledges the oldest.
void BM_FlowControlBucketEndAndAcknowledgement(benchmark::State& state) {
  const auto outstanding = static_cast<std::uint32_t>(state.range(0));
  auto clock = std::make_shared<oxplatform::ManualClock>(0);
  oxasiolib::BucketStreamFlowControl control(clock, 0.8f);
  std::uint32_t packet = 0;
  for (std::uint32_t i = 1; i < outstanding; ++i) control.DataSent(++packet, 1'005, 0x10);
  std::uint32_t acknowledged = 0;
  for (auto _ : state) {
    clock->AdvanceMicroseconds(100);
    control.DataSent(++packet, 1'005, 0x10);
    control.UpdateAcknowledged(++acknowledged, 90);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FlowControlBucketEndAndAcknowledgement)->Arg(1)->Arg(10)->Arg(100);

void BM_CachedStreamFanOut(benchmark::State& state) {
  boost::asio::io_context io;
  auto source = std::make_shared<oxtest::transporttest::DroppingRemoteSender>();
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = oxhelper::ParticipantIdentifier(1, 100000001);
  descriptor.m_streamId = kBenchStreamId;
  descriptor.m_cached = true;
  auto commands = std::make_shared<oxasiolib::PrioritizedCommandFactory>();
  auto writer = std::make_shared<oxtest::transporttest::KeepingStreamWriter>(false);
  oxasiolib::CachedStream stream(
      source, descriptor,
      std::make_unique<oxasiolib::CachedStreamSubscriberFactory>(descriptor, 1, nullptr, writer, commands), commands,
      writer, io.get_executor());
  oxbench::RunStreamFanOut(state, stream, io, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_CachedStreamFanOut)->Arg(10);

}  // namespace

}  // namespace oxbench::bucket_stream_bench

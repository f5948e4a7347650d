// A session's data-transceiver manager routing the partner's chunk commands:
// each round hands a batch of chunk commands of the clipboard's wire kind
// (type 63, class 4, 101 = 3, 2 = the command's number, 4 = the chunk) to
// ReceivedDataTransceiverCommand on the benchmark's thread, and a recording
// clipboard transceiver (on the real template) takes them in its
// ProcessChunkCommand on the general command service's worker. The round
// ends when the batch's last command has arrived.
//  - BM_ChunkCommandsToTheTransceiver: batches of 1,024 commands handed over
//    at once: commands/s, and p50/p95 of one command from the call until the
//    transceiver has it (which includes its wait behind the batch's earlier
//    commands);
//  - BM_OneChunkCommandToTheTransceiver: one command at a time, the next
//    once it has arrived: p50/p95 of the hop from the caller's thread to the
//    worker.
// The argument: the chunk's bytes (1 KiB, 64 KiB). Commands must arrive in
// the order they were handed over, else the run fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "tests/datatransceiver/ManagerWorld.h"

namespace {

using Clock = std::chrono::steady_clock;
using oxtest::datatransceiver::ManagerWorld;

constexpr std::uint32_t kBatch = 1024;
constexpr std::uint8_t kClipboardKind = 3;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The batch's commands, numbered 0 to kBatch - 1 in parameter 2.
std::vector<std::shared_ptr<oxhelper::BCommand>> Batch(std::size_t chunkBytes) {
  std::vector<std::shared_ptr<oxhelper::BCommand>> batch;
  batch.reserve(kBatch);
  for (std::uint32_t i = 0; i < kBatch; ++i) {
    auto command = oxtest::datatransceiver::Chunk(kClipboardKind, chunkBytes);
    command->AddParamUInt(oxdatatransceiver::ChunkParam::TransferId, i);
    batch.push_back(std::move(command));
  }
  return batch;
}

class Arrivals {
 public:
  void Begin() {
    m_next = 0;
    m_done = std::promise<void>();
  }
  std::future<void> Done() { return m_done.get_future(); }
  void Sent(std::uint32_t number) { m_sent[number] = Clock::now(); }
  // On the worker.
  void Arrived(const oxhelper::BCommand& command) {
    const std::uint32_t number = command.GetParamUInt(oxdatatransceiver::ChunkParam::TransferId).second;
    const Clock::time_point now = Clock::now();
    if (number != m_next) m_outOfOrder.store(true);
    m_microseconds.push_back(std::chrono::duration<double, std::micro>(now - m_sent[number % kBatch]).count());
    if (++m_next == kBatch) m_done.set_value();
  }
  bool OutOfOrder() const { return m_outOfOrder.load(); }
  const std::vector<double>& Microseconds() const { return m_microseconds; }

 private:
  std::vector<Clock::time_point> m_sent = std::vector<Clock::time_point>(kBatch);
  std::uint32_t m_next = 0;
  std::promise<void> m_done;
  std::atomic<bool> m_outOfOrder{false};
  std::vector<double> m_microseconds;
};

// Hands the batches over, all at once or one at a time (the next once the
// last has arrived), and reports.
void HandOver(benchmark::State& state, bool oneAtATime) {
  oxhelper::SetLogLevel(300);
  const auto chunkBytes = static_cast<std::size_t>(state.range(0));
  ManagerWorld world(false);
  world.Create({4});
  Arrivals arrivals;
  world.factory.Clipboard()->SetHook([&arrivals](const oxhelper::BCommand& command) { arrivals.Arrived(command); });
  const std::vector<std::shared_ptr<oxhelper::BCommand>> batch = Batch(chunkBytes);
  // What the journal counted before (the transceiver's start).
  std::size_t handed = world.journal.Count();
  for (auto _ : state) {
    arrivals.Begin();
    std::future<void> done = arrivals.Done();
    for (std::uint32_t i = 0; i < kBatch; ++i) {
      arrivals.Sent(i);
      world.manager->ReceivedDataTransceiverCommand(batch[i]);
      ++handed;
      if (oneAtATime && !world.journal.WaitForCount(handed)) break;
    }
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      state.SkipWithError("not every command arrived");
      break;
    }
    if (arrivals.OutOfOrder()) {
      state.SkipWithError("commands arrived out of order");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  state.counters["commands_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = Percentile(arrivals.Microseconds(), 0.50);
  state.counters["p95_us"] = Percentile(arrivals.Microseconds(), 0.95);
}

void BM_ChunkCommandsToTheTransceiver(benchmark::State& state) { HandOver(state, false); }
BENCHMARK(BM_ChunkCommandsToTheTransceiver)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

void BM_OneChunkCommandToTheTransceiver(benchmark::State& state) { HandOver(state, true); }
BENCHMARK(BM_OneChunkCommandToTheTransceiver)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

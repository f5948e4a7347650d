// The blockable dispatcher over a strand of an I/O service run by one thread
// (the GUI thread's stand-in): 4 threads post at once, each function noting
// the time from its post to its run. With argument 2, two further threads
// take read blocks in turn the whole time (each holds its block for about
// 20 microseconds, then hands the turn over), so that posted work keeps
// waiting for the gate; with 0 nobody blocks (the yardstick).
// Reported: posts per second through the whole burst (until the last ran),
// and the latency of a post, mean and worst.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/runtime/BlockableDispatcher.h"
#include "core/runtime/IOServiceStrandDispatcher.h"

namespace oxbench::blockable_dispatcher_bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPosters = 4;
constexpr int kPostsPerPoster = 5000;
constexpr auto kBlockHeld = std::chrono::microseconds(20);

void BM_BlockableDispatcherPostsWhileBlocked(benchmark::State& state) {
  const int blockers = static_cast<int>(state.range(0));
  double latencySum = 0;
  double latencyWorst = 0;
  std::int64_t latencyCount = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread gui([&io] { io.run(); });
    auto dispatcher = std::make_shared<oxclientbase::BlockableDispatcher>(
        std::make_shared<oxguibackend::IOServiceStrandDispatcher>(io));

    std::atomic<int> ran{0};
    std::vector<std::int64_t> latencies(kPosters * kPostsPerPoster);
    std::atomic<bool> posting{true};
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < blockers; ++b) {
      threads.emplace_back([&, b] {
        while (posting.load()) {
          if (turn.load() % blockers != b) {
            std::this_thread::yield();
            continue;
          }
          {
            auto block = dispatcher->GetReadBlock();
            const auto until = Clock::now() + kBlockHeld;
            while (Clock::now() < until) {
            }
          }
          turn.fetch_add(1);
        }
      });
    }
    const auto start = Clock::now();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPostsPerPoster; ++i) {
          const auto posted = Clock::now();
          const int slot = p * kPostsPerPoster + i;
          dispatcher->Post([&, posted, slot] {
            latencies[slot] = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
            ran.fetch_add(1, std::memory_order_release);
          });
        }
      });
    }
    for (auto& poster : posters) poster.join();
    while (ran.load(std::memory_order_acquire) < kPosters * kPostsPerPoster) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posting = false;
    for (auto& thread : threads) thread.join();
    work.reset();
    io.stop();
    gui.join();
    state.SetIterationTime(seconds);
    for (const std::int64_t latency : latencies) {
      latencySum += static_cast<double>(latency);
      latencyWorst = std::max(latencyWorst, static_cast<double>(latency));
      ++latencyCount;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPosters * kPostsPerPoster);
  state.counters["latency_mean_us"] = latencyCount ? latencySum / static_cast<double>(latencyCount) / 1000.0 : 0;
  state.counters["latency_worst_us"] = latencyWorst / 1000.0;
}
BENCHMARK(BM_BlockableDispatcherPostsWhileBlocked)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::blockable_dispatcher_bench

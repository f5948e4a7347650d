// The hand-over to the main thread through the process-wide main-thread call,
// the benchmark's thread running the main loop:
//  - Post from 4 I/O threads at once: hand-overs per second through
//    MainThreadCall::Post, and the latency of a hand-over (from its post to its
//    run on the main thread) in that burst, mean and worst;
//  - the latency of a single hand-over while nothing else waits, mean and 99th
//    percentile;
//  - heap allocations per hand-over, counted over posts and their runs on the
//    main thread (the operation object is meant to be the only one);
//  - Dispatch on the main thread: the call runs inline, no queue round trip.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "core/runtime/MainThreadCallDarwin.h"
#include "platform/MainQueue.h"

// Every heap allocation of the program is counted; the allocations of one
// stretch are the difference of two readings.
#if defined(__SANITIZE_ADDRESS__)
#define OX_MAIN_THREAD_CALL_BENCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_MAIN_THREAD_CALL_BENCH_ASAN 1
#endif
#endif
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

#if defined(OX_MAIN_THREAD_CALL_BENCH_ASAN)
// Under the address sanitizer the sanitizer's allocator stays in charge (it
// tells the allocating and releasing functions apart, which a replacement of
// some of the global operators would mix up): its allocation hook counts.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void MainThreadCallBenchCountAllocation(const volatile void*, std::size_t) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void MainThreadCallBenchIgnoreRelease(const volatile void*) {}
[[maybe_unused]] const int g_mainThreadCallBenchHooks =
    __sanitizer_install_malloc_and_free_hooks(&MainThreadCallBenchCountAllocation, &MainThreadCallBenchIgnoreRelease);
}  // namespace
#else
// The replaced operators pair malloc with free, which the compiler cannot see
// through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace oxbench::main_thread_call_bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIoThreads = 4;
constexpr int kHandOversPerThread = 2500;

// The benchmark's thread is the main thread and the main-thread call is made
// there, as the application makes it.
void InstallOnThisThread() {
  static const bool installed = [] {
    oxhelper::SetLogLevel(300);
    oxplatform::AdoptMainThread();
    oxshared::MainThreadCall::Install(std::make_shared<oxshared::MainThreadCallDarwin>());
    return true;
  }();
  (void)installed;
}

// An I/O service run by four threads of its own.
struct IoThreads {
  IoThreads() : work(boost::asio::make_work_guard(io)) {
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~IoThreads() {
    work.reset();
    io.stop();
    for (std::thread& thread : threads) thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
};

// What the hand-overs of one round write on the main thread: it alone writes.
struct Round {
  int ran = 0;
  std::int64_t latencyTotalNs = 0;
  std::int64_t latencyWorstNs = 0;
};

// Runs the main loop on this thread until a block quits it, then opens it again.
void RunMainLoopOnce() {
  oxplatform::RunMainLoop();
  oxplatform::AdoptMainThread();
}

void BM_PostFromIoThreads(benchmark::State& state) {
  InstallOnThisThread();
  IoThreads workers;
  constexpr int kPerRound = kIoThreads * kHandOversPerThread;
  std::int64_t latencyTotalNs = 0;
  std::int64_t latencyWorstNs = 0;
  std::int64_t handOvers = 0;
  for (auto _ : state) {
    Round round;
    for (int t = 0; t < kIoThreads; ++t) {
      boost::asio::post(workers.io, [&round] {
        for (int i = 0; i < kHandOversPerThread; ++i) {
          const Clock::time_point posted = Clock::now();
          oxshared::MainThreadCall::Post([&round, posted] {
            const std::int64_t ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
            round.latencyTotalNs += ns;
            round.latencyWorstNs = std::max(round.latencyWorstNs, ns);
            if (++round.ran == kPerRound) oxplatform::QuitMainLoop();
          });
        }
      });
    }
    RunMainLoopOnce();
    latencyTotalNs += round.latencyTotalNs;
    latencyWorstNs = std::max(latencyWorstNs, round.latencyWorstNs);
    handOvers += kPerRound;
  }
  state.SetItemsProcessed(handOvers);
  if (handOvers > 0) {
    state.counters["latency_mean_us"] = static_cast<double>(latencyTotalNs) / static_cast<double>(handOvers) / 1000.0;
    state.counters["latency_worst_us"] = static_cast<double>(latencyWorstNs) / 1000.0;
  }
}
BENCHMARK(BM_PostFromIoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// One I/O thread posts a hand-over and waits until the main thread ran it,
// then posts the next.
void BM_SingleHandOverLatency(benchmark::State& state) {
  InstallOnThisThread();
  IoThreads workers;
  constexpr int kPerRound = 1000;
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    boost::asio::post(workers.io, [&latencies] {
      std::atomic<std::int64_t> ran{-1};
      for (int i = 0; i < kPerRound; ++i) {
        ran.store(-1);
        const Clock::time_point posted = Clock::now();
        oxshared::MainThreadCall::Post([&ran, posted] {
          ran.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count());
        });
        std::int64_t ns;
        while ((ns = ran.load()) < 0) std::this_thread::yield();
        latencies.push_back(ns);
      }
      oxplatform::QuitMainLoop();
    });
    RunMainLoopOnce();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(latencies.size()));
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    std::int64_t total = 0;
    for (std::int64_t ns : latencies) total += ns;
    state.counters["latency_mean_us"] = static_cast<double>(total) / static_cast<double>(latencies.size()) / 1000.0;
    state.counters["latency_p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
  }
}
BENCHMARK(BM_SingleHandOverLatency)->Unit(benchmark::kMillisecond)->UseRealTime();

// Posts from one thread other than the main thread, then the runs on the main
// thread; every allocation on either side is counted.
void BM_AllocationsPerHandOver(benchmark::State& state) {
  InstallOnThisThread();
  constexpr int kPosts = 10000;
  int ran = 0;
  std::uint64_t allocations = 0;
  std::int64_t handOvers = 0;
  for (auto _ : state) {
    ran = 0;
    const std::uint64_t before = g_allocations.load();
    std::thread poster([&ran] {
      for (int i = 0; i < kPosts; ++i) oxshared::MainThreadCall::Post([&ran] { ++ran; });
    });
    poster.join();
    oxplatform::RunMainQueueUntilIdle();
    const std::uint64_t after = g_allocations.load();
    if (ran != kPosts) {
      state.SkipWithError("not every hand-over ran");
      return;
    }
    // The poster thread itself costs a few allocations; spread over 10,000 posts they vanish.
    allocations += after - before;
    handOvers += kPosts;
  }
  state.SetItemsProcessed(handOvers);
  if (handOvers > 0) {
    state.counters["allocations_per_handover"] = static_cast<double>(allocations) / static_cast<double>(handOvers);
  }
}
BENCHMARK(BM_AllocationsPerHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

// On the main thread Dispatch runs the call before it returns.
void BM_DispatchOnTheMainThread(benchmark::State& state) {
  InstallOnThisThread();
  std::int64_t ran = 0;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    oxshared::MainThreadCall::Dispatch([&ran] { ++ran; });
  }
  const std::uint64_t after = g_allocations.load();
  if (ran != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a dispatch did not run inline");
  state.SetItemsProcessed(ran);
  if (ran > 0) {
    state.counters["allocations_per_dispatch"] = static_cast<double>(after - before) / static_cast<double>(ran);
  }
}
BENCHMARK(BM_DispatchOnTheMainThread);

}  // namespace

}  // namespace oxbench::main_thread_call_bench

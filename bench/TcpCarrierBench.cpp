// Commands through a pair of TCP carriers over a loopback socket (V2 frames,
// numbered and acknowledged), by body size: commands/s and bytes/s from the
// moment they are handed to the sending carrier until the receiving session
// has them all. Beside it the yardstick: the same sizes and total through a
// raw loopback TCP pair, blocking sends of one message each on one thread and
// reads of up to 64 KiB on the other (run the binary on one core, e.g. with
// taskset, and compare bytes_per_second of the same size: both use the wall
// clock). And the time a client needs to resume its session after its
// connection broke while 1000 commands waited unacknowledged in the server's
// send cache: from the break until the last resent command and the beep are
// delivered.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oxbench::tcp_carrier_bench {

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

// Commands (or messages) per iteration of the throughput benchmarks.
std::size_t ThroughputBatch(std::size_t size) { return std::clamp<std::size_t>((4u << 20) / size, 64, 2000); }

void BM_TcpCarrierPairThroughput(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = ThroughputBatch(size);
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
BENCHMARK(BM_TcpCarrierPairThroughput)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(32 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The yardstick: a raw loopback TCP pair (Nagle off, as the carriers have
// it). A sender thread writes `batch` messages of `size` bytes, each with one
// blocking write; the benchmark's thread reads until all have arrived.
void BM_RawLoopbackTcpThroughput(benchmark::State& state) {
  using boost::asio::ip::tcp;
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = ThroughputBatch(size);
  boost::asio::io_context io;
  oxtest::peers::LoopbackBlock block;
  tcp::acceptor acceptor(io);
  if (block.Listen(acceptor, 2, 0, 1)) {
    state.SkipWithError("no loopback listener");
    return;
  }
  tcp::socket sender(io);
  tcp::socket receiver(io);
  boost::system::error_code error;
  sender.connect(acceptor.local_endpoint(), error);
  if (!error) acceptor.accept(receiver, error);
  if (error) {
    state.SkipWithError("no connection");
    return;
  }
  sender.set_option(tcp::no_delay(true));
  receiver.set_option(tcp::no_delay(true));

  std::mutex mutex;
  std::condition_variable wake;
  std::size_t batchesAsked = 0;
  bool stop = false;
  std::thread writer([&] {
    const std::vector<std::uint8_t> message(size, 0x5A);
    std::size_t done = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || batchesAsked > done; });
        if (stop) return;
      }
      for (std::size_t i = 0; i < batch; ++i) {
        boost::system::error_code ec;
        boost::asio::write(sender, boost::asio::buffer(message), ec);
        if (ec) return;
      }
      ++done;
    }
  });
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::uint64_t total = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      ++batchesAsked;
    }
    wake.notify_one();
    std::size_t left = batch * size;
    while (left > 0) {
      const std::size_t got = receiver.read_some(boost::asio::buffer(chunk.data(), std::min(left, chunk.size())), error);
      if (error) break;
      left -= got;
    }
    if (error) {
      state.SkipWithError("the bytes did not arrive");
      break;
    }
    total += batch;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  sender.shutdown(tcp::socket::shutdown_both, error);
  writer.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.SetBytesProcessed(static_cast<std::int64_t>(total * size));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_RawLoopbackTcpThroughput)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(32 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

}  // namespace oxbench::tcp_carrier_bench

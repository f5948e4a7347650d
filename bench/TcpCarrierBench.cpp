// Commands through a pair of TCP carriers over a loopback socket (V2 frames,
// numbered and acknowledged), by body size: commands/s and bytes/s from the
// moment they are handed to the sending carrier until the receiving session
// has them all, each command's bytes checked on arrival (its number and last
// bytes every time, the whole body on a sample). Beside it the yardstick: the
// same sizes and total through a raw loopback TCP pair, blocking sends of one
// message each on one thread and reads of up to 64 KiB on the other (run the binary on one core, e.g. with
// taskset, and compare bytes_per_second of the same size: both use the wall
// clock). The two side by side in rounds (BM_TcpCarrierBesideRawTcp): each
// iteration moves a batch through the carriers and then the same bytes
// through the raw pair, so that both meet the same load, and each round
// reports both rates and their ratio, with the CPU each took, how often the
// scheduler took the core away, and the sending carrier's writes; run it with
// --benchmark_repetitions=10 for ten rounds, their min and median
// (scripts/bench.sh does). And the time a client needs to resume its session after its
// connection broke while 1000 commands waited unacknowledged in the server's
// send cache: from the break until the last resent command and the beep are
// delivered.
//
// Where the time of the two-thread 32 KiB round goes (perf, cpu-clock, the
// carrier phase alone run back to back, pinned to one core, Release):
// - The writing thread has about four fifths of the pair's CPU: on loopback
//   the writer's send runs the reader's TCP input too. The two threads take
//   turns of about 0.7 ms (writer) and 0.25 ms (reader); at about 40 % of
//   the switches the woken reader takes the core from the writer, so a
//   megabyte or more is in the socket buffers at a time.
// - Per 64 MiB, against the same pair on one thread, user-space work is the
//   same (the two rotations, about 16 samples each) and the kernel's doubles:
//   the copy into socket buffers 2x, the copy out 2.7x (their pages have left
//   the cache), and the time with interrupts off in the transmit path 2.6x
//   (the reader's receive sends a window update whose ACK pushes the writer's
//   queued data, paced by the system's congestion control, BBR here).
// - A pause of the carrier pair costs its next phase: 35 ms of sleep or of
//   spinning in place of the raw phase take the carrier-only rate from
//   1,414 to about 950 MB/s (load 10), as the raw phase does. With cubic on
//   the carrier's two sockets (a trial only; the product keeps the system's
//   choice) the round's median went from 0.46 to 0.59 (load 11): a paced
//   flow that restarts after idle, which the raw pair, writing blocking into
//   a full socket buffer, meets less.
// Tried and left out: (1) a kept body rotated once, straight into its
// pooled buffer when it is queued, and written from there with the headers
// gathered around it (no batch-buffer copy): one copy pass less and the one-
// thread round +7 % (load 17; a wash at load 20), but the two-thread round
// worse, medians 0.33 and 0.16 against 0.46 and 0.45 in the same runs (load
// 19-20): the rotation's stores into 4 MiB of pooled buffers that left the
// cache cost as much as the plain copy and the rotation into the batch
// buffer together, and the kernel then reads those cold bodies (its copy
// 4.6x) instead of the batch buffer in the cache. (2) Batches of 512 KiB and
// 1 MiB when bodies are gathered: no difference beyond the noise (load 22).
// Figures of this tree, 10 rounds each, load 19-22, two runs: two threads,
// 32 KiB, median 0.46 and 0.45 of raw TCP, min 0.32 and 0.38; one thread,
// 32 KiB, median 0.75 and 0.75, min 0.63 and 0.62; 1 KiB 2.8x one thread,
// 2.4-2.5x two threads. Through scripts/bench.sh (load 22-25): two threads,
// 32 KiB, median 0.41, min 0.30; one thread 0.77, min 0.70; 1 KiB 2.76x and
// 2.53x.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oxbench::tcp_carrier_bench {

namespace {

using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TcpCarrierLoopback;

// The bytes the data commands carry, so that what arrives is checked: a body
// of `size` bytes that differ from their neighbours (a rotation gone wrong
// shows), its first 8 bytes the command's sequence number (a command lost,
// doubled or carried in another's buffer shows). Every command's number and
// last bytes are checked, and every 64th body whole.
class CarriedBytes {
 public:
  explicit CarriedBytes(std::size_t size) : pattern_(size) {
    for (std::size_t i = 0; i < size; ++i) pattern_[i] = static_cast<std::uint8_t>(i * 31 + i / 256 + 0x5A);
  }
  // A data command with the pattern, to be stamped before each send.
  oxhelper::CCommand Command(std::uint16_t type) const {
    return oxhelper::CCommand(type, pattern_.data(), static_cast<std::uint32_t>(pattern_.size()));
  }
  static void Stamp(oxhelper::CCommand& command, std::uint64_t sequence) {
    std::memcpy(command.GetData(), &sequence, std::min<std::size_t>(kStampBytes, command.GetLength()));
  }
  // True when the command is the pattern stamped with `sequence`.
  bool Carries(const oxhelper::CCommand& command, std::uint64_t sequence) const {
    const std::size_t size = pattern_.size();
    if (command.GetLength() != size) return false;
    const std::uint8_t* data = command.GetData();
    const std::size_t stamp = std::min(kStampBytes, size);
    if (std::memcmp(data, &sequence, stamp) != 0) return false;
    const std::size_t tail = std::max(stamp, size - std::min(size, kStampBytes));
    if (std::memcmp(data + tail, pattern_.data() + tail, size - tail) != 0) return false;
    return sequence % 64 != 0 || std::memcmp(data + stamp, pattern_.data() + stamp, size - stamp) == 0;
  }

 private:
  static constexpr std::size_t kStampBytes = 8;
  std::vector<std::uint8_t> pattern_;
};

// Counts the data commands instead of recording them, checking the bytes
// each carries where `carried` is set; everything else is recorded and
// routed as usual.
class CountingSession : public RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    if (command.GetCommandType() == kDataType) {
      const std::uint64_t sequence = dataCommands.load();
      if (carried && !carried->Carries(command, sequence)) ++wrongBodies;
      if (++dataCommands == target.load() && onTarget) onTarget();
      return;
    }
    RecordingRemoteSession::ProcessCommand(command, role);
  }
  static constexpr std::uint16_t kDataType = 5;
  std::atomic<std::uint64_t> dataCommands{0};
  // Set before the first data command is sent.
  const CarriedBytes* carried = nullptr;
  std::atomic<std::uint64_t> wrongBodies{0};
  // Called (on the session's thread) when dataCommands reaches the target.
  std::atomic<std::uint64_t> target{0};
  std::function<void()> onTarget;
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
  const CarriedBytes carried(size);
  server.carried = &carried;
  oxhelper::CCommand command = carried.Command(CountingSession::kDataType);
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      CarriedBytes::Stamp(command, expected + i);
      client->carrier->SendCmd(command, {}, {});
    }
    expected += batch;
    if (!loopback.RunUntil([&] { return server.dataCommands.load() == expected; })) {
      state.SkipWithError("commands did not arrive");
      break;
    }
    if (server.wrongBodies.load() != 0) {
      state.SkipWithError("commands arrived with other bytes than were sent");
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
// it), one batch at a time: a writer thread writes `batch` messages of
// `size` bytes, each with one blocking write; Run reads on the caller's
// thread until all have arrived.
class RawPair {
 public:
  RawPair(std::size_t size, std::size_t batch) : size_(size), batch_(batch), acceptor_(io_), sender_(io_), receiver_(io_) {}
  ~RawPair() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    boost::system::error_code ignored;
    sender_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    if (writer_.joinable()) writer_.join();
  }

  bool Open(oxtest::peers::LoopbackBlock& block) {
    using boost::asio::ip::tcp;
    if (block.Listen(acceptor_, 2, 0, 1)) return false;
    boost::system::error_code error;
    sender_.connect(acceptor_.local_endpoint(), error);
    if (!error) acceptor_.accept(receiver_, error);
    if (error) return false;
    sender_.set_option(tcp::no_delay(true));
    receiver_.set_option(tcp::no_delay(true));
    writer_ = std::thread([this] { Write(); });
    return true;
  }

  // One batch; false when the bytes did not arrive.
  bool Run() {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
    }
    wake_.notify_one();
    std::size_t left = batch_ * size_;
    boost::system::error_code error;
    while (left > 0 && !error) {
      left -= receiver_.read_some(boost::asio::buffer(chunk_.data(), std::min(left, chunk_.size())), error);
    }
    return !error;
  }

 private:
  void Write() {
    const std::vector<std::uint8_t> message(size_, 0x5A);
    std::size_t done = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || asked_ > done; });
        if (stop_) return;
      }
      for (std::size_t i = 0; i < batch_; ++i) {
        boost::system::error_code ec;
        boost::asio::write(sender_, boost::asio::buffer(message), ec);
        if (ec) return;
      }
      ++done;
    }
  }

  const std::size_t size_;
  const std::size_t batch_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket sender_;
  boost::asio::ip::tcp::socket receiver_;
  std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(64 * 1024);
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t asked_ = 0;
  bool stop_ = false;
};

void BM_RawLoopbackTcpThroughput(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = ThroughputBatch(size);
  oxtest::peers::LoopbackBlock block;
  RawPair raw(size, batch);
  if (!raw.Open(block)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    if (!raw.Run()) {
      state.SkipWithError("the bytes did not arrive");
      break;
    }
    total += batch;
  }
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

// ---- rounds: the carrier beside the yardstick, in the same run ----

// What one process spent: CPU seconds of all its threads, and the times the
// scheduler took the core away from it (involuntary context switches).
struct ProcessUsage {
  double cpuSeconds = 0;
  double preemptions = 0;
  static ProcessUsage Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nivcsw)};
  }
  ProcessUsage operator-(const ProcessUsage& o) const { return {cpuSeconds - o.cpuSeconds, preemptions - o.preemptions}; }
  ProcessUsage& operator+=(const ProcessUsage& o) {
    cpuSeconds += o.cpuSeconds;
    preemptions += o.preemptions;
    return *this;
  }
};

// A pair of TCP carriers over loopback. With `ownThreads`, each end has an
// I/O service and a thread of its own (the accepting end's runs beside the
// benchmark's, which runs the sending end), as two processes would; without,
// one service on the benchmark's thread runs both ends.
class CarrierPair {
 public:
  CarrierPair(bool ownThreads, std::size_t size)
      : ownThreads_(ownThreads),
        carried_(size),
        command_(carried_.Command(CountingSession::kDataType)),
        clock_(oxtest::ManualClock::Create()),
        server_(serverIo_, clock_->Factory(), CountingSessions()),
        client_(ownThreads ? clientIo_ : serverIo_, clock_->Factory(), CountingSessions()) {}
  ~CarrierPair() {
    client_.Close();
    if (serverThread_.joinable()) {
      serverIo_.stop();
      serverThread_.join();
    }
    server_.Close();
  }

  bool Open(oxtest::peers::LoopbackBlock& block) {
    if (!server_.Listen(block.Address(1))) return false;
    sender_ = client_.ConnectTo(server_.Endpoint());
    if (!sender_ || !server_.RunUntil([this] { return !server_.Accepted().empty(); })) return false;
    receiver_ = &Counting(server_.Accepted().front());
    receiver_->carried = &carried_;
    // The sending end's thread waits in its own service: the last command's
    // arrival on the other thread wakes it there.
    receiver_->onTarget = [this] { boost::asio::post(clientIo_, [] {}); };
    if (ownThreads_) {
      serverThread_ = std::thread([this] {
        auto work = boost::asio::make_work_guard(serverIo_);
        serverIo_.restart();
        serverIo_.run();
      });
    }
    return true;
  }

  // Hands `count` data commands to the sending carrier and runs until the
  // receiving session has them all; false when they did not arrive or
  // arrived with other bytes.
  bool Run(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      CarriedBytes::Stamp(command_, expected_ + i);
      sender_->carrier->SendCmd(command_, {}, {});
    }
    expected_ += count;
    receiver_->target = expected_;
    return client_.RunUntil([this] { return receiver_->dataCommands.load() == expected_; }) &&
           receiver_->wrongBodies.load() == 0;
  }

  // The sending carrier's waits (read on the benchmark's thread, which runs the sending end).
  const oxasiolib::TcpCarrierBase::SendWaitStatistics& SenderWaits() const {
    return sender_->carrier->GetSendWaitStatistics();
  }

 private:
  const bool ownThreads_;
  const CarriedBytes carried_;
  oxhelper::CCommand command_;
  boost::asio::io_context serverIo_;
  boost::asio::io_context clientIo_;
  std::shared_ptr<oxtest::ManualClock> clock_;
  TcpCarrierLoopback server_;
  TcpCarrierLoopback client_;
  TcpCarrierLoopback::End* sender_ = nullptr;
  CountingSession* receiver_ = nullptr;
  std::uint64_t expected_ = 0;
  std::thread serverThread_;
};

double Min(const std::vector<double>& values) { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }

// Each iteration moves 16 batches through the carrier pair and then the same
// bytes through the raw pair, so that both meet the same load. Whole phases,
// not single batches: a thread that has just slept (as the benchmark's does
// while it waits for the raw bytes) is favoured by the scheduler for its
// next few milliseconds, and a carrier batch right behind a raw one would be
// measured with that favour. A round (a repetition) reports both rates,
// their ratio, and for each the CPU it took per MB (all threads of the
// process) and how often the scheduler took the core away per batch. Time is
// the carrier's, per phase. Run pinned to one core; with
// --benchmark_repetitions the aggregates give the min and the median.
constexpr std::size_t kBatchesPerPhase = 16;

void BM_TcpCarrierBesideRawTcp(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool ownThreads = state.range(1) != 0;
  const std::size_t batch = ThroughputBatch(size);
  oxtest::peers::LoopbackBlock block;
  CarrierPair carrier(ownThreads, size);
  RawPair raw(size, batch);
  if (!carrier.Open(block) || !raw.Open(block)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double carrierSeconds = 0;
  double rawSeconds = 0;
  ProcessUsage carrierUsage;
  ProcessUsage rawUsage;
  std::uint64_t batches = 0;
  const auto waitsBefore = carrier.SenderWaits();
  for (auto _ : state) {
    const auto usage0 = ProcessUsage::Now();
    const auto start = Clock::now();
    bool carried = true;
    for (std::size_t i = 0; i < kBatchesPerPhase && carried; ++i) carried = carrier.Run(batch);
    const auto middle = Clock::now();
    const auto usage1 = ProcessUsage::Now();
    bool copied = carried;
    for (std::size_t i = 0; i < kBatchesPerPhase && copied; ++i) copied = raw.Run();
    const auto end = Clock::now();
    const auto usage2 = ProcessUsage::Now();
    if (!carried || !copied) {
      state.SkipWithError(carried ? "the raw bytes did not arrive" : "commands did not arrive whole");
      return;
    }
    const double carrierPhase = std::chrono::duration<double>(middle - start).count();
    carrierSeconds += carrierPhase;
    rawSeconds += std::chrono::duration<double>(end - middle).count();
    carrierUsage += usage1 - usage0;
    rawUsage += usage2 - usage1;
    batches += kBatchesPerPhase;
    state.SetIterationTime(carrierPhase);
  }
  const double megabytes = static_cast<double>(batches * batch * size) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(batches * batch * size));
  state.counters["MBps"] = megabytes / carrierSeconds;
  state.counters["raw_MBps"] = megabytes / rawSeconds;
  state.counters["ratio"] = rawSeconds / carrierSeconds;
  state.counters["cpu_ms_per_MB"] = carrierUsage.cpuSeconds * 1e3 / megabytes;
  state.counters["raw_cpu_ms_per_MB"] = rawUsage.cpuSeconds * 1e3 / megabytes;
  state.counters["preempted"] = carrierUsage.preemptions / static_cast<double>(batches);
  // What the sending carrier waited for, per batch of commands: its writes
  // (batches handed to the connection) and the time they took.
  const auto& waits = carrier.SenderWaits();
  state.counters["writes"] = static_cast<double>(waits.batches - waitsBefore.batches) / static_cast<double>(batches);
  state.counters["write_wait_ms"] =
      static_cast<double>(waits.writeMicroseconds - waitsBefore.writeMicroseconds) / 1e3 / static_cast<double>(batches);
  state.counters["raw_preempted"] = rawUsage.preemptions / static_cast<double>(batches);
}
BENCHMARK(BM_TcpCarrierBesideRawTcp)
    ->ArgNames({"size", "threads"})
    ->Args({1024, 0})
    ->Args({32 * 1024, 0})
    ->Args({1024, 1})
    ->Args({32 * 1024, 1})
    ->UseManualTime()
    ->ComputeStatistics("min", Min)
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

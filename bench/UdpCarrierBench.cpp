// 1-KiB CMD_DATA_STREAM (107) commands through a pair of UDP carriers with
// transmission control version 2 over loopback, with the sending socket
// dropping none, 1 % or 5 % of its datagrams (LossyUdpSocket, seeded): bytes/s
// from the moment the commands are handed to the sending carrier until the
// receiving session has them all, and the process's CPU time per MB moved
// (user and system, getrusage). Beside them the yardsticks under the same
// load: the same commands through a pair of TCP carriers over loopback, and
// the same bytes as raw datagrams between two loopback sockets (blocking
// sends and reads, 256 at a time so that the receive buffer never overflows).
// Everything runs on the benchmark's thread; the controls' timers are real.
//
// Figures (Release, 8 cores shared, `scripts/bench.sh UdpCarrierBench`):
// - Before, load 15-22: 0.48 MB/s at 0 loss against 596 MB/s for the TCP
//   carrier and 142 for raw UDP (0.0008x the TCP carrier). A 1 KiB command's
//   frame (1,029 bytes) is of the 65,535-byte class and every new buffer
//   zero-filled its whole class when it was made: memset half the CPU, its
//   page faults 17 % more.
// - After (a buffer holds the room of its frame, nothing zeroed; the class
//   stays the pool's nominal count), load 33-37: one 2,000-command round
//   from a cold pair 2.4 MB/s (91 ms CPU per MB), seven rounds in a row
//   (--benchmark_min_time=2) 6.7 MB/s at 29 ms CPU per MB; 1 % loss 2.3 MB/s,
//   5 % loss 0.13 MB/s; the TCP carrier 197-235 MB/s, raw UDP 43-44 MB/s in
//   the same runs: 0.06-0.15x raw UDP. memset is gone from the profile.
// - The next limit is waiting, not CPU (real time 4-5x the CPU time): the
//   receiver acknowledges on its 10 ms timer and the sender's cache starts at
//   32,256 bytes and grows by 1,008 bytes per freeing acknowledgement, so a
//   fresh pair moves about one cache per acknowledgement period (3 MB/s)
//   until the cache has grown; under loss the resend requests' gap timer
//   decides. After the waits: malloc (6 %, the receive buffers), the
//   datagram syscalls and the reactor.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"
#include "tests/transport/udp/UdpCarrierLoopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::udp_carrier_bench {

namespace {

using oxtest::transporttest::RecordingRemoteSession;

constexpr std::size_t kBodySize = 1024;
constexpr std::uint32_t kBatch = 2000;

// Counts the data commands instead of recording them.
class CountingSession : public RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    if (command.GetCommandType() == 107) {
      ++dataCommands;
      return;
    }
    RecordingRemoteSession::ProcessCommand(command, role);
  }
  std::atomic<std::uint64_t> dataCommands{0};
};

// 1 KiB of body: the 12-byte stream header of stream 9, then data.
oxhelper::CCommand DataCommand(std::uint32_t local) {
  std::vector<std::uint8_t> body(kBodySize, 0x5A);
  oxplatform::PutUInt16LE(body.data(), 12);
  oxplatform::PutUInt16LE(body.data() + 2, 0);
  oxplatform::PutUInt32LE(body.data() + 4, local);
  oxplatform::PutUInt32LE(body.data() + 8, 9);
  return oxhelper::CCommand(107, body.data(), static_cast<std::uint32_t>(body.size()));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Condition>
bool RunBenchUntil(boost::asio::io_context& io, Condition done) {
  for (int i = 0; i < 2400 && !done(); ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
  }
  return done();
}

void Report(benchmark::State& state, std::uint64_t commands, double cpu) {
  const double megabytes = static_cast<double>(commands * kBodySize) / (1024.0 * 1024.0);
  state.SetItemsProcessed(static_cast<std::int64_t>(commands));
  state.SetBytesProcessed(static_cast<std::int64_t>(commands * kBodySize));
  state.counters["cpu_ms_per_MB"] = megabytes > 0 ? cpu * 1000.0 / megabytes : 0.0;
}

void BM_UdpCarrierPair(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  boost::asio::io_context io;
  auto sender = std::make_shared<CountingSession>(io, 1);
  auto receiver = std::make_shared<CountingSession>(io, 2);
  oxtest::udptest::UdpCarrierLoopback::Options options;
  options.dropPerMille = static_cast<unsigned>(state.range(0));
  options.seed = 11;
  std::uint64_t expected = 0;
  std::uint32_t local = 0;
  double cpu = 0;
  {
    oxtest::udptest::UdpCarrierLoopback pair(io, sender, receiver, options);
    for (auto _ : state) {
      const double before = CpuSeconds();
      for (std::uint32_t i = 0; i < kBatch; ++i) pair.a.carrier->SendCmd(DataCommand(++local), {}, {});
      expected += kBatch;
      if (!RunBenchUntil(io, [&] { return receiver->dataCommands.load() >= expected; })) {
        state.SkipWithError("commands did not arrive");
        break;
      }
      cpu += CpuSeconds() - before;
    }
    state.counters["dropped"] = static_cast<double>(pair.a.socket->dropped);
    pair.Close();
    io.restart();
    io.poll();
  }
  Report(state, expected, cpu);
  sender->ClearRecords();
  receiver->ClearRecords();
}
BENCHMARK(BM_UdpCarrierPair)->Arg(0)->Arg(10)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TcpCarrierPair(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  oxtest::peers::LoopbackBlock block;
  oxtest::transporttest::TcpCarrierLoopback loopback(
      io, clock->Factory(),
      [](boost::asio::io_context& service, std::uint64_t id) { return std::make_shared<CountingSession>(service, id); });
  auto* client = loopback.Listen(block.Address(1)) ? loopback.Connect() : nullptr;
  if (client == nullptr) {
    state.SkipWithError("no loopback connection");
    return;
  }
  auto& server = static_cast<CountingSession&>(*loopback.Accepted().front().session);
  std::uint64_t expected = 0;
  std::uint32_t local = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    for (std::uint32_t i = 0; i < kBatch; ++i) client->carrier->SendCmd(DataCommand(++local), {}, {});
    expected += kBatch;
    if (!loopback.RunUntil([&] { return server.dataCommands.load() >= expected; })) {
      state.SkipWithError("commands did not arrive");
      break;
    }
    cpu += CpuSeconds() - before;
  }
  Report(state, expected, cpu);
}
BENCHMARK(BM_TcpCarrierPair)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawUdpPair(benchmark::State& state) {
  using boost::asio::ip::udp;
  boost::asio::io_context io;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  udp::socket from(io, udp::endpoint(loopback, 0));
  udp::socket to(io, udp::endpoint(loopback, 0));
  to.set_option(boost::asio::socket_base::receive_buffer_size(1 << 20));
  const udp::endpoint target = to.local_endpoint();
  std::vector<std::uint8_t> datagram(kBodySize + 16, 0x5A);
  std::vector<std::uint8_t> received(65536);
  std::uint64_t moved = 0;
  double cpu = 0;
  constexpr std::uint32_t kChunk = 256;
  for (auto _ : state) {
    const double before = CpuSeconds();
    for (std::uint32_t sent = 0; sent < kBatch; sent += kChunk) {
      for (std::uint32_t i = 0; i < kChunk; ++i) from.send_to(boost::asio::buffer(datagram), target);
      for (std::uint32_t i = 0; i < kChunk; ++i) to.receive(boost::asio::buffer(received));
    }
    moved += kBatch;
    cpu += CpuSeconds() - before;
  }
  Report(state, moved, cpu);
}
BENCHMARK(BM_RawUdpPair)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::udp_carrier_bench

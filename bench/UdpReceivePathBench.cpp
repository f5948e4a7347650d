// Datagrams per second through the receiving side of reliable UDP (version
// 1): 1,000-byte data-stream datagrams of one stream, numbered in order or
// with 1 % or 5 % of neighbouring pairs swapped, and beside them one
// protected stream (every 50th datagram a meeting command), each received
// into a pooled buffer as the socket would fill it, then Process and
// TakeNextDeliverable. The counter "nb" is the number of datagram buffers
// made after the first round (it stays 0 when every buffer is recycled).
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "support/ManualClock.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/PacketLossControl.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

using oxtest::udptest::Bytes;

// Counts what goes out instead of keeping it.
class CountingChannel : public oxtest::udptest::RecordingControlChannel {
 public:
  void SendUdpControlCommand(const oxhelper::CCommand&) override { ++sent; }
  std::uint64_t sent = 0;
};
class CountingFlowControl : public oxtest::udptest::RecordingFlowControl {
 public:
  void Acknowledge(const oxasiolib::UdpPacketNumber&) override {}
};

constexpr std::uint32_t kRound = 1000;
constexpr std::uint32_t kProtectedEvery = 50;

// The order of one round's datagrams: 0 .. kRound-1 with `percent` % of
// neighbouring pairs swapped.
std::vector<std::uint32_t> RoundOrder(int percent) {
  std::vector<std::uint32_t> order(kRound);
  for (std::uint32_t i = 0; i < kRound; ++i) order[i] = i;
  std::uint32_t x = 7;
  for (std::uint32_t i = 0; i + 1 < kRound; ++i) {
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 100 < static_cast<std::uint32_t>(percent)) {
      std::swap(order[i], order[i + 1]);
      ++i;
    }
  }
  return order;
}

void BM_UdpReceivePath(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto stats = std::make_shared<oxasiolib::UdpStatistics>(1, std::uint64_t{1} << 40);
  auto factory = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats);
  auto channel = std::make_shared<CountingChannel>();
  auto flow = std::make_shared<CountingFlowControl>();
  auto control = oxasiolib::PacketLossControl::Create(channel, stats, boost::asio::make_strand(io), clock->Factory());
  control->SetFlowControl(flow);
  control->Start();

  const std::vector<std::uint32_t> order = RoundOrder(static_cast<int>(state.range(0)));
  // Which datagram of a round is protected, and the local numbers of each.
  std::vector<std::uint32_t> local(kRound);
  std::vector<bool> isProtected(kRound);
  std::uint32_t streamCount = 0, protectedCount = 0;
  for (std::uint32_t i = 0; i < kRound; ++i) {
    isProtected[i] = i % kProtectedEvery == kProtectedEvery - 1;
    local[i] = isProtected[i] ? ++protectedCount : ++streamCount;
  }
  const Bytes body(1000 - 12 - 5, 0x5A);
  const Bytes inner = oxtest::udptest::Frame(57, Bytes(980, 0));

  std::uint64_t delivered = 0;
  std::uint64_t datagrams = 0;
  std::int64_t newBuffersAfterWarmUp = 0;
  std::uint32_t round = 0;
  auto runRound = [&] {
    for (std::uint32_t i : order) {
      const std::uint32_t packet = round * kRound + i + 1;
      const std::uint32_t id = local[i] + round * (isProtected[i] ? protectedCount : streamCount);
      const Bytes frame = isProtected[i] ? oxtest::udptest::ProtectedFrame(id, inner)
                                         : oxtest::udptest::DataStreamFrame(1, id, body.size());
      std::shared_ptr<oxasiolib::IUdpCmdBuffer> datagram = oxtest::udptest::Received(
          *factory, oxtest::udptest::Concat(oxtest::udptest::PlcHeader(packet, 0, 1, 0x0B), frame));
      for (auto d = control->Process(std::move(datagram)); d; d = control->TakeNextDeliverable()) ++delivered;
      ++datagrams;
    }
    ++round;
  };
  runRound();
  const int warm = stats->Get(oxasiolib::UdpStatistics::NewBuffer);
  for (auto _ : state) runRound();
  newBuffersAfterWarmUp = stats->Get(oxasiolib::UdpStatistics::NewBuffer) - warm;
  if (delivered != datagrams) state.SkipWithError("not every datagram was delivered");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRound);
  state.counters["nb"] = static_cast<double>(newBuffersAfterWarmUp);
  state.counters["controls"] = static_cast<double>(channel->sent);
  control->Stop();
}

}  // namespace

BENCHMARK(BM_UdpReceivePath)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

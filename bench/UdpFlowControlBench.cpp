// The sending half of reliable UDP.
//
// BM_UdpFlowControlSendPath: per datagram, what the connection asks of its
// flow control (version 1 or 2): number it, may it send, prepare it (hold
// it in the send cache, stamp the acknowledgement), and every 10 datagrams
// an acknowledgement of all sent; 1,000-byte data-stream datagrams from the
// buffer pool; each round of 1,000 is followed by one 15 ms tick.
//
// BM_UdpFlowControlPair: two version-2 transmission controls over the
// in-memory link double at 0, 1 and 5 % loss (with 0.5 % duplicated and
// 1 % reordered), 1,000 datagrams of 1,000 bytes per iteration, 1 ms of the
// test's clock per step. Counters: goodput in bytes per simulated second,
// "rrp" and "prp" per 1,000 datagrams, acknowledgements per 1,000
// datagrams, and simulated milliseconds per round.
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "tests/transport/udp/UdpLinkDouble.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/IPacketLossControlAccess.h"
#include "transport/udp/PacketFlowControl.h"
#include "transport/udp/PacketFlowControlv2.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace udp_flow_control_bench {

using oxtest::udptest::Bytes;

class FixedAck : public oxasiolib::IPacketLossControlAccess {
 public:
  oxasiolib::UdpPacketNumber GetAckNumber() const override { return oxasiolib::UdpPacketNumber(1); }
};

constexpr std::uint32_t kRound = 1000;

// A manual platform clock for the microsecond and millisecond clocks of the
// controls while it lives.
class PlatformClockScope {
 public:
  PlatformClockScope() : m_previous(oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>())) {}
  ~PlatformClockScope() { oxplatform::SetClock(m_previous); }
  PlatformClockScope(const PlatformClockScope&) = delete;
  PlatformClockScope& operator=(const PlatformClockScope&) = delete;

 private:
  std::shared_ptr<const oxplatform::IClock> m_previous;
};

void Poll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

void BM_UdpFlowControlSendPath(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  PlatformClockScope platformClock;
  {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    auto stats = std::make_shared<oxasiolib::UdpStatistics>(1, std::uint64_t{1} << 40);
    auto factory = oxasiolib::UdpCmdBufferFactoryPlc::Create(stats);
    auto channel = std::make_shared<oxtest::udptest::RecordingControlChannel>();
    std::shared_ptr<oxasiolib::PacketFlowControl> flow =
        state.range(0) == 2
            ? std::shared_ptr<oxasiolib::PacketFlowControl>(
                  oxasiolib::PacketFlowControlv2::Create(channel, stats, boost::asio::make_strand(io), clock->Factory()))
            : oxasiolib::PacketFlowControl::Create(channel, stats, boost::asio::make_strand(io));
    flow->SetPacketLossControl(std::make_shared<FixedAck>());
    flow->Start();
    const Bytes frame = oxtest::udptest::DataStreamFrame(1, 1, 1000 - 12 - 5);
    const oxhelper::CCommand command(107, frame.data() + 5, static_cast<std::uint32_t>(frame.size() - 5));
    std::uint64_t refused = 0;
    for (auto _ : state) {
      for (std::uint32_t i = 0; i < kRound; ++i) {
        std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = factory->CreateCmdBuffer(command);
        flow->AssignPacketNumber(*buffer);
        if (!flow->CanSend()) ++refused;
        flow->PrepareBufferForSend(buffer);
        if (i % 10 == 9) flow->Acknowledge(flow->GetHighestSentPacketNumber());
      }
      clock->Advance(boost::posix_time::milliseconds(15));
      Poll(io);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRound);
    state.counters["refused"] = static_cast<double>(refused);
    flow->Shutdown();
    Poll(io);
  }
}

void BM_UdpFlowControlPair(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  PlatformClockScope platformClock;
  {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    auto a = oxtest::udptest::UdpLinkEnd::Create(io, 1, 1, clock->Factory());
    auto b = oxtest::udptest::UdpLinkEnd::Create(io, 1, 2, clock->Factory());
    oxtest::udptest::UdpLink link(a, b, static_cast<unsigned>(state.range(0)), 5, 10);
    a->control->Start();
    b->control->Start();
    std::uint64_t steps = 0;
    std::uint64_t expected = 0;
    bool stuck = false;
    for (auto _ : state) {
      expected += kRound;
      a->Queue(kRound, 1000 - 12);
      for (std::uint64_t limit = steps + 600000; b->delivered.size() < expected; ++steps) {
        if (steps == limit) {
          stuck = true;
          break;
        }
        link.Flush();
        Poll(io);
        clock->Advance(boost::posix_time::milliseconds(1));
        Poll(io);
      }
      if (stuck) break;
    }
    if (stuck) state.SkipWithError("the datagrams did not all arrive");
    const double delivered = static_cast<double>(b->delivered.size());
    const double perThousand = delivered > 0 ? 1000.0 / delivered : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(b->delivered.size()));
    state.counters["goodput_Bps_sim"] = steps > 0 ? delivered * 1000 * 1000.0 / static_cast<double>(steps) : 0;
    state.counters["sim_ms_per_round"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["rrp_per_1000"] = b->statistics->Get(oxasiolib::UdpStatistics::ResendRequested) * perThousand;
    state.counters["prp_per_1000"] = a->statistics->Get(oxasiolib::UdpStatistics::ResendPerformed) * perThousand;
    state.counters["acks_per_1000"] = static_cast<double>(b->controlsSent[111]) * perThousand;
    a->control->Stop();
    b->control->Stop();
    Poll(io);
  }
}

}  // namespace udp_flow_control_bench

BENCHMARK(udp_flow_control_bench::BM_UdpFlowControlSendPath)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(udp_flow_control_bench::BM_UdpFlowControlPair)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// A UDP path to the router, from the connector's Start to its result: the
// device's UDP-to-router connector on a loopback socket, its session's
// type-72 commands handed straight to the router peer's UDP side (as the leg
// would carry them, without the TCP hop) and the answers straight back. Each
// iteration is one whole exchange (requests 1, 2, 3 over UDP, 4 over UDP, 6)
// with a new connection; p50 and p95 of the iterations, in microseconds, on
// the wall clock (UseRealTime). Run it on an otherwise quiet machine.

#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/udp/UdpToRouterConnector.h"
#include "tests/peers/router/RouterUdpSide.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxbench::udp_to_router_bench {

void UdpToRouterStartToResult(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::FrameLog log;
  boost::asio::io_context io;
  oxnetwork::UdpToRouterConnector* current = nullptr;
  const auto toDevice = [&io, &current](const oxtest::peers::WireOctets& body) {
    boost::asio::post(io, [&current, body]() {
      if (current) current->ProcessCommand(oxhelper::CCommand(72, body.data(), static_cast<std::uint32_t>(body.size())));
    });
  };
  oxtest::peers::RouterUdpSide side(block, log, {}, [&](std::uint64_t, const oxtest::peers::WireOctets& body) {
    toDevice(body);
  });
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io);
  session->SetSendHook([&](const oxhelper::CCommand& command, oxhelper::CarrierType) {
    if (command.GetCommandType() != 72) return;
    const oxtest::peers::WireOctets body(command.GetData(), command.GetData() + command.GetLength());
    if (std::optional<oxtest::peers::WireOctets> reply = side.FromLeg(1, body)) toDevice(*reply);
  });
  std::vector<double> micros;
  for (auto _ : state) {
    oxnetwork::UdpToRouterConnector connector(
        io, [&block](const std::shared_ptr<oxasiolib::CUdpConnection>& connection, oxasiolib::CUdpConnection::Strand&) {
          return std::make_unique<oxasiolib::NativeUdpSocket>(connection->GetStrand().get_inner_executor().context(),
                                                              block.Address(41));
        });
    current = &connector;
    bool done = false;
    bool finished = false;
    std::shared_ptr<oxasiolib::CUdpConnection> taken;
    connector.Create(
        session, 1,
        [&](oxasiolib::ConnectResult result, bool, const std::shared_ptr<oxasiolib::CUdpConnection>& connection) {
          done = true;
          taken = connection;
          if (result != oxasiolib::ConnectResult::Connected) state.SkipWithError("no UDP path");
        },
        [&]() { finished = true; });
    const auto start = std::chrono::steady_clock::now();
    connector.Start();
    io.restart();
    while (!done) io.run_one();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    connector.Shutdown();
    if (taken) taken->Close(false);
    io.restart();
    while (!finished && io.run_one() > 0) {
    }
    current = nullptr;
    io.restart();
    io.poll();
  }
  session->SetSendHook({});
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}
BENCHMARK(UdpToRouterStartToResult)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace oxbench::udp_to_router_bench

// The keep-alive channel handler reassembling a 1 MiB buddy command from the
// carrier commands of the largest size (33 pieces) and handing it to the GUI.
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/IMachineSettingsServices.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "support/ManualClock.h"
#include "tests/transport/KeepAliveTestSupport.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class BenchGuiHub final : public oxnetwork::IInterProcessHub {
 public:
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>&, std::uint32_t, std::int32_t) override { ++sent; }
  void UpdateOnlineState() override {}
  std::size_t sent = 0;
};

void BM_KeepAliveClientBuddyReassembly1MiB(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  auto hub = std::make_shared<BenchGuiHub>();
  auto services = std::make_shared<oxnetwork::KeepAliveHandlerServices>();
  services->hub = hub;
  oxnetwork::SetKeepAliveHandlerServices(services);
  oxhelper::BCommand command(77);
  std::vector<std::uint8_t> payload(1 << 20, 0x5a);
  command.AddParam(1, payload.data(), payload.size());
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  std::vector<oxhelper::CCommand> pieces;
  const std::uint32_t limit = oxnetwork::CProcessCommandHandlerKeepAliveClient::kMaxBuddyLength;
  for (std::uint32_t at = 0; at < bytes.first; at += limit) {
    pieces.emplace_back(46, bytes.second.get() + at, std::min(limit, bytes.first - at));
  }
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  oxnetwork::CProcessCommandHandlerKeepAliveClient handler(*session, {}, {}, {}, {}, {}, clock->Factory());
  for (auto _ : state) {
    for (const oxhelper::CCommand& piece : pieces) {
      handler.ProcessGatewayCommand(piece, oxhelper::CarrierType::Router, nullptr);
    }
  }
  if (hub->sent != static_cast<std::size_t>(state.iterations())) state.SkipWithError("not handled once per command");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.first);
  oxnetwork::SetKeepAliveHandlerServices(nullptr);
}
BENCHMARK(BM_KeepAliveClientBuddyReassembly1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

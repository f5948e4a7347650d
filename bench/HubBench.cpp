// Round trips through the network-side hub of the command channel: a
// registered GUI client sends a command with the destination mask 0x03, the
// hub runs it (a control type it ignores) and routes the copy back to the
// sender. One round trip per iteration, all handlers run on the benchmark's
// thread; items/s is round trips per second.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxbench::hub_bench {

namespace {

void BM_HubEchoRoundTrip(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  boost::asio::io_context io;
  auto hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io);
  oxtest::ScriptedChannelClient client(io);
  client.Connect(*hub->GetIntraProcessServer());
  if (!client.Handshake()) {
    state.SkipWithError("handshake failed");
    return;
  }
  oxhelper::BCommand command(200, 1, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamStringA(1, std::string(static_cast<std::size_t>(state.range(0)), 'p'));
  for (auto _ : state) {
    client.ClearReceived();
    client.Send(command, 0x03);
    client.Pump();
    if (client.ReceivedCount() != 1) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  hub->Stop();
  client.Pump();
}
BENCHMARK(BM_HubEchoRoundTrip)->Arg(16)->Arg(4096);

}  // namespace

}  // namespace oxbench::hub_bench

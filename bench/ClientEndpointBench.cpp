// The client endpoint of the command channel against the network-side hub,
// intra-process, every handler on the benchmark's thread:
//  - commands/s: SendCommand of the GUI endpoint through the hub to a scripted
//    client registered as the session process (type 4) in the same
//    operating-system session (the endpoint's own type, 2, would be processed
//    locally); a batch of commands, then the handlers run;
//  - reply round trips/s: a command with a reply callback to that client,
//    which answers with a command built from the request (parameter 250 names
//    it), back through the hub to the callback.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "platform/UserInfo.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxbench::client_endpoint_bench {

namespace {

constexpr std::uint32_t kSessionProcess = 4;
constexpr int kBatch = 64;

// A hub, an initialised GUI endpoint and a session process beside it.
struct ChannelBench {
  ChannelBench() {
    oxhelper::SetLogLevel(300);
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io);
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &io;
    endpoint = oxshared::InterProcessShared::Create<oxtest::TestClientEndpoint>(2, collaborators);
    endpoint->StartIntraProcessConnection(*hub, io);
    Pump();
    endpoint->StartQueuedCommandProcessing(true);
    peer = std::make_unique<oxtest::ScriptedChannelClient>(io);
    peer->Connect(*hub->GetIntraProcessServer());
    oxtest::ScriptedChannelClient::Registration registration;
    registration.processType = kSessionProcess;
    registration.session = static_cast<std::uint32_t>(oxplatform::GetUserId());
    ready = endpoint->GetState() == 3 && peer->Handshake(registration);
    Pump();
    peer->ClearReceived();
  }
  ~ChannelBench() {
    endpoint->StopCommunication(1);
    hub->Stop();
    Pump();
  }
  void Pump() { oxtest::ScriptedChannelClient::Pump(io); }

  boost::asio::io_context io;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<oxtest::TestClientEndpoint> endpoint;
  std::unique_ptr<oxtest::ScriptedChannelClient> peer;
  bool ready = false;
};

void BM_EndpointCommandsToSessionProcess(benchmark::State& state) {
  ChannelBench bench;
  if (!bench.ready) {
    state.SkipWithError("handshake failed");
    return;
  }
  oxhelper::BCommand command(200, 26, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamStringA(1, std::string(static_cast<std::size_t>(state.range(0)), 'p'));
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      oxhelper::BCommand copy = command;
      bench.endpoint->SendCommand(copy, kSessionProcess);
    }
    bench.Pump();
    if (bench.peer->ReceivedCount() != kBatch) {
      state.SkipWithError("commands lost");
      break;
    }
    bench.peer->ClearReceived();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_EndpointCommandsToSessionProcess)->Arg(16)->Arg(4096);

void BM_EndpointReplyRoundTrip(benchmark::State& state) {
  ChannelBench bench;
  if (!bench.ready) {
    state.SkipWithError("handshake failed");
    return;
  }
  int answered = 0;
  const auto callback = [&answered](const oxhelper::BCommand&, oxclientbase::CBCommandCallback::ECallbackResult result) {
    if (result == oxclientbase::CBCommandCallback::Result_Answer) ++answered;
  };
  const oxhelper::BCommand request(201, 26, std::shared_ptr<const oxhelper::BCommand>());
  int sent = 0;
  for (auto _ : state) {
    oxhelper::BCommand copy = request;
    bench.endpoint->SendCommand(copy, kSessionProcess, callback, 30);
    ++sent;
    bench.Pump();
    const auto received = bench.peer->Last(26, 201);
    bench.peer->ClearReceived();
    if (!received) {
      state.SkipWithError("no request");
      break;
    }
    bench.peer->Send(oxhelper::BCommand(202, 26, *received), 2);
    bench.Pump();
    if (answered != sent) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EndpointReplyRoundTrip);

}  // namespace

}  // namespace oxbench::client_endpoint_bench

// A session's pseudo socket over the command channel, intra-process, every
// handler on the benchmark's thread:
//  - MB/s: 1 MiB class-4 commands (a file-transfer chunk each) written to the
//    socket, through the GUI endpoint and the hub to the session's IPC
//    handler, whose OX command sender is a counting double;
//  - commands/s: a command delivered to the socket and read back without
//    waiting, as the session objects read after each wake-up.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/IPCHandler.h"
#include "platform/UserInfo.h"
#include "tests/support/IdleHandlerSession.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxbench::pseudo_socket_bench {

namespace {

constexpr std::uint32_t kBenchSession = 5;
constexpr std::size_t kChunkBytes = 1 << 20;

// A session whose OX command sender counts what reaches it.
class CountingSession : public oxtest::IdleHandlerSession {
 public:
  CountingSession() : IdleHandlerSession(kBenchSession, oxplatform::GetUserId()) {}
  void ProcessWithOXCommandSender(const CommandPtr& command) override {
    ++commands;
    bytes += command->GetParam(4).first;
  }

  std::uint64_t commands = 0;
  std::uint64_t bytes = 0;
};

class OneSessionTable : public oxnetwork::IChannelSessionTable {
 public:
  explicit OneSessionTable(oxnetwork::ChannelSession session) : m_session(std::move(session)) {}
  std::optional<oxnetwork::ChannelSession> FindSessionByOXSessionID(std::uint32_t id) override {
    if (id != kBenchSession) return std::nullopt;
    return m_session;
  }
  std::vector<oxnetwork::ChannelSession> GetSessions(std::int32_t) override { return {m_session}; }
  std::int32_t GetSessionCount() override { return 1; }

 private:
  oxnetwork::ChannelSession m_session;
};

// A hub with one network session, the GUI endpoint connected to it and the
// session's pseudo socket.
struct SocketBench {
  SocketBench() {
    oxhelper::SetLogLevel(300);
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io);
    std::weak_ptr<oxnetwork::CInterProcessNetwork> weakHub = hub;
    handler = std::make_shared<oxnetwork::IPCHandler>(
        counting, [weakHub]() -> std::shared_ptr<oxnetwork::CInterProcessNetwork> { return weakHub.lock(); });
    oxnetwork::ChannelSession session;
    session.osSessionId = oxplatform::GetUserId();
    session.ipcHandler = handler;
    oxnetwork::HubCollaborators collaborators;
    collaborators.sessionTable = std::make_shared<OneSessionTable>(session);
    hub->RegisterCollaborators(collaborators);

    oxinterprocessbase::ClientEndpointCollaborators endpointCollaborators;
    endpointCollaborators.service = &io;
    endpoint = oxshared::InterProcessShared::Create<oxtest::TestClientEndpoint>(2, endpointCollaborators);
    endpoint->StartIntraProcessConnection(*hub, io);
    Pump();
    oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
    socket = oxshared::CPseudoSocket::GetOrCreate(static_cast<std::int32_t>(kBenchSession));
    ready = endpoint->GetState() == 3;
  }
  ~SocketBench() {
    socket->Close(false);
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    endpoint->StopCommunication(1);
    hub->Stop();
    Pump();
  }
  void Pump() { oxtest::ScriptedChannelClient::Pump(io); }

  boost::asio::io_context io;
  CountingSession counting;
  std::shared_ptr<oxnetwork::IPCHandler> handler;
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  std::shared_ptr<oxtest::TestClientEndpoint> endpoint;
  std::shared_ptr<oxshared::CPseudoSocket> socket;
  bool ready = false;
};

void BM_PseudoSocketChunksToTheIPCHandler(benchmark::State& state) {
  SocketBench bench;
  if (!bench.ready) {
    state.SkipWithError("the endpoint did not connect");
    return;
  }
  oxhelper::ByteBuffer chunk(new std::uint8_t[kChunkBytes]());
  const oxhelper::ByteArrayTuple data(kChunkBytes, chunk);
  for (auto _ : state) {
    oxhelper::BCommand command(63);
    command.AddParamUInt(2, 1);
    command.AddParamByteArray(4, data);
    bench.socket->Send(command, oxshared::CPseudoSocket::kDefaultPriorityClass, 1);
    bench.Pump();
  }
  if (bench.counting.commands != static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("a chunk did not reach the IPC handler");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bench.counting.bytes));
}
BENCHMARK(BM_PseudoSocketChunksToTheIPCHandler)->Unit(benchmark::kMicrosecond);

void BM_PseudoSocketDeliverToReader(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const auto socket = oxshared::CPseudoSocket::GetOrCreate(7);
  const auto command = std::make_shared<oxhelper::BCommand>(30, 4, std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamUInt(252, 7);
  std::shared_ptr<oxhelper::BCommand> received;
  for (auto _ : state) {
    socket->Deliver(command);
    if (socket->Receive(received, false, {}) != 1) {
      state.SkipWithError("nothing to read");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  socket->Close(false);
}
BENCHMARK(BM_PseudoSocketDeliverToReader);

}  // namespace

}  // namespace oxbench::pseudo_socket_bench

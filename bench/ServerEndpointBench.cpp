// The supported side's session endpoint reading the partner's commands
// (class 4) from the session's pseudo socket: each round delivers commands to
// the socket, whose wake-up posts one read to the endpoint's strand, and runs
// the strand on the benchmark's thread; the endpoint hands each command of a
// data-transceiver type (61) to the session's data-transceiver manager, a
// counting double here.
//  - BM_ServerEndpointTransceiverCommands: 64 commands delivered one by one;
//  - BM_ServerEndpointCombinedCommands: one combined command (type 75)
//    holding 64 of them.
// items/s is commands that reached the manager per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "tests/app/sessions/ServerEndpointWorld.h"

namespace oxbench::server_endpoint_bench {

namespace {

// Both benchmarks set up an endpoint world around a counting manager, then alternate between
// delivering commands to the pseudo socket and draining the world until the commands have been
// handled. The manager's counter is the one result they share: after the timed loop it must equal
// 64 per iteration, otherwise the run is reported as an error. The two differ in how the 64
// commands arrive, so their items per second can be compared directly.
constexpr int kCommandsPerRound = 64;

// Only the data-transceiver callback counts; the other overrides are empty, so a command routed to
// one of them would leave the total short and fail the check after the loop.
class CountingTransceivers : public oxdatatransceiver::IDataTransceiverManager {
 public:
  void CreateDataTransceivers(std::int32_t, const std::shared_ptr<oxshared::ICommonParticipantManager>&,
                              const std::shared_ptr<oxhelper::ISettings>&,
                              const std::shared_ptr<oxshared::CConnectParam>&,
                              const std::shared_ptr<oxshared::CGeneralSocket>&, const std::vector<std::int32_t>&) override {
  }
  void ReceivedDataTransceiverCommand(const std::shared_ptr<oxhelper::BCommand>&) override { ++commands; }
  void ReceivedClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>&, std::int32_t) override {}
  void SetAllowedTransceivers(const std::vector<std::int32_t>&, const oxclientbase::RCAccessControl&) override {}
  void RefuseClassicalFileTransferCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void ReceivedPartnerInfo(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void AddParticipant(const oxhelper::ParticipantIdentifier&, const oxclientbase::RCAccessControl&,
                      const std::vector<std::int32_t>&) override {}
  void SetParticipants(const std::vector<oxhelper::ParticipantIdentifier>&,
                       const oxclientbase::RCAccessControl&) override {}
  void SetParticipant(std::int32_t, const oxhelper::ParticipantIdentifier&, bool,
                      const oxclientbase::RCAccessControl&) override {}
  void UpdateParticipantAccessControl(const oxhelper::ParticipantIdentifier&,
                                      const oxclientbase::RCAccessControl&) override {}
  void Notify(const oxhelper::ParticipantIdentifier&, std::int32_t) override {}
  void StopTransfers() override {}
  void Shutdown() override {}

  // A plain integer is enough because Drain handles the commands on the benchmark's own thread,
  // which also reads the total.
  std::uint64_t commands = 0;
};

// A data-transceiver command of a transfer: a chunk of 1 KiB.
oxhelper::BCommand TransceiverCommand() {
  oxhelper::BCommand command(61, 4, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(1, 7);
  const std::vector<std::uint8_t> chunk(1024, 0x5A);
  command.AddParam(2, chunk.data(), chunk.size());
  return command;
}

// Builds a started endpoint world for one benchmark run. The manager is kept here as well as in
// the world's options, so the benchmark can read its counter after the loop.
struct EndpointBench {
  EndpointBench() {
    oxhelper::SetLogLevel(300);
    oxtest::sessions::ServerWorldOptions options;
    options.transceivers = transceivers;
    options.withCollaborators = false;
    world = std::make_unique<oxtest::sessions::ServerEndpointWorld>(options);
    // Switched off before Start, so that the endpoint double does not record while the loop is
    // being measured.
    world->endpoint->recording = false;
    world->Start();
  }

  // Initialized before the constructor body runs, which hands it to the options. Declared ahead of
  // the world, it is also destroyed after it.
  std::shared_ptr<CountingTransceivers> transceivers = std::make_shared<CountingTransceivers>();
  std::unique_ptr<oxtest::sessions::ServerEndpointWorld> world;
};

void BM_ServerEndpointTransceiverCommands(benchmark::State& state) {
  EndpointBench bench;
  const auto command = std::make_shared<oxhelper::BCommand>(TransceiverCommand());
  for (auto _ : state) {
    // The same command object is delivered 64 times, so building the command is not part of the
    // measured time.
    for (int i = 0; i < kCommandsPerRound; ++i) bench.world->pseudoSocket->Deliver(command);
    bench.world->Drain();
  }
  // Checked once after the loop, so the check costs no measured time. For example, 1000 iterations
  // must have brought 64000 commands to the manager.
  if (bench.transceivers->commands != static_cast<std::uint64_t>(state.iterations()) * kCommandsPerRound) {
    state.SkipWithError("a command did not reach the manager");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(bench.transceivers->commands));
}
BENCHMARK(BM_ServerEndpointTransceiverCommands);

void BM_ServerEndpointCombinedCommands(benchmark::State& state) {
  EndpointBench bench;
  // Serialized once before the loop; the 64 elements are copies of these bytes.
  const oxhelper::ByteArrayTuple wire = TransceiverCommand().Serialize();
  std::vector<std::uint8_t> elements;
  for (int i = 0; i < kCommandsPerRound; ++i) {
    // Each element starts with its length as four bytes, lowest byte first: a length of 1050
    // (0x041A) is written as 1A 04 00 00. The serialized command follows directly.
    for (int shift = 0; shift < 32; shift += 8) elements.push_back(static_cast<std::uint8_t>(wire.first >> shift));
    elements.insert(elements.end(), wire.second.get(), wire.second.get() + wire.first);
  }
  const auto combined = std::make_shared<oxhelper::BCommand>(75, 4, std::shared_ptr<const oxhelper::BCommand>());
  combined->AddParam(1, elements.data(), elements.size());
  for (auto _ : state) {
    bench.world->pseudoSocket->Deliver(combined);
    bench.world->Drain();
  }
  // One delivery per iteration must still count as 64, which shows that every element was unpacked
  // and handed on separately.
  if (bench.transceivers->commands != static_cast<std::uint64_t>(state.iterations()) * kCommandsPerRound) {
    state.SkipWithError("a command did not reach the manager");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(bench.transceivers->commands));
}
BENCHMARK(BM_ServerEndpointCombinedCommands);

}  // namespace

}  // namespace oxbench::server_endpoint_bench

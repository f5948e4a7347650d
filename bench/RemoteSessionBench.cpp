// The remote session's two hot paths and the manager's index: received
// commands through ProcessCommand into the handler's dispatch, sends through
// SendCmd down to the carrier's queue (written at once by the test carrier),
// and lookups by reconnect number and by client ID among 10000 sessions.
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

namespace oxbench::remote_session_bench {

namespace {

using oxasiolib::IRemoteSession;
using oxasiolib::RemoteSession;
using oxasiolib::RemoteSessionManager;
using oxhelper::CarrierType;
using oxhelper::CCommand;

// Member order matters here: the session is given a pointer to io, so io is declared first and is
// destroyed last. The carrier is created for an existing session and activated before the session
// takes it.
struct BenchSession {
  BenchSession() {
    session = std::make_shared<RemoteSession>(IRemoteSession::Direction_Outgoing, oxasiolib::ConnectCallbacks{},
                                              RemoteSession::Environment{&io, {}});
    carrier = oxtest::transporttest::TestCarrier::Create(session);
    carrier->Activate();
    session->AddCarrier(carrier);
  }
  ~BenchSession() {
    carrier->EndCarrier(true, nullptr);
    // An io_context that has run out of work counts as stopped, and poll would then return at
    // once. The restart lets handlers still queued after the carrier's end run while session and
    // carrier exist.
    io.restart();
    io.poll();
  }
  boost::asio::io_context io;
  std::shared_ptr<RemoteSession> session;
  std::shared_ptr<oxtest::transporttest::TestCarrier> carrier;
};

void BM_ProcessCommand(benchmark::State& state) {
  BenchSession bench;
  const CCommand command(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) bench.session->ProcessCommand(command, CarrierType::Router);
  state.SetItemsProcessed(state.iterations());
}
// 63 is taken without effect, 36 (CMD_OK) reaches a default that checks the log level.
BENCHMARK(BM_ProcessCommand)->ArgName("type")->Arg(63)->Arg(36);

// The command is built once, so its construction is not part of the measured send.
void BM_SendCmd(benchmark::State& state) {
  BenchSession bench;
  const std::vector<std::uint8_t> body(static_cast<std::size_t>(state.range(0)), 0x5A);
  const CCommand command(120, body.data(), static_cast<std::uint32_t>(body.size()));
  std::int64_t sent = 0;
  for (auto _ : state) {
    bench.session->SendCmd(command, {}, {}, CarrierType::BestCarrier);
    // The count is raised before the test, so the first drain follows send 256, the next send 512.
    // It runs inside the timing, spread over 256 sends. Without the two clears the carrier's
    // records would grow with the number of iterations.
    if (++sent % 256 == 0) {
      bench.io.restart();
      bench.io.poll();
      bench.carrier->accepted.clear();
      bench.carrier->written.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendCmd)->ArgName("bytes")->Arg(64)->Arg(4096);

class IndexedSession : public oxtest::transporttest::RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
};

// Registers sessions under consecutive numbers: with a count of 10000 the session IDs run from
// 10000001 to 10010000 and the client IDs from 500000 to 509999. The lookups below repeat these
// bases, so change them together.
struct SessionIndexFill {
  explicit SessionIndexFill(int count) {
    for (int i = 0; i < count; ++i) {
      auto session = std::make_shared<IndexedSession>(io, static_cast<std::uint64_t>(1000000 + i),
                                                      static_cast<std::uint32_t>(500000 + i));
      session->SetSessionID(static_cast<std::uint32_t>(10000001 + i), 0);
      session->SetDirection(IRemoteSession::Direction_Incoming);
      session->SetSessionType(IRemoteSession::SessionType_KeepAliveConnection);
      // Added only once its ID, direction and type are set, so the manager finds them in place.
      RemoteSessionManager::AddRemoteSession(session);
      sessions.push_back(session);
    }
  }
  ~SessionIndexFill() {
    // The manager is reached through static functions and outlives this object. The benchmark
    // function may be called several times, and each call registers the same IDs again.
    for (const auto& session : sessions) RemoteSessionManager::RemoveRemoteSession(session);
  }
  boost::asio::io_context io;
  std::vector<std::shared_ptr<IndexedSession>> sessions;
};

void BM_FindRemoteSession(benchmark::State& state) {
  SessionIndexFill fill(10000);
  std::uint32_t i = 0;
  for (auto _ : state) {
    // The remainder keeps each lookup within the filled range: i = 10000 asks for 10000001 again,
    // so the search meets registered IDs only.
    benchmark::DoNotOptimize(RemoteSessionManager::FindRemoteSession(10000001 + (i++ % 10000)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindRemoteSession);

void BM_FindRemoteSessionByClientID(benchmark::State& state) {
  SessionIndexFill fill(10000);
  std::uint32_t i = 0;
  for (auto _ : state) {
    // The type has to match the one SessionIndexFill sets. With i = 12345 the client ID is 502345.
    benchmark::DoNotOptimize(RemoteSessionManager::FindRemoteSessionByClientID(
        500000 + (i++ % 10000), IRemoteSession::SessionType_KeepAliveConnection, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindRemoteSessionByClientID);

}  // namespace

}  // namespace oxbench::remote_session_bench

// The keep-alive session's queue work over 10000 queued commands of 100
// bytes: rebuilding and handing out the whole queue on a new connection
// (SendCompleteQueue), and retiring it by one write and one acknowledgement
// completion (HandleWriteAck); and the router command relay passing on a
// 1 MiB router command (33 pieces), forwarded for another ID or reassembled
// for this device.
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"
#include "core/commands/RouterCmd.h"
#include "core/runtime/Logging.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/keepalive/KeepAliveSession.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

namespace oxbench::keep_alive_session_bench {

namespace {

using oxhelper::CCommand;
using oxtest::keepalivetest::BatchRecordingSession;

// Fill queues this many commands, and the write and acknowledgement counts and the item totals use
// the same number, so they have to change together.
constexpr int kBenchEntries = 10000;

class BenchKeepAliveSession : public oxasiolib::KeepAliveSession {
 public:
  explicit BenchKeepAliveSession(boost::asio::io_context& io) : KeepAliveSession(io) {}
  bool IsKeepAliveRunning() override { return true; }
};

// The session is attached in the constructor, so it is already in place when Fill queues the first
// commands.
struct BenchQueue {
  BenchQueue() {
    session = std::make_shared<BatchRecordingSession>(io, 5, 9000);
    keepAlive = std::make_shared<BenchKeepAliveSession>(io);
    keepAlive->HandleNewRemoteSession(session);
  }
  // One call queues 10000 bodies of 100 bytes, 1,000,000 bytes in all, and runs whatever handlers
  // are ready before it returns.
  void Fill() {
    const std::vector<std::uint8_t> body(100, 0x5A);
    std::vector<CCommand> commands(kBenchEntries, CCommand(46, body.data(), 100));
    keepAlive->SendCommands(std::move(commands), true);
    // An io_context that has run out of work stays stopped, and a later poll would return without
    // running anything. BM_HandleWriteAck calls Fill once per iteration, hence the restart.
    io.restart();
    io.poll();
  }
  // Declared first, so it is built before the two sessions that take a reference to it and
  // destroyed after them.
  boost::asio::io_context io;
  std::shared_ptr<BatchRecordingSession> session;
  std::shared_ptr<BenchKeepAliveSession> keepAlive;
};

void BM_SendCompleteQueue(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  BenchQueue bench;
  bench.Fill();
  for (auto _ : state) {
    bench.keepAlive->SendCompleteQueue();
    state.PauseTiming();
    // The recorded batches are dropped with the timer paused; otherwise they would pile up with
    // every iteration.
    bench.session->Batches().clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBenchEntries);
}
BENCHMARK(BM_SendCompleteQueue);

// Retiring empties the queue, so each iteration refills it with the timer paused and times just
// the two completions.
void BM_HandleWriteAck(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  BenchQueue bench;
  for (auto _ : state) {
    state.PauseTiming();
    bench.session->Batches().clear();
    bench.Fill();
    // Read after Fill, so that both completions carry the ID the session expects at that moment.
    const std::uint64_t id = bench.keepAlive->GetExpectedSessionID();
    state.ResumeTiming();
    // The write completion (false) comes first, then the acknowledgement (true), each covering all
    // 10000 entries.
    bench.keepAlive->HandleWriteAck({}, false, kBenchEntries, id);
    bench.keepAlive->HandleWriteAck({}, true, kBenchEntries, id);
  }
  // Entries left after the last round turn the result into an error instead of a throughput
  // figure.
  if (bench.keepAlive->GetQueueState().entries != 0) state.SkipWithError("queue not retired");
  state.SetItemsProcessed(state.iterations() * kBenchEntries);
}
BENCHMARK(BM_HandleWriteAck);

// A channel that drops what it is given.
class DiscardingChannel : public oxasiolib::CKeepAliveChannel {
 public:
  // All four overloads are empty, so the timing leaves out any queueing or sending behind the
  // channel.
  void SendCommand(const CCommand&, bool) override {}
  void SendCommands(const std::vector<CCommand>&, bool) override {}
  void SendCommand(CCommand&&, bool) override {}
  void SendCommands(std::vector<CCommand>&&, bool) override {}
};

void BM_RelayRouterCommand1MiB(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const bool forMe = state.range(0) != 0;
  oxtest::keepalivetest::OwnClientIdScope own(1000);
  // The channel is set globally, so it is taken out again at the end of the benchmark.
  oxasiolib::CKeepAliveChannel::SetChannel(std::make_shared<DiscardingChannel>());
  oxasiolib::InstallRouterCommandHandlerRelayFactory();
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  boost::asio::io_context io;
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io, 3, 9000);
  session->SetDirection(oxasiolib::IRemoteSession::Direction_Incoming);
  {
    // The inner block destroys the handler while the session and the discarding channel are still
    // there.
    oxasiolib::IProcessCommandHandler handler(*session);
    oxhelper::BCommand command(12, 7, nullptr);
    const std::vector<std::uint8_t> payload(1 << 20, 0x33);
    command.AddParam(1, payload.data(), payload.size());
    std::vector<CCommand> pieces;
    // The own ID is 1000, so destination 1000 takes the reassembly path and 555 the forwarding
    // path.
    oxhelper::RouterCmd::CreateCCommands(pieces, command, forMe ? 1000 : 555, 41, {}, boost::posix_time::seconds(1));
    std::vector<oxhelper::tRouterCmd> headers;
    // Headers are parsed once, ahead of the timed loop; headers[i] belongs to pieces[i].
    for (const CCommand& piece : pieces) {
      headers.emplace_back();
      headers.back().ReadFrom(piece.GetData(), piece.GetLength());
    }
    // Each iteration replays the same pieces in order, one whole command.
    for (auto _ : state) {
      for (std::size_t i = 0; i < pieces.size(); ++i)
        handler.GetRelay()->ReceivedRouterCmd(pieces[i], oxhelper::CarrierType::Router, headers[i]);
    }
    // Counts the payload alone, without piece headers: 10 iterations give 10,485,760 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
  }
  oxasiolib::CKeepAliveChannel::SetChannel(nullptr);
}
BENCHMARK(BM_RelayRouterCommand1MiB)->ArgName("forMe")->Arg(0)->Arg(1);

}  // namespace

}  // namespace oxbench::keep_alive_session_bench

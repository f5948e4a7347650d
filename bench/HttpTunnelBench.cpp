// Commands through the HTTP tunnel and back, by size (1 KiB, 64 KiB; a
// carrier command carries at most 32,768 body bytes, so 64 KiB go as two
// commands, as the layers above cut them) and mode (plain, fast): the device's HTTP carrier over
// its tunnel connection and the product's HTTP client, the tunnel's test
// peer as the server end, and behind it a loopback echo server, so that
// every command comes back through a din and is delivered to the session.
// Each iteration hands a batch to the carrier and waits until the whole
// batch is back: messages/s (items) and bytes/s (each byte counted once, not
// once per direction), and the HTTP requests the peer saw per MB moved.
//
// The same round trips with the tunnel's own server end instead of the test
// peer: the accept server on port 80 of a loopback address of the process's
// block, its tunnel connections and sessions on the process-wide I/O service,
// where each session sends every command it receives back to the client. The
// sessions are of unknown type (as a new one is: its connections read 1 KiB
// at a time) or routing sessions (64 KiB at a time), by the argument "routing".
//
// Beside them, the same sizes and batches round trip through a pair of TCP
// carriers (the accepting end sends each command back) and through a raw
// loopback TCP socket to the same echo server (one thread writes the batch,
// the benchmark's thread reads it back). Everything runs on the wall clock
// (UseRealTime); run it on an otherwise quiet machine and compare
// bytes_per_second of the same size.
//
// Figures (Release, 8 cores shared, load 33-39, --benchmark_min_time=1):
// plain 1 KiB 6.3 MB/s (309 ms real, 97 ms CPU of the benchmark's thread
// per round), plain 64 KiB 3.5-7.4 MB/s (538-1,138 ms real, 224-341 ms CPU);
// fast 1 KiB 160 MB/s, fast 64 KiB 181 MB/s; the TCP carrier pair 90 and
// 259 MB/s, raw TCP 87 and 366 MB/s in the same run (before, load 15-22:
// plain 24 MB/s against fast 149).
// Where the plain mode's time goes (perf, 64 KiB): no timer and no lost
// wake-up holds a request back (a trace shows each dout and din sent as soon
// as its predecessor finished and the carrier took its bytes); the "CPU"
// column counts only the benchmark's thread, while the tunnel peer's and the
// echo server's threads work in series with it, so real time is several
// times that column. Of the benchmark thread's CPU 47 % is the plain dout's
// body: StartPlainDout gathers every queued byte into one vector (22 %) and
// the HTTP client copies that vector once more into its request (24 %),
// each into fresh pages (page faults cost dearly on this virtual machine);
// the frames' rotation into the carrier's batch is 14 %. In plain mode the
// round trips are strictly serial: one dout, then one din that waits for the
// server to have the echo and for the carrier to have parsed the previous
// answer.
// After the HTTP client takes the dout's vector instead of copying it (load
// 27-30): plain 64 KiB 16.3 MB/s over 30 rounds (245 ms real, 134 ms CPU of
// the benchmark's thread per round; the same run before the change, load
// 37: 5.1 MB/s, 787 ms real, 341 ms CPU), plain 1 KiB 7.8 MB/s; raw TCP 105
// and 393 MB/s in the same run.
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "support/ManualClock.h"
#include "tests/peers/http/TunnelServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/carrier/TcpCarrierLoopback.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/CAcceptServer.h"
#include "transport/connection/CHttpConnectionOutgoing.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxbench::http_tunnel_bench {

namespace {

using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TcpCarrierLoopback;

constexpr std::uint16_t kDataType = 5;
constexpr std::int64_t kLargeMessage = 64 * 1024;

// A message of `size` bytes as the carrier commands that carry it.
std::vector<oxhelper::CCommand> Message(std::size_t size) {
  std::vector<oxhelper::CCommand> commands;
  const std::vector<std::uint8_t> body(oxhelper::CCommand::kMaxBodyLength, 0x5A);
  for (std::size_t left = size; left > 0;) {
    const std::size_t piece = std::min<std::size_t>(left, oxhelper::CCommand::kMaxBodyLength);
    commands.emplace_back(kDataType, body.data(), static_cast<std::uint32_t>(piece));
    left -= piece;
  }
  return commands;
}

// Counts the data commands delivered; with `echo` set, hands each back.
class EchoCountingSession : public RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    if (command.GetCommandType() == kDataType) {
      ++dataCommands;
      if (echo) echo(command);
      return;
    }
    RecordingRemoteSession::ProcessCommand(command, role);
  }
  std::atomic<std::uint64_t> dataCommands{0};
  std::function<void(const oxhelper::CCommand&)> echo;
};

// Runs the service until the condition holds; false after a minute.
template <class Condition>
bool RunFor(boost::asio::io_context& io, Condition done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Commands per iteration: about 4 MiB, at least 16.
std::size_t Batch(std::size_t size) { return std::clamp<std::size_t>((4u << 20) / size, 16, 2000); }

// A loopback TCP server that sends back whatever it reads, on its own thread.
class EchoServer {
 public:
  explicit EchoServer(oxtest::peers::LoopbackBlock& block) : acceptor_(service_.Io()) {
    if (block.Listen(acceptor_, 9, 0, 16)) return;
    endpoint_ = acceptor_.local_endpoint();
    boost::asio::post(service_.Io(), [this] { AcceptNext(); });
  }
  ~EchoServer() {
    boost::asio::post(service_.Io(), [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
    service_.Stop();
  }
  const boost::asio::ip::tcp::endpoint& Endpoint() const { return endpoint_; }

 private:
  struct Echo : std::enable_shared_from_this<Echo> {
    explicit Echo(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      socket.async_read_some(boost::asio::buffer(buffer),
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                               if (error) return;
                               boost::asio::async_write(self->socket, boost::asio::buffer(self->buffer.data(), size),
                                                        [self](const boost::system::error_code& failed, std::size_t) {
                                                          if (!failed) self->Read();
                                                        });
                             });
    }
    boost::asio::ip::tcp::socket socket;
    std::array<char, 64 * 1024> buffer{};
  };
  void AcceptNext() {
    acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
      if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!error) std::make_shared<Echo>(std::move(socket))->Read();
      AcceptNext();
    });
  }
  oxtest::peers::PeerService service_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

// The tunnel client connects (through the proxy when one is given) and moves
// batches of commands until they all came back; with `requests` the HTTP
// requests the server saw per MB moved.
void TunnelRoundTrips(benchmark::State& state, const std::string& host, const std::optional<oxhelper::ProxyOptions>& proxy,
                      const std::function<std::size_t()>& requests) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool fast = state.range(1) != 0;
  const std::size_t batch = Batch(size);
  boost::asio::io_context io;
  auto session = std::make_shared<EchoCountingSession>(io, 92);
  session->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
  auto connection = std::make_shared<oxasiolib::CHttpConnectionOutgoing>(io, fast, nullptr, [] { return 100000001u; });
  auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(
      oxasiolib::CarrierFactory::CreateCarrier(connection, session, 4096, oxhelper::CarrierType::None, false));
  session->SetRouterCarrier(carrier);
  connection->setRemoteSession(carrier);
  carrier->Activate();
  std::optional<oxasiolib::ConnectResult> result;
  connection->Connect(host, 80, proxy, [&](oxasiolib::ConnectResult r) { result = r; }, 20);
  if (!RunFor(io, [&] { return result.has_value(); }) || *result != oxasiolib::ConnectResult::Connected ||
      connection->IsHttpFastEstablished() != fast) {
    state.SkipWithError("the tunnel did not connect in its mode");
    return;
  }
  carrier->StartRead();
  const std::vector<oxhelper::CCommand> message = Message(size);
  const std::size_t requestsBefore = requests ? requests() : 0;
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      for (const oxhelper::CCommand& command : message) carrier->SendCmd(command, {}, {});
    }
    expected += batch;
    if (!RunFor(io, [&] { return session->dataCommands.load() == expected * message.size(); })) {
      state.SkipWithError("the commands did not come back");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(expected * size));
  state.counters["batch"] = static_cast<double>(batch);
  if (requests) {
    const std::size_t seen = requests() - requestsBefore;
    state.counters["requests_per_MB"] =
        expected == 0 ? 0.0 : static_cast<double>(seen) / (static_cast<double>(expected * size) / 1e6);
  }
  carrier->EndCarrier(false, nullptr);
  connection->Close(false);
  RunFor(io, [&] { return connection->IsClosing(); });
  io.restart();
  io.poll();
  session->ClearRecords();
}

void BM_HttpTunnelRoundTrip(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  oxtest::peers::LoopbackBlock block;
  EchoServer echo(block);
  oxtest::peers::TunnelServerPeer::Options options;
  options.forwardTo = echo.Endpoint();
  options.maxRecordedBody = 0;
  oxtest::peers::TunnelServerPeer peer(block, options);
  const oxhelper::ProxyOptions proxy{oxhelper::StringToWString(peer.Http().Endpoint().address().to_string()),
                                     peer.Http().Endpoint().port(), std::nullopt, std::nullopt};
  TunnelRoundTrips(state, "127.0.80.2", proxy, [&peer] { return peer.Http().Requests().size(); });
}
BENCHMARK(BM_HttpTunnelRoundTrip)
    ->ArgsProduct({{1024, kLargeMessage}, {0, 1}})
    ->ArgNames({"size", "fast"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Sends every data command a tunnel session of the server receives back to the client.
class ServerEchoHandler : public oxasiolib::IProcessCommandHandler {
 public:
  explicit ServerEchoHandler(oxasiolib::IRemoteSession& session) : IProcessCommandHandler(session), session_(session) {}
  void ProcessGatewayCommand(const oxhelper::CCommand& cmd, oxhelper::CarrierType role, const AckPtr& ack) override {
    if (cmd.GetCommandType() != kDataType) {
      IProcessCommandHandler::ProcessGatewayCommand(cmd, role, ack);
      return;
    }
    session_.SendCmd(cmd, {}, {}, oxhelper::CarrierType::Router);
  }

 private:
  oxasiolib::IRemoteSession& session_;
};

// The tunnel's server end behind an accept server on port 80, with real
// sessions that echo; the server and its sessions are ended with it.
class TunnelServerEnd {
 public:
  TunnelServerEnd(oxtest::peers::LoopbackBlock& block, std::optional<int> sessionType) {
    settings_->SetProperty(oxasiolib::AsioSettingsKeys::DoSPreventionConnectLimitHttp, std::int32_t{1000000000}, true,
                           oxhelper::ChangedByUser);
    oxnetwork::SetGlobalMachineSettings(settings_);
    oxasiolib::RemoteSessionFactory::SetHook(
        [this, sessionType](const std::shared_ptr<oxasiolib::IConnection>& connection, int,
                            const oxasiolib::ConnectCallbacks& callbacks,
                            std::optional<int>) -> std::shared_ptr<oxasiolib::IRemoteSession> {
          std::shared_ptr<oxasiolib::RemoteSession> session;
          oxasiolib::RemoteSession::CreateRemoteSession(connection, callbacks, session);
          if (session && sessionType) session->setSessionType(*sessionType);
          std::lock_guard lock(mutex_);
          sessions_.push_back(session);
          return session;
        });
    oxasiolib::ConnectCallbacks callbacks;
    callbacks.commandHandlerFactory = [](oxasiolib::IRemoteSession& session) {
      return std::make_unique<ServerEchoHandler>(session);
    };
    const std::optional<boost::asio::ip::address_v4> address = block.FreeAddress(3, 80);
    if (!address) return;
    try {
      server_ = oxasiolib::CAcceptServer::CreateAcceptServer(*address, 80, callbacks);
      address_ = *address;
    } catch (const std::exception&) {
      server_.reset();
    }
  }
  ~TunnelServerEnd() {
    if (server_) oxasiolib::CAcceptServer::StopAcceptServer(server_);
    std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions;
    {
      std::lock_guard lock(mutex_);
      sessions.swap(sessions_);
    }
    for (auto& session : sessions) session->EndLiveCarriers(true);
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }
  bool Listening() const { return server_ != nullptr; }
  std::string Host() const { return address_.to_string(); }

 private:
  std::shared_ptr<oxnetwork::MachineSettings> settings_ = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<oxasiolib::CAcceptServer> server_;
  boost::asio::ip::address_v4 address_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions_;
};

void BM_HttpTunnelToServerRoundTrip(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  oxtest::peers::LoopbackBlock block;
  TunnelServerEnd server(block, state.range(2) != 0 ? std::optional<int>(oxasiolib::IRemoteSession::SessionType_RoutingSession)
                                                    : std::nullopt);
  if (!server.Listening()) {
    state.SkipWithError("no accept server on port 80");
    return;
  }
  TunnelRoundTrips(state, server.Host(), std::nullopt, {});
}
BENCHMARK(BM_HttpTunnelToServerRoundTrip)
    ->ArgsProduct({{1024, kLargeMessage}, {0, 1}, {0, 1}})
    ->ArgNames({"size", "fast", "routing"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same round trips through a pair of TCP carriers.
void BM_TcpCarrierRoundTrip(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = Batch(size);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  oxtest::peers::LoopbackBlock block;
  TcpCarrierLoopback loopback(io, clock->Factory(), [](boost::asio::io_context& service, std::uint64_t id) {
    return std::make_shared<EchoCountingSession>(service, id);
  });
  auto* client = loopback.Listen(block.Address(1)) ? loopback.Connect() : nullptr;
  if (!client) {
    state.SkipWithError("no loopback carriers");
    return;
  }
  auto& server = static_cast<EchoCountingSession&>(*loopback.Accepted().front().session);
  std::weak_ptr<oxasiolib::TcpCarrier> back = loopback.Accepted().front().carrier;
  server.echo = [back](const oxhelper::CCommand& command) {
    if (auto carrier = back.lock()) carrier->SendCmd(command, {}, {});
  };
  auto& counted = static_cast<EchoCountingSession&>(*client->session);
  const std::vector<oxhelper::CCommand> message = Message(size);
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      for (const oxhelper::CCommand& command : message) client->carrier->SendCmd(command, {}, {});
    }
    expected += batch;
    if (!RunFor(io, [&] { return counted.dataCommands.load() == expected * message.size(); })) {
      state.SkipWithError("the commands did not come back");
      break;
    }
  }
  server.echo = nullptr;
  state.SetItemsProcessed(static_cast<std::int64_t>(expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(expected * size));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_TcpCarrierRoundTrip)->Arg(1024)->Arg(kLargeMessage)->ArgName("size")->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The same bytes through a raw loopback socket to the echo server.
void BM_RawTcpRoundTrip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t batch = Batch(size);
  oxtest::peers::LoopbackBlock block;
  EchoServer echo(block);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(echo.Endpoint(), error);
  if (error) {
    state.SkipWithError("no connection to the echo server");
    return;
  }
  const std::vector<char> message(size, 0x5A);
  std::vector<char> in(64 * 1024);
  std::uint64_t moved = 0;
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t i = 0; i < batch; ++i) {
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(message), ignored);
      }
    });
    std::size_t left = batch * size;
    while (left > 0 && !error) left -= socket.read_some(boost::asio::buffer(in.data(), std::min(in.size(), left)), error);
    writer.join();
    if (error) {
      state.SkipWithError("the echo ended");
      break;
    }
    moved += batch;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(moved));
  state.SetBytesProcessed(static_cast<std::int64_t>(moved * size));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_RawTcpRoundTrip)->Arg(1024)->Arg(kLargeMessage)->ArgName("size")->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::http_tunnel_bench

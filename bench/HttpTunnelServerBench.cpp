// The HTTP tunnel's server end: the request-head reader on a 400-byte head,
// whole and one byte per call (heads/s); and one din answered with what 1,
// 100 or 10,000 writes of 100 bytes queued before it came (answers/s and
// MB/s), over a loopback connection with the real session and carrier.
// The device's tunnel client against this server end, plain and fast, beside
// the TCP carrier and raw TCP: HttpTunnelBench (BM_HttpTunnelToServerRoundTrip).
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "tests/support/ManualClock.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/CHttpConnection.h"
#include "transport/connection/HttpRequestHeadParser.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace oxbench::http_tunnel_server_bench {

namespace {

// Builds a request head of exactly 402 bytes: 398 of request line and headers, then the four that
// end the head. The fixed lines come to 273 bytes, so the padding loop runs three times (322, 371,
// 407) and overshoots.
std::string BenchHead() {
  std::string head =
      "POST /dout.aspx?s=12345678&m=fast&id=1234567&client=Wendrake&p=10000042 HTTP/1.1\r\n"
      "Host: tunnel.example\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\n"
      "Content-Type: application/octet-stream\r\nContent-length: 500000\r\nConnection: keep-alive\r\n"
      "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  while (head.size() < 398) head += "X-Pad: " + std::string(std::min<std::size_t>(398 - head.size(), 40), 'p') + "\r\n";
  // Cuts 407 back to 398, which takes the last pad line's line break and seven of its p's; the
  // first line break appended below closes that line again, so the head stays well formed.
  head.resize(398);
  return head + "\r\n\r\n";
}

// Argument: bytes per call (0: the whole head at once).
void BM_ParseRequestHead(benchmark::State& state) {
  const std::string head = BenchHead();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  // Zero stands for the whole head, so Parse gets all 402 bytes in one call; with 1 it gets them
  // in 402 calls.
  const std::size_t piece = state.range(0) == 0 ? head.size() : static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    oxasiolib::HttpRequestHead request;
    // Carries the parser's progress from call to call, so it starts at zero with each new head,
    // together with a fresh request.
    std::uint32_t parserState = 0;
    oxasiolib::HttpHeadResult result = oxasiolib::HttpHeadResult::Incomplete;
    std::size_t at = 0;
    while (at < head.size() && result == oxasiolib::HttpHeadResult::Incomplete) {
      at += oxasiolib::HttpRequestHeadParser::Parse(result, parserState, request, bytes + at,
                                                    std::min(piece, head.size() - at));
    }
    // A head that is refused or left incomplete ends the process, so no figure is reported for a
    // parse that stopped early.
    if (result != oxasiolib::HttpHeadResult::Complete) std::abort();
    benchmark::DoNotOptimize(request.headers.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK(BM_ParseRequestHead)->Arg(0)->Arg(1);

// Argument: writes queued before each din.
void BM_DinGathersWrites(benchmark::State& state) {
  const auto writes = static_cast<int>(state.range(0));
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  // Puts the session on this benchmark's own io and clock, so the polling below drives both ends
  // from one thread. The hook holds references to these locals and is therefore cleared before
  // they go.
  oxasiolib::RemoteSessionFactory::SetHook(
      [&io, &clock](const std::shared_ptr<oxasiolib::IConnection>& connection, int,
                    const oxasiolib::ConnectCallbacks& callbacks,
                    std::optional<int>) -> std::shared_ptr<oxasiolib::IRemoteSession> {
        std::shared_ptr<oxasiolib::RemoteSession> session;
        oxasiolib::RemoteSession::CreateRemoteSession(connection, callbacks, session,
                                                      oxasiolib::RemoteSession::Environment{&io, clock->Factory()});
        return session;
      });
  const boost::asio::ip::tcp::endpoint listen(boost::asio::ip::make_address("127.0.0.1"), 0);
  boost::asio::ip::tcp::acceptor acceptor(io, listen);
  boost::asio::ip::tcp::socket client(io);
  // Connecting before accepting does not block on one thread: the listening socket's backlog
  // completes the handshake.
  client.connect(acceptor.local_endpoint());
  auto connection = std::make_shared<oxasiolib::CHttpConnection>(io, oxasiolib::ConnectCallbacks(), clock->Factory());
  acceptor.accept(connection->GetSocket());
  boost::asio::post(connection->GetStrand(), [connection] { connection->HandleAcceptInternal(); });

  // Reads one whole answer (head and announced body) from the client's socket.
  std::string pending;
  // Polls the server's handlers and reads the client's socket in turn until a whole answer is
  // there. Bytes beyond the announced length stay in pending for the next call.
  const auto readAnswer = [&]() -> std::string {
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = pending.find("Content-length: ");
        const std::size_t length = std::stoul(pending.substr(at + 16));
        if (pending.size() >= end + 4 + length) {
          std::string body = pending.substr(end + 4, length);
          pending.erase(0, end + 4 + length);
          return body;
        }
      }
      // A context that ran out of work is stopped, and poll would return at once without this
      // restart.
      io.restart();
      io.poll();
      boost::system::error_code ec;
      client.non_blocking(true, ec);
      char bytes[65536];
      const std::size_t n = client.read_some(boost::asio::buffer(bytes), ec);
      if (!ec) pending.append(bytes, n);
      if (ec && ec != boost::asio::error::would_block) std::abort();
    }
  };
  const auto send = [&](const std::string& text) {
    // readAnswer leaves the socket non-blocking, in which mode a full send buffer would make the
    // write fail instead of wait.
    client.non_blocking(false);
    boost::asio::write(client, boost::asio::buffer(text));
  };
  // This first din, with s=0, brings the session's number, which follows the first two characters
  // of the answer's body; the later dins name it.
  send("GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\n\r\n");
  const std::string opening = readAnswer();
  const auto number = static_cast<std::uint32_t>(std::stoul(opening.substr(2)));
  std::shared_ptr<oxasiolib::IRemoteSession> session = oxasiolib::RemoteSessionManager::FindRemoteSession(number);
  auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(session->GetCarrierByRole(1));
  // The wait below counts 100 bytes per write: these 95 and 5 more for each command.
  const std::vector<std::uint8_t> body(95, 1);
  std::uint32_t packet = 10000002;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < writes; ++i) {
      session->SendCmd(oxhelper::CCommand(99, body.data(), static_cast<std::uint32_t>(body.size())), {}, {},
                       oxhelper::CarrierType::Router);
    }
    // The writes reach the carrier's buffer only as io runs. Waiting for all of them (1,000,000
    // bytes for 10,000 writes) lets the din find everything queued, and the paused timer leaves
    // the queuing out of the figure.
    while (carrier->GetGETSendBufferBytes() < static_cast<std::size_t>(writes) * 100) {
      io.restart();
      io.poll();
    }
    state.ResumeTiming();
    send("GET /din.aspx?s=" + std::to_string(number) + "&p=" + std::to_string(packet++) + " HTTP/1.1\r\n\r\n");
    bytes += readAnswer().size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Counts the answers' bodies without their heads.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  connection->Close(false);
  session->EndLiveCarriers(true);
  io.restart();
  io.poll();
  oxasiolib::RemoteSessionFactory::SetHook({});
}
BENCHMARK(BM_DinGathersWrites)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace oxbench::http_tunnel_server_bench

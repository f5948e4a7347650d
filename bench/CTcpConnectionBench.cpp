// Bytes per second a TCP connection writes over loopback: buffers of 1 KiB
// and 64 KiB queued 16 at a time and written with gathered writes, a peer on
// another thread reading everything as it comes.
#include <benchmark/benchmark.h>

#include "core/runtime/Logging.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace oxbench::c_tcp_connection_bench {

namespace {

using boost::asio::ip::tcp;

void BM_TcpConnectionLoopbackWrite(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr int kBuffersPerRound = 16;
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which the peer then reads from the acceptor.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto connection = std::make_shared<oxasiolib::CTcpConnection>(io, oxasiolib::IConnection::PortClass_5938,
                                                                oxasiolib::IConnection::Tcp);
  boost::asio::io_context peerIo;
  tcp::socket peer(peerIo);
  // Connecting before accepting works on one thread because the listening socket's backlog
  // completes the connection; the accept then picks it up.
  peer.connect(acceptor.local_endpoint());
  acceptor.accept(connection->GetSocket());
  // Written only by the reader thread and read here only after the join, so it needs no atomic.
  std::uint64_t drained = 0;
  std::thread reader([&] {
    std::vector<std::uint8_t> chunk(1 << 20);
    boost::system::error_code ec;
    while (!ec) drained += peer.read_some(boost::asio::buffer(chunk), ec);
  });

  const std::vector<std::uint8_t> bytes(size, 0x5A);
  int pending = 0;
  // Runs on this thread, inside `io.run_one`, so `pending` can be a plain int. A failed write
  // leaves the count above zero.
  const oxasiolib::SendHandler done = [&pending](const boost::system::error_code& ec) {
    if (!ec) --pending;
  };
  for (auto _ : state) {
    pending = kBuffersPerRound;
    for (int i = 0; i < kBuffersPerRound; ++i) {
      connection->SendData(std::make_shared<oxasiolib::CmdBufferImpl>(bytes.data(), bytes.size()), done);
    }
    // A context that ran out of work stays stopped, and `run_one` would return 0 at once without
    // this.
    io.restart();
    // Ends when all 16 buffers are reported written, or when no work is left, which keeps a failed
    // write from looping forever.
    while (pending > 0 && io.run_one() > 0) {
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size * kBuffersPerRound * state.iterations()));
  // The reader leaves its loop only when a read reports an error or end of stream, so the
  // connection is closed, and ready handlers run, before the join.
  connection->Close(false);
  io.restart();
  io.poll();
  reader.join();
  // Checks what the peer received, not what the handlers reported; at 64 KiB that is 1 MiB per
  // iteration.
  if (drained != size * kBuffersPerRound * state.iterations()) state.SkipWithError("bytes lost");
}
BENCHMARK(BM_TcpConnectionLoopbackWrite)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

}  // namespace oxbench::c_tcp_connection_bench

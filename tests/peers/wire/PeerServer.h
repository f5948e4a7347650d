#pragma once
// A listening test peer on an address of the test's loopback block: it
// accepts the device's connections (or, when told not to, leaves them in the
// accept queue, so that a small backlog fills up), makes each a
// PeerConnection that reads and records, and hands them to the test.

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest::peers {

class PeerServer {
 public:
  struct Options {
    std::uint8_t host = 1;    // 127.A.B.host
    std::uint16_t port = 0;   // 0: the system picks one
    int backlog = 16;
    bool accept = true;       // false: connections stay in the accept queue
    bool read = true;         // false: accepted connections never read
    bool answerBeeps = false;
    // Connections from these addresses come through the HTTP tunnel: the
    // server's end of an HTTP carrier answers no beep (there the device's
    // beep is its answer to the tunnel's own, and answering it again would
    // start an endless exchange).
    std::vector<boost::asio::ip::address> tunnelAddresses;
    // Each connection ends its side when the device ends its stream (a server's way).
    bool endWithTheDevice = false;
    // Connections that have ended leave the list (at the next accept), so
    // that a server that runs long keeps only the live ones; Connections()
    // and WaitForConnection's indices then count those only.
    bool forgetClosed = false;
    // Called on the peer's thread with every accepted connection before it
    // is listed and starts reading (a frame handler is set here).
    std::function<void(const std::shared_ptr<PeerConnection>&)> onAccept;
  };

  // Listens; a failure to listen is reported (ReportPeerFailure: in a test
  // program it fails the test) and Listening() is false then.
  PeerServer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>());
  explicit PeerServer(LoopbackBlock& block) : PeerServer(block, Options()) {}
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  // Closes the acceptor and every connection, then stops the service.
  ~PeerServer();

  bool Listening() const { return listening_; }
  boost::asio::ip::tcp::endpoint Endpoint() const { return endpoint_; }
  const std::shared_ptr<FrameLog>& Log() const { return log_; }

  std::vector<std::shared_ptr<PeerConnection>> Connections() const;
  // The connection accepted as the index-th (from 0), once it is there; empty after the time-out.
  std::shared_ptr<PeerConnection> WaitForConnection(std::size_t index,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void AcceptNext();

  const Options options_;
  const std::shared_ptr<FrameLog> log_;
  PeerService service_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  bool listening_ = false;

  mutable std::mutex mutex_;
  std::condition_variable accepted_;
  std::vector<std::shared_ptr<PeerConnection>> connections_;
  std::uint64_t nextId_ = 1;
};

}  // namespace oxtest::peers

/*
 * Runs an accept loop on the service's io context and shares the accepted connections with the
 * test's threads. The constructor listens and posts the first accept; each completed accept
 * configures its connection, lists it, starts its reading and arms the next accept. The mutex
 * guards the list and the id counter, and the condition variable wakes tests waiting for a
 * connection.
 */
#include "tests/peers/wire/PeerServer.h"

#include "tests/peers/wire/PeerFailures.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <sstream>

namespace oxtest::peers {

PeerServer::PeerServer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log)
    : options_(options), log_(std::move(log)), acceptor_(service_.Io()) {
  const boost::system::error_code ec = block.Listen(acceptor_, options_.host, options_.port, options_.backlog);
  if (ec) {
    std::ostringstream message;
    message << "peer server cannot listen on 127." << int(block.A()) << "." << int(block.B()) << "."
            << int(options_.host) << ":" << options_.port << ": " << ec.message();
    ReportPeerFailure(message.str());
    return;
  }
  listening_ = true;
  boost::system::error_code ignored;
  endpoint_ = acceptor_.local_endpoint(ignored);
  std::ostringstream line;
  line << "peer server listening on " << endpoint_;
  log_->Note(line.str());
  if (options_.accept) boost::asio::post(service_.Io(), [this] { AcceptNext(); });
}

// Closing is posted so that it runs in turn with the accept and connection handlers. The wait
// keeps the promise, captured by reference, alive until the handler is done; destroying the server
// from one of its own handlers would therefore block forever.
PeerServer::~PeerServer() {
  std::promise<void> closed;
  boost::asio::post(service_.Io(), [this, &closed] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : Connections()) connection->Close();
    closed.set_value();
  });
  closed.get_future().wait();
  service_.Stop();
}

void PeerServer::AcceptNext() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    if (ec) return;  // closed
    std::shared_ptr<PeerConnection> connection;
    {
      std::lock_guard lock(mutex_);
      connection = std::make_shared<PeerConnection>(std::move(socket), nextId_++, log_);
    }
    std::ostringstream line;
    line << "[" << connection->Id() << "] accepted from " << connection->RemoteEndpoint();
    log_->Note(line.str());
    const auto& tunnels = options_.tunnelAddresses;
    const bool tunnelled =
        std::find(tunnels.begin(), tunnels.end(), connection->RemoteEndpoint().address()) != tunnels.end();
    connection->SetAnswerBeeps(options_.answerBeeps && !tunnelled);
    connection->SetEndWithTheDevice(options_.endWithTheDevice);
    // The callback runs without the mutex, so it may call Connections().
    if (options_.onAccept) options_.onAccept(connection);
    {
      std::lock_guard lock(mutex_);
      if (options_.forgetClosed) {
        // Pruned before the new connection is added, so the newest is listed even if its device
        // has already closed.
        std::erase_if(connections_, [](const std::shared_ptr<PeerConnection>& known) { return known->DeviceClosed(); });
      }
      connections_.push_back(connection);
    }
    // Reading starts after listing, so a test that has seen a frame in the log finds its
    // connection in the list.
    if (options_.read) connection->Start();
    accepted_.notify_all();
    AcceptNext();
  });
}

std::vector<std::shared_ptr<PeerConnection>> PeerServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::shared_ptr<PeerConnection> PeerServer::WaitForConnection(std::size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a connection accepted earlier is returned at
  // once; index 0 needs a list of at least one.
  if (!accepted_.wait_for(lock, timeout, [&] { return connections_.size() > index; })) return nullptr;
  return connections_[index];
}

}  // namespace oxtest::peers

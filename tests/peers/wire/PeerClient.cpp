/*
 * Connects sockets synchronously on the caller's thread, then wraps each in a PeerConnection whose
 * work runs on the service's thread. connections_ is touched on that thread only, so Connect and
 * the destructor post their access and wait for it.
 */
#include "tests/peers/wire/PeerClient.h"

#include <boost/asio/post.hpp>

#include <future>
#include <sstream>

namespace oxtest::peers {

PeerClient::PeerClient(std::shared_ptr<FrameLog> log) : log_(std::move(log)) {}

PeerClient::~PeerClient() {
  std::promise<void> closed;
  boost::asio::post(service_.Io(), [this, &closed] {
    for (const auto& connection : connections_) connection->Close();
    closed.set_value();
  });
  closed.get_future().wait();
  service_.Stop();
}

std::shared_ptr<PeerConnection> PeerClient::Connect(const boost::asio::ip::tcp::endpoint& endpoint, bool read) {
  boost::asio::ip::tcp::socket socket(service_.Io());
  boost::system::error_code ec;
  socket.connect(endpoint, ec);
  std::ostringstream line;
  if (ec) {
    line << "peer client cannot connect to " << endpoint << ": " << ec.message();
    log_->Note(line.str());
    return nullptr;
  }
  auto connection = std::make_shared<PeerConnection>(std::move(socket), nextId_++, log_);
  line << "[" << connection->Id() << "] connected to " << endpoint;
  log_->Note(line.str());
  std::promise<void> kept;
  // The wait below keeps the captured reference to `kept` valid. It would never end on the
  // service's own thread, so Connect must be called from another one.
  boost::asio::post(service_.Io(), [this, connection, &kept] {
    connections_.push_back(connection);
    kept.set_value();
  });
  kept.get_future().wait();
  if (read) connection->Start();
  return connection;
}

}  // namespace oxtest::peers

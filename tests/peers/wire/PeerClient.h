#pragma once
// A connecting test peer: it connects to a listener of the device (on
// loopback) and hands the test a PeerConnection that reads and records.

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/PeerConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::peers {

class PeerClient {
 public:
  explicit PeerClient(std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>());
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;
  // Closes every connection, then stops the service.
  ~PeerClient();

  // Connects (blocking the caller until the connect completes); empty when it
  // failed (the failure is noted). The connection reads unless told not to.
  std::shared_ptr<PeerConnection> Connect(const boost::asio::ip::tcp::endpoint& endpoint, bool read = true);
  const std::shared_ptr<FrameLog>& Log() const { return log_; }

 private:
  const std::shared_ptr<FrameLog> log_;
  PeerService service_;
  std::vector<std::shared_ptr<PeerConnection>> connections_;
  std::uint64_t nextId_ = 1;
};

}  // namespace oxtest::peers

#pragma once
// The server end of the HTTP tunnel in plain mode, for tests, on the peer
// kit's HTTP server (never the product's classes): a din with session id 0
// opens a session with a random eight-digit id and is answered with 0x17
// 0x24 and the id; a dout's body is taken once per new packet number (a
// repeated or older number adds nothing); a din is answered with every byte
// queued by Send, or waits until Send queues some. It answers requests in
// origin form and, as a proxy would see them, in absolute form.

#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace oxtest::peers {

class TunnelServerPeer {
 public:
  TunnelServerPeer(LoopbackBlock& block, std::uint8_t host);
  ~TunnelServerPeer();
  TunnelServerPeer(const TunnelServerPeer&) = delete;
  TunnelServerPeer& operator=(const TunnelServerPeer&) = delete;

  HttpServerPeer& Http() { return *http_; }
  // Bytes for the client's next din (or the one waiting).
  void Send(std::string bytes);
  // Every byte of the client's douts, in order.
  std::string Received() const;
  bool WaitForReceived(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  std::uint32_t SessionId() const;

 private:
  struct State;
  static void Respond(const std::shared_ptr<State>& state, const std::shared_ptr<HttpPeerExchange>& exchange);

  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServerPeer> http_;
};

}  // namespace oxtest::peers

#pragma once
// The server end of the HTTP tunnel, for tests and the lab, on the peer kit's
// HTTP server (never the product's classes). It answers requests in origin
// form and, as a proxy hands them on, in absolute form.
//
// A request with session id 0 opens a session with a random eight-digit id:
// plain, it is answered with 0x17 0x24 and the id; with "m=fast", the answer
// declares 17 bytes and sends 14 at once (0x17 0x24, "fast", the id), then
// echoes the probe POSTed on dout byte by byte ("0" for a byte that does not
// match "123"); without a probe byte within the handshake time (the shorter
// time once one came) the missing bytes go as "0". Packet numbers: a dout's
// body is taken once per packet number (a repeated number skips what was
// taken already, an older one is dropped); a din with a new number waits for
// data up to the hold time and then gets a keep-alive beep (V1 type 27), the
// same number again gets the last answer again, an older one a beep at once.
// After a fast handshake, "m=fast" dins and douts stream 500,000 bytes each.
// An unknown session gets "400 Bad Request" and the connection is closed.
//
// Each session's bytes go to a byte stream: by default the test's (Send,
// Received); with `forwardTo`, a TCP connection of its own to a peer of the
// kit (the lab's master, keep-alive server or router), made from the
// tunnel's own address, which serves it unchanged; the session ends when
// that connection ends, or when the device sent no request for the idle
// time.
//
// Options make it misbehave as a path may: a buffering path (each answer held
// back until it is whole, so the fast handshake's answer arrives in one piece
// of 17 bytes), a first answer naming session 0, or every request answered
// with one status (500; 407 with "Proxy-Authenticate: Basic realm="oxlab"").

#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace oxtest::peers {

class TunnelServerPeer {
 public:
  struct Options {
    std::uint8_t host = 2;   // 127.A.B.host
    std::uint16_t port = 0;  // 0: the system picks one (the lab: 80)
    // Each session's own connection to this peer instead of the test's stream.
    std::optional<boost::asio::ip::tcp::endpoint> forwardTo;
    bool buffering = false;
    bool zeroSessionId = false;
    // More than 0: every request is answered with this status.
    int failStatus = 0;
    std::chrono::milliseconds holdTime{25000};
    std::chrono::milliseconds handshakeTime{3000};
    std::chrono::milliseconds probeByteTime{1000};
    std::chrono::milliseconds idleSessionTime{60000};
    // What the HTTP server keeps of each request's body (the lab keeps none).
    std::size_t maxRecordedBody = 16 * 1024 * 1024;
    // One line for each request and each session's start and end, on the peer's thread.
    std::function<void(const std::string&)> onLine;
  };
  // The session's HttpFast state, as the server keeps it.
  enum FastState { kFastNone = 0, kFastPending = 1, kFastActive = 2, kFastTimedOut = 3, kFastFailed = -1 };

  TunnelServerPeer(LoopbackBlock& block, Options options);
  TunnelServerPeer(LoopbackBlock& block, std::uint8_t host);
  ~TunnelServerPeer();
  TunnelServerPeer(const TunnelServerPeer&) = delete;
  TunnelServerPeer& operator=(const TunnelServerPeer&) = delete;

  HttpServerPeer& Http() { return *http_; }
  // Bytes for the newest session's next din (or the one waiting); without forwarding.
  void Send(std::string bytes);
  // Every byte of the newest session's douts, in order; without forwarding.
  std::string Received() const;
  bool WaitForReceived(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The newest session's id and HttpFast state.
  std::uint32_t SessionId() const;
  int Fast() const;
  bool WaitForFast(int state, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Sessions opened so far.
  std::size_t SessionsOpened() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServerPeer> http_;
};

}  // namespace oxtest::peers

#pragma once
// A forwarding HTTP proxy for tests and the lab, written from RFC 9110 and
// RFC 9112 with the peer kit's own code. It takes requests in absolute form
// ("GET http://host[:port]/path HTTP/1.1"), logs each request line, and
// answers "407 Proxy Authentication Required" with
// "Proxy-Authenticate: Basic realm="oxlab"" (and closes) until a request's
// "Proxy-Authorization: Basic ..." carries the configured credentials. An
// accepted request goes on in origin form, without its proxy fields, over a
// connection of its own to the host named (port 80 unless named); its body
// (by its Content-Length; a chunked body is refused) and every later request
// of the client's connection follow it there, each logged and checked, and
// the server's bytes go back as they come. Only loopback hosts are reached.
// A body passes at the server's pace: the proxy holds at most
// kMaxHeldForServer of it (and one read) for the server.

#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class ProxyPeer {
 public:
  struct Options {
    std::uint8_t host = 4;   // 127.A.B.host
    std::uint16_t port = 0;  // 0: the system picks one (the lab: 8080)
    std::string user;
    std::string password;
    // Every accepted request goes here instead of the host it names (a
    // server of a test on a port of its own).
    std::optional<boost::asio::ip::tcp::endpoint> upstream;
    // One line for each request, on the peer's thread: the request line and
    // whether its credentials were right ("accepted"), absent or wrong
    // ("refused 407").
    std::function<void(const std::string&)> onLine;
  };

  ProxyPeer(LoopbackBlock& block, Options options);
  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  bool Listening() const { return listening_; }
  boost::asio::ip::tcp::endpoint Endpoint() const { return endpoint_; }
  // Every line logged so far (the newest 1,000).
  std::vector<std::string> Lines() const;

  // A request body is read from the client only as fast as the server takes
  // it: a connection holds at most this much for its server (and one read
  // more) before its next read of the body waits.
  static constexpr std::size_t kMaxHeldForServer = 1024 * 1024;
  // The most bytes a connection held for its server at once so far.
  std::size_t PeakHeldForServer() const;
  // How often a body's next read waited for the server so far.
  std::uint64_t BodyWaits() const;

  struct State;

 private:
  void AcceptNext();

  std::shared_ptr<State> state_;
  PeerService service_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  bool listening_ = false;
};

}  // namespace oxtest::peers

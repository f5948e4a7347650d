#pragma once
// A scriptable HTTP/1.1 server on an address of the test's loopback block,
// plain or TLS (with a certificate of the tests' CA, TlsTestCa), written from
// RFC 9110 and RFC 9112 with the peer kit's own code, never the product's
// HTTP classes, so that a fault of the client is not mirrored here.
//
// It records every request: its request line as sent (so a peer named as a
// proxy records the absolute form), its fields in order and its body (the
// chunked coding removed). Each request is answered by the next scripted
// answer (or the default one): status and fields, a fixed or chunked body,
// an interim 100 first (also when none was asked for), a redirect, a delay,
// an answer held until the test releases it, a reset in the middle of the
// body, a read that stalls, or raw bytes. A responder set in the options
// takes over whole exchanges (a tunnel server's double streams both ways
// through HttpPeerExchange).
//
// Connections are kept alive between requests unless an answer closes them.
// Everything runs on the peer's own I/O thread; the calls below may come from
// any thread.

#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest::peers {

using HttpPeerFields = std::vector<std::pair<std::string, std::string>>;

// What the peer saw of one request.
struct HttpPeerRequest {
  std::size_t connection = 0;  // the connection's number, from 0 in the order of acceptance
  std::string requestLine;     // without its line end
  std::string method;
  std::string target;
  std::string version;
  HttpPeerFields fields;         // in arrival order; values without surrounding blanks
  std::string body;              // the first Options::maxRecordedBody bytes of the body
  std::uint64_t bodyLength = 0;  // every body byte received
  bool chunked = false;
  bool complete = false;  // the whole body arrived
  bool tls = false;
  bool tlsResumed = false;  // the TLS session was resumed

  // The values of every field of that name (any letter case), in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return !Values(name).empty(); }
};

// One scripted answer.
struct HttpPeerAnswer {
  int status = 200;
  std::string reason;  // empty: the usual phrase of the status
  HttpPeerFields fields;
  std::string body;
  // More than 0: a body of so many bytes of PatternByte(offset) instead of `body`.
  std::uint64_t generatedBodyLength = 0;
  bool chunked = false;
  std::size_t chunkSize = 16 * 1024;
  // "HTTP/1.1 100 Continue" right after the request's head, asked for or not.
  bool interim100 = false;
  // Answer as soon as the head is read, not after the body.
  bool answerBeforeBody = false;
  // Wait so long before answering.
  std::chrono::milliseconds delay{0};
  // Answer only after Release().
  bool held = false;
  // Send so many body bytes, then reset the connection.
  std::optional<std::uint64_t> resetAfterBodyBytes;
  // Stop reading the request's body after so many bytes, until Release(); no
  // answer before it is read.
  std::optional<std::uint64_t> stallReadAfter;
  // "Connection: close", and close after the answer.
  bool close = false;
  // These bytes instead of an answer (sent as soon as the head is read), then
  // the peer ends its side of the connection.
  std::optional<std::string> raw;

  static HttpPeerAnswer Status(int status, std::string body = {});
  static HttpPeerAnswer Redirect(int status, std::string location);
};

// One request and its answer, for a responder that writes the answer itself.
// Every call may come from any thread; they take effect on the peer's thread
// in the order they were made.
class HttpPeerExchange {
 public:
  virtual ~HttpPeerExchange() = default;
  // The request's head as it arrived (the body is in the peer's record).
  virtual const HttpPeerRequest& Request() const = 0;
  // Body pieces as they arrive, and once `end` when the body is complete.
  // Set it from the responder: pieces that came before are not repeated.
  virtual void OnBody(std::function<void(std::string_view piece, bool end)> handler) = 0;
  // A whole answer as a scripted one.
  virtual void Answer(HttpPeerAnswer answer) = 0;
  virtual void SendInterim(int status) = 0;
  // Status line and fields; with `chunked` the body goes in chunks, else the
  // fields say its length.
  virtual void SendHead(int status, const HttpPeerFields& fields, bool chunked) = 0;
  virtual void SendBody(std::string bytes) = 0;
  // Ends the answer (the last chunk); the connection reads the next request
  // once the request's body is complete.
  virtual void Finish() = 0;
  // Resets the connection (RST).
  virtual void Reset() = 0;
  // Ends the peer's side of the connection after what was queued.
  virtual void Close() = 0;
};

class HttpServerPeer {
 public:
  struct Options {
    std::uint8_t host = 1;   // 127.A.B.host
    std::uint16_t port = 0;  // 0: the system picks one
    // Listen on [::1] instead of the block's address.
    bool ipv6Loopback = false;
    bool tls = false;
    std::size_t maxRecordedBody = 16 * 1024 * 1024;
    // A longer head is answered 431 and the connection closed.
    std::size_t maxHead = 64 * 1024;
    // Answers every request instead of the script, on the peer's thread, once
    // the request's head is complete.
    std::function<void(const std::shared_ptr<HttpPeerExchange>&)> responder;
  };

  HttpServerPeer(LoopbackBlock& block, Options options);
  explicit HttpServerPeer(LoopbackBlock& block) : HttpServerPeer(block, Options()) {}
  // Closes the acceptor and every connection, then stops the peer's thread.
  ~HttpServerPeer();
  HttpServerPeer(const HttpServerPeer&) = delete;
  HttpServerPeer& operator=(const HttpServerPeer&) = delete;

  bool Listening() const { return listening_; }
  boost::asio::ip::tcp::endpoint Endpoint() const { return endpoint_; }
  // "http://127.A.B.C:PORT" + path ("https" with TLS; "[::1]" on IPv6).
  std::string Url(std::string_view path = "/") const;
  // The CA file that a TLS client is told to trust.
  static std::string CaFile();
  // The byte at `offset` of a generated body.
  static char PatternByte(std::uint64_t offset) { return static_cast<char>('a' + offset % 23); }

  // Answers, one per request in order; the default answer once they are spent.
  void Script(HttpPeerAnswer answer);
  void SetDefaultAnswer(HttpPeerAnswer answer);
  // Held answers are sent and stalled reads go on.
  void Release();

  std::vector<HttpPeerRequest> Requests() const;
  // Each waits until the event happened, or fails after the time-out (a fault).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  bool WaitForCompleteRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Connections the client ended (or that failed).
  bool WaitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  std::size_t AcceptedConnections() const;
  std::size_t ClosedConnections() const;

  // Shared with the connections (they may outlive the peer's handle on its thread).
  struct State;

 private:
  void AcceptNext();

  Options options_;
  std::shared_ptr<State> state_;
  PeerService service_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::endpoint endpoint_;
  bool listening_ = false;
};

}  // namespace oxtest::peers

#pragma once
// The client end of the HTTP tunnel for tests, written from the protocol
// with the peer kit's own HTTP code (never the product's classes), so that
// the tunnel's server end is checked against an independent client:
//
// - "/din.aspx" GETs and "/dout.aspx" POSTs with chosen session and packet
//   numbers (so repeats, gaps and old numbers are the test's to choose), and
//   dout GETs carrying their bytes in "data=" (Base64, "=" sent as "%3D");
// - the HttpFast opening din ("&m=fast") and probe POSTs with chosen bytes,
//   sent in whatever pieces the test likes;
// - any number of TCP connections, each the test's to use for any session.
//
// The peer does not run the server: the server runs on the test's I/O
// service, on the test's thread, and the peer waits through the waiter the
// test gives it (which runs that service until the condition holds). The
// peer's sockets read without blocking.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class TunnelClientPeer {
 public:
  // Runs the server side until the condition holds; what it answers at the end.
  using Waiter = std::function<bool(const std::function<bool()>&)>;

  // One answer: its head (status line to the empty line) and its announced body.
  struct Answer {
    std::string head;
    std::string body;
    // The status code of the status line; 0 when there is none.
    int Status() const;
    // The value of the first header with the name (letter case as sent); none when absent.
    std::optional<std::string> Header(const std::string& name) const;
  };

  // The first packet number of each direction.
  static constexpr std::uint32_t kFirstPacket = 10000001;

  TunnelClientPeer(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint server, Waiter waiter);
  ~TunnelClientPeer();
  TunnelClientPeer(const TunnelClientPeer&) = delete;
  TunnelClientPeer& operator=(const TunnelClientPeer&) = delete;

  // Opens a TCP connection to the server (the server accepts it later); its index.
  std::size_t Connect(int receiveBuffer = 0);
  boost::asio::ip::tcp::socket& Socket(std::size_t connection);
  void Send(std::size_t connection, const std::string& bytes);
  void Close(std::size_t connection);

  // What arrived on the connection and was not taken as an answer yet.
  std::string& Received(std::size_t connection);
  // Takes what arrived without waiting.
  void Drain(std::size_t connection);
  // Waits until n bytes are held (false when they never came).
  bool WaitBytes(std::size_t connection, std::size_t n);
  // Waits until the server ended the connection.
  bool WaitClosed(std::size_t connection);
  bool IsClosed(std::size_t connection) const;
  // The next whole answer, taken out of what arrived; none when it never came.
  std::optional<Answer> NextAnswer(std::size_t connection);

  // The requests of the protocol.
  static std::string Din(std::uint32_t session, std::uint32_t packet, bool fast = false,
                         const std::string& version = "1.1", const std::string& headers = "");
  static std::string Dout(std::uint32_t session, std::uint32_t packet, const std::string& body,
                          std::optional<std::size_t> announced = std::nullopt, bool fast = false);
  static std::string DoutByGet(std::uint32_t session, std::uint32_t packet, const std::string& bytes);

  // A first din on the connection and its answer: the session number when
  // the answer is 17 24 and eight digits, else 0.
  std::uint32_t OpenSession(std::size_t connection, std::uint32_t packet = kFirstPacket,
                            const std::string& query = "");
  // The HttpFast opening din: the announced length and the session number
  // once the 14 bytes 17 24 "fast" and eight digits came (the answer stays open).
  struct FastOpening {
    std::size_t announced = 0;
    std::uint32_t session = 0;
  };
  std::optional<FastOpening> OpenFastSession(std::size_t connection);

 private:
  struct Connection;
  boost::asio::io_context& io_;
  const boost::asio::ip::tcp::endpoint server_;
  const Waiter waiter_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace oxtest::peers

#pragma once
// A blocking client connection to an HTTP peer for the peers' own tests,
// with a generous receive bound, so that a fault ends the test instead of
// hanging it.

#include "tests/peers/http/HttpServerPeer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <string_view>

namespace oxtest::peers {

class RawHttpClient {
 public:
  explicit RawHttpClient(const HttpServerPeer& peer) : socket_(io_) {
    socket_.connect(peer.Endpoint());
    timeval bound{30, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  }
  void Send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // One whole answer: its head and as many body bytes as its
  // "Content-Length: " says (0 without); what came after it stays for the
  // next call. Empty when the connection ended first.
  std::string ReadAnswer() {
    for (;;) {
      const std::size_t end = buffered_.find("\r\n\r\n");
      if (end != std::string::npos) {
        constexpr std::string_view kLength = "Content-Length: ";
        const std::size_t at = buffered_.substr(0, end).find(kLength);
        const std::size_t length =
            at == std::string::npos ? 0 : std::stoul(buffered_.substr(at + kLength.size(), end - at));
        if (buffered_.size() >= end + 4 + length) {
          std::string answer = buffered_.substr(0, end + 4 + length);
          buffered_.erase(0, end + 4 + length);
          return answer;
        }
      }
      char chunk[4096];
      boost::system::error_code ec;
      const std::size_t length = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) return {};
      buffered_.append(chunk, length);
    }
  }
  // Reads until `until` was received (kept in the result) or the peer ended
  // the connection; `error` tells how it ended.
  std::string ReadUntil(std::string_view until, boost::system::error_code* error = nullptr) {
    std::string received;
    char chunk[4096];
    for (;;) {
      if (!until.empty() && received.find(until) != std::string::npos) return received;
      boost::system::error_code ec;
      const std::size_t length = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) {
        if (error != nullptr) *error = ec;
        return received;
      }
      received.append(chunk, length);
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffered_;
};

}  // namespace oxtest::peers

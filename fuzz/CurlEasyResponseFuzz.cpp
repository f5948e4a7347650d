// Feeds any bytes as the answer of a loopback server to one transfer of the
// HTTP client's easy handle on its multi handle, so that every byte of a
// response head and body goes through the transfer library into the
// client's callbacks: the header and write callbacks (their lines kept as
// header fields), and with option bit 0 the verbose account of the debug
// callback. The server answers every connection with the input, ends its
// side and reads until the client ends. Traps when an exception escapes,
// when the transfer ends other than once, when a header line is empty or
// larger than the input, when a field added cannot be found by its name, or
// when more body arrives than was sent.
//
// Input: one byte of options, then the answer. Bit 0: verbose logging. Bit
// 1: a POST with a three-byte body instead of a GET. Bit 2: one redirect is
// followed (to the same server).
#include "fuzz/FuzzSupport.h"
#include "http/CurlEasy.h"
#include "http/CurlEasyHandlersInterface.h"
#include "http/CurlMultiShared.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestDescription.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace oxfuzz::curl_easy_response_fuzz {
namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "CurlEasyResponseFuzz: %s\n", what);
  std::abort();
}

class Handlers final : public oxhttp::CurlEasyHandlersInterface {
 public:
  explicit Handlers(std::size_t inputSize) : inputSize_(inputSize) {}

  void CurlFinished(std::int32_t) override { ++finished; }
  void CurlWriteCallback(const char*, std::size_t length) override { body += length; }
  std::size_t CurlHeaderCallback(const char* data, std::size_t length) override {
    Require(length > 0 && length <= inputSize_, "a header line of impossible length");
    const std::string_view line(data, length);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      const std::string name(line.substr(0, colon));
      std::string value(line.substr(colon + 1));
      headers.add(name, value);
      bool found = false;
      for (const std::string& candidate : headers.values(name)) found = found || candidate == value;
      Require(found, "a field is not found by its name");
    }
    return length;
  }
  std::size_t CurlReadCallback(char*, std::size_t) override { return 0; }
  bool CurlRewindCallback() override { return true; }

  int finished = 0;
  std::uint64_t body = 0;
  oxhttp::HttpHeaders headers;

 private:
  const std::size_t inputSize_;
};

// One server connection: reads the request's head, answers with the input,
// ends its side, then reads until the client ends.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const std::string> answer)
      : socket_(std::move(socket)), answer_(std::move(answer)) {}
  void Start() { Read(); }

 private:
  void Read() {
    socket_.async_read_some(boost::asio::buffer(chunk_), [self = shared_from_this()](
                                                             const boost::system::error_code& error, std::size_t n) {
      if (error) return;  // the client ended: the socket closes with the last reference
      if (!self->answered_) {
        self->head_.append(self->chunk_, n);
        if (self->head_.find("\r\n\r\n") != std::string::npos) {
          self->answered_ = true;
          boost::asio::async_write(self->socket_, boost::asio::buffer(*self->answer_),
                                   [self](const boost::system::error_code&, std::size_t) {
                                     boost::system::error_code ignored;
                                     self->socket_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
                                   });
        } else if (self->head_.size() > 64 * 1024) {
          return;
        }
      }
      self->Read();
    });
  }

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<const std::string> answer_;
  char chunk_[4096];
  std::string head_;
  bool answered_ = false;
};

struct Server {
  Server() : acceptor(io) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen(16);
    port = acceptor.local_endpoint().port();
  }
  void Accept(const std::shared_ptr<const std::string>& answer) {
    acceptor.async_accept([this, answer](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      std::make_shared<ServerConnection>(std::move(socket), answer)->Start();
      Accept(answer);
    });
  }

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  static Server server;
  const std::uint8_t options = data[0];
  auto answer = std::make_shared<const std::string>(reinterpret_cast<const char*>(data + 1), size - 1);
  server.io.restart();
  server.Accept(answer);

  oxhttp::HttpClientParameters client;
  client.verboseLogging = (options & 1) != 0;
  client.request.transferTimeout = boost::posix_time::seconds(10);
  client.request.maxRedirects = (options & 4) != 0 ? 1 : 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/fuzz";
  const std::string body = "abc";
  const oxhttp::HttpRequestDescription description =
      (options & 2) != 0
          ? oxhttp::HttpRequestDescription(oxhttp::HttpMethod::Post, std::string(url), oxhttp::HttpHeaders(),
                                           body.data(), body.size())
          : oxhttp::HttpRequestDescription(oxhttp::HttpMethod::Get, std::string(url), oxhttp::HttpHeaders());

  Handlers handlers(answer->size());
  auto strand = std::make_shared<oxhttp::CurlMultiShared::Strand>(boost::asio::make_strand(server.io));
  {
    auto multi = oxhttp::CurlMultiShared::Create(strand);
    auto easy = std::make_unique<oxhttp::CurlEasy>(&handlers, multi);
    bool setUp = false;
    bool setUpDone = false;
    boost::asio::post(*strand, [&] {
      setUp = easy->Setup(client, client.request, description);
      setUpDone = true;
    });
    while (!setUpDone) server.io.run_one();
    Require(setUp, "the set-up failed");
    while (handlers.finished == 0) server.io.run_one();
    boost::asio::post(*strand, [&] { easy.reset(); });
    multi.reset();
    while (easy) server.io.run_one();
  }
  // The multi handle's deletion, the closed connections' ends.
  server.io.restart();
  server.io.poll();
  boost::system::error_code ignored;
  server.acceptor.cancel(ignored);
  server.io.poll();
  Require(handlers.finished == 1, "the transfer ended more than once");
  // The body is no larger than what was sent (twice with one redirect).
  Require(handlers.body <= 2 * answer->size(), "more body than was sent");
}

}  // namespace
}  // namespace oxfuzz::curl_easy_response_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(70, [&] { oxfuzz::curl_easy_response_fuzz::Run(data, size); });
}

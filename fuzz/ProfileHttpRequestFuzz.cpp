// Feeds any bytes, in any split, as a request to one connection of the local
// profile web server: its head is read, handed to a recording handler on the
// main queue and answered or closed. Traps when an exception escapes, when
// the connection holds more of the head than its limit, when the handler is
// called before the head's end has arrived within the limit or more than
// once, when the connection stays open after its peer has ended, and when an
// answer arrives other than as sent.
//
// Input: one byte of options, one byte piece size (0: everything at once),
// then the bytes. Option bit 0: the bytes are repeated to 20 KiB, past the
// head's limit. Bit 1: the handler answers with a one-byte page.
#include "fuzz/FuzzSupport.h"
#include "platform/MainQueue.h"
#include "remotesupport/configuration/HttpConnection.h"
#include "remotesupport/configuration/HttpRequestReader.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace oxfuzz::profile_http_request_fuzz {
namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx";

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "ProfileHttpRequestFuzz: %s\n", what);
  std::abort();
}

struct Record {
  int calls = 0;
  std::size_t arrivedAtCall = 0;  // bytes sent to the connection when the handler was called
  std::size_t arrived = 0;
  bool answer = false;
  bool closed = false;
};

class RecordingHandler : public oxremotesupport::IHttpResponseHandler {
 public:
  RecordingHandler(Record& record, std::shared_ptr<oxremotesupport::HttpConnection> connection)
      : record_(record), connection_(std::move(connection)) {}
  void respondToClientRequest() override {
    ++record_.calls;
    record_.arrivedAtCall = record_.arrived;
    if (record_.answer) connection_->SendResponse("text/html", "x", [](bool) {});
  }

 private:
  Record& record_;
  std::shared_ptr<oxremotesupport::HttpConnection> connection_;
};

// Runs what is ready on the connection's service and the main queue until
// neither has anything left.
void Drain(boost::asio::io_context& service) {
  while (true) {
    service.restart();
    const std::size_t ran = service.poll() + oxplatform::RunMainQueueUntilIdle();
    if (ran == 0) return;
  }
}

std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void Run(const oxfuzz::PiecedBytes& input) {
  static const bool adopted = (oxplatform::AdoptMainThread(), true);
  (void)adopted;
  std::string stream(reinterpret_cast<const char*>(input.stream), input.length);
  if ((input.options & 1) != 0 && !stream.empty()) {
    while (stream.size() < 20 * 1024) stream += stream;
  }
  int ends[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "no socket pair");
  const int peer = ends[1];
  int room = 256 * 1024;
  ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

  Record record;
  record.answer = (input.options & 2) != 0;
  boost::asio::io_context service;
  const std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  {
    boost::asio::ip::tcp::socket socket(service);
    socket.assign(boost::asio::ip::tcp::v4(), ends[0]);
    oxremotesupport::HttpConnection::Settings settings;
    settings.handlers = [&record](const oxremotesupport::HttpRequestReader::Request&,
                                  const std::shared_ptr<oxremotesupport::HttpConnection>& connection) {
      return std::make_unique<RecordingHandler>(record, connection);
    };
    settings.timers = clock->Factory();
    settings.closed = [&record] { record.closed = true; };
    const auto connection = oxremotesupport::HttpConnection::Create(service, std::move(socket), std::move(settings));
    connection->Start();
    Drain(service);

    const std::size_t piece = std::max<std::size_t>(input.piece, 1);
    for (std::size_t at = 0; at < stream.size() && !record.closed; at += piece) {
      const std::size_t size = std::min(piece, stream.size() - at);
      if (::send(peer, stream.data() + at, size, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(size)) break;
      record.arrived = at + size;
      Drain(service);
      Require(connection->HeldBytes() <= oxremotesupport::HttpRequestReader::kHeadLimit, "more held than the limit");
    }
    ::shutdown(peer, SHUT_WR);
    Drain(service);

    Require(record.calls <= 1, "the handler was called twice");
    if (record.calls == 1) {
      const std::string_view arrived = std::string_view(stream).substr(0, record.arrivedAtCall);
      const std::size_t end = arrived.find("\r\n\r\n");
      Require(end != std::string_view::npos, "the handler was called before the head's end arrived");
      Require(end + 4 <= oxremotesupport::HttpRequestReader::kHeadLimit, "a head past the limit was handed over");
    }
    Require(record.closed && connection->IsClosed(), "the connection stayed open");
    const std::string answer = ReadAvailable(peer);
    Require(answer == (record.calls == 1 && record.answer ? kAnswer : std::string_view()), "a wrong answer");
  }
  ::close(peer);
  Drain(service);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    if (const auto input = oxfuzz::ReadPiecedBytes(data, size)) Run(*input);
  });
}

}  // namespace oxfuzz::profile_http_request_fuzz

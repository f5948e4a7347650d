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
// With option bit 3 the rest of the input instead chooses a well-formed
// answer: a final status and its fields, a body framed by Content-Length or
// chunked (chunk extensions, trailers), an interim 100 before it, and a
// redirect before all that (answered on its own connection, followed once).
// The transfer must then end well and report exactly that status, the final
// block's fields (and the trailers after the body) as they were sent, and
// the body as it was before its framing.
//
// Input: one byte of options, then the answer. Bit 0: verbose logging. Bit
// 1: a POST with a three-byte body instead of a GET. Bit 2: one redirect is
// followed (to the same server). Bit 3: the structured answer (the rest of
// the input is FuzzedDataProvider's choices).
#include "fuzz/FuzzFindings.h"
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
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxfuzz::curl_easy_response_fuzz {
namespace {

void Require(bool condition, const char* what) { oxfuzz::Require(condition, "CurlEasyResponseFuzz", what); }

class Handlers final : public oxhttp::CurlEasyHandlersInterface {
 public:
  explicit Handlers(std::size_t inputSize) : inputSize_(inputSize) {}

  void CurlFinished(std::int32_t code) override {
    ++finished;
    result = code;
  }
  void CurlWriteCallback(const char* data, std::size_t length) override {
    body += length;
    if (keepBody) bodyBytes.append(data, length);
  }
  std::size_t CurlHeaderCallback(const char* data, std::size_t length) override {
    Require(length > 0 && length <= inputSize_, "a header line of impossible length");
    const std::string_view line(data, length);
    lines.emplace_back(line);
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
  std::int32_t result = -1;
  std::uint64_t body = 0;
  bool keepBody = false;
  std::string bodyBytes;
  std::vector<std::string> lines;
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
  // Connection k gets answers[k] (the last one once they are used up).
  void Accept(const std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>& answers,
              std::size_t next = 0) {
    acceptor.async_accept([this, answers, next](const boost::system::error_code& error,
                                                boost::asio::ip::tcp::socket socket) {
      if (error) return;
      std::make_shared<ServerConnection>(std::move(socket), (*answers)[std::min(next, answers->size() - 1)])->Start();
      Accept(answers, next + 1);
    });
  }

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

// A well-formed answer the input chooses, and what the transfer must report of it.
struct StructuredAnswer {
  std::vector<std::shared_ptr<const std::string>> answers;
  bool redirect = false;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, std::string>> trailers;
  std::string body;
};

StructuredAnswer ChooseAnswer(FuzzedDataProvider& in) {
  static constexpr int kStatuses[] = {200, 201, 202, 203, 206, 400, 403, 404, 410, 500, 503};
  StructuredAnswer chosen;
  chosen.redirect = in.ConsumeBool();
  const bool interim = in.ConsumeBool();
  const bool chunked = in.ConsumeBool();
  chosen.status = kStatuses[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kStatuses) - 1)];
  const std::size_t fields = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < fields; ++i) chosen.fields.emplace_back("X-F" + std::to_string(i), FieldValue(in));
  chosen.body = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 2048));
  if (chunked) {
    chosen.fields.emplace_back("Transfer-Encoding", "chunked");
  } else {
    chosen.fields.emplace_back("Content-Length", std::to_string(chosen.body.size()));
  }
  std::string answer;
  if (interim) answer += "HTTP/1.1 100 Continue\r\n\r\n";
  answer += "HTTP/1.1 " + std::to_string(chosen.status) + " Chosen\r\n";
  for (const auto& [name, value] : chosen.fields) answer += name + ": " + value + "\r\n";
  answer += "\r\n";
  if (!chunked) {
    answer += chosen.body;
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t at = 0; at < chosen.body.size();) {
      const std::size_t piece = std::min(chosen.body.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 600));
      std::string size;
      for (std::size_t n = piece; n != 0; n >>= 4) size.insert(size.begin(), kHex[n & 15]);
      answer += size;
      if (in.ConsumeBool()) answer += ";ext" + std::to_string(at) + (in.ConsumeBool() ? "=x" : "");
      answer += "\r\n" + chosen.body.substr(at, piece) + "\r\n";
      at += piece;
    }
    answer += "0\r\n";
    const std::size_t trailers = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < trailers; ++i) {
      chosen.trailers.emplace_back("X-T" + std::to_string(i), FieldValue(in));
      answer += chosen.trailers.back().first + ": " + chosen.trailers.back().second + "\r\n";
    }
    answer += "\r\n";
  }
  if (chosen.redirect) {
    chosen.answers.push_back(std::make_shared<const std::string>(
        "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  }
  chosen.answers.push_back(std::make_shared<const std::string>(std::move(answer)));
  return chosen;
}

// The header lines of the final block and the ones after its empty line (the
// trailers) as name and value.
void CheckReported(const Handlers& handlers, const StructuredAnswer& chosen, std::optional<std::int32_t> code) {
  Require(handlers.result == 0, "a well-formed answer did not end the transfer well");
  Require(code == chosen.status, "the transfer reports another status");
  std::size_t last = handlers.lines.size();
  for (std::size_t i = 0; i < handlers.lines.size(); ++i) {
    if (handlers.lines[i].starts_with("HTTP/")) last = i;
  }
  Require(last < handlers.lines.size() && handlers.lines[last].starts_with("HTTP/1.1 " + std::to_string(chosen.status)),
          "the final block's status line is not reported");
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, std::string>> trailers;
  bool afterBlock = false;
  for (std::size_t i = last + 1; i < handlers.lines.size(); ++i) {
    std::string_view line = handlers.lines[i];
    Require(line.ends_with("\r\n"), "a header line without its end");
    line.remove_suffix(2);
    if (line.empty()) {
      if (afterBlock) continue;
      afterBlock = true;
      continue;
    }
    const std::size_t colon = line.find(':');
    Require(colon != std::string_view::npos, "a reported field without a colon");
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    (afterBlock ? trailers : fields).emplace_back(line.substr(0, colon), value);
  }
  Require(fields == chosen.fields, "the final block's fields are reported otherwise");
  Require(trailers == chosen.trailers, "the trailers are reported otherwise");
  Require(handlers.bodyBytes == chosen.body, "the body is reported otherwise");
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  static Server server;
  const std::uint8_t options = data[0];
  const bool structured = (options & 8) != 0;
  std::optional<StructuredAnswer> chosen;
  auto answers = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
  if (structured) {
    FuzzedDataProvider in(data + 1, size - 1);
    chosen = ChooseAnswer(in);
    *answers = chosen->answers;
  } else {
    answers->push_back(std::make_shared<const std::string>(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  std::size_t answerBytes = 0;
  for (const auto& answer : *answers) answerBytes = std::max(answerBytes, answer->size());
  server.io.restart();
  server.Accept(answers);

  oxhttp::HttpClientParameters client;
  client.verboseLogging = (options & 1) != 0;
  client.request.transferTimeout = boost::posix_time::seconds(10);
  client.request.maxRedirects = (options & 4) != 0 || (chosen && chosen->redirect) ? 1 : 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/fuzz";
  const std::string body = "abc";
  const oxhttp::HttpRequestDescription description =
      (options & 2) != 0
          ? oxhttp::HttpRequestDescription(oxhttp::HttpMethod::Post, std::string(url), oxhttp::HttpHeaders(),
                                           body.data(), body.size())
          : oxhttp::HttpRequestDescription(oxhttp::HttpMethod::Get, std::string(url), oxhttp::HttpHeaders());

  Handlers handlers(answerBytes);
  handlers.keepBody = structured;
  std::optional<std::int32_t> code;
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
    boost::asio::post(*strand, [&] {
      code = easy->GetResponseCode();
      easy.reset();
    });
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
  Require(handlers.body <= 2 * answerBytes, "more body than was sent");
  if (chosen) CheckReported(handlers, *chosen, code);
}

}  // namespace
}  // namespace oxfuzz::curl_easy_response_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(70, [&] { oxfuzz::curl_easy_response_fuzz::Run(data, size); });
}

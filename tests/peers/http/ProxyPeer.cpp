/*
 * Forwards HTTP requests from a client to a loopback server once their credentials match. Each
 * accepted socket gets a ProxyConnection, kept alive by its own pending handlers, which runs two
 * flows: head, body and next head from client to server through a queue, and the server's bytes
 * straight back. The request flow pauses when too much is queued, and the end of a write resumes
 * it. The connections share one State with the peer, whose mutex guards the log and the counters
 * for readers on other threads.
 */
#include "tests/peers/http/ProxyPeer.h"

#include "tests/peers/wire/PeerFailures.h"

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::size_t kProxyMaxHead = 64 * 1024;
constexpr std::size_t kProxyReadSize = 64 * 1024;
constexpr std::size_t kProxyKeptLines = 1000;
constexpr std::uint16_t kProxyDefaultPort = 80;

std::string ProxyBase64(const std::string& text) {
  // EVP_EncodeBlock writes four characters for each three bytes begun and a NUL after them: 10
  // bytes need 4 * 4 + 1 = 17. It returns 16 there, and the resize drops the NUL.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(std::max(length, 0)));
  return out;
}

bool ProxySameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view ProxyTrim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One request head as the proxy reads it.
struct ProxyHead {
  std::string line;
  std::string method;
  std::string host;
  std::uint16_t port = kProxyDefaultPort;
  std::string originTarget;
  std::string version;
  std::vector<std::pair<std::string, std::string>> fields;
  std::uint64_t bodyLength = 0;
  bool chunked = false;

  // Compares names without regard to case; when a name comes twice, the first value counts.
  std::optional<std::string> Field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (ProxySameName(key, name)) return value;
    }
    return std::nullopt;
  }
};

// The head's text (without the empty line), or none when it is malformed.
std::optional<ProxyHead> ParseProxyHead(const std::string& text) {
  ProxyHead head;
  std::size_t at = text.find("\r\n");
  head.line = text.substr(0, at);
  const std::size_t first = head.line.find(' ');
  const std::size_t last = head.line.rfind(' ');
  if (first == std::string::npos || last == first) return std::nullopt;
  head.method = head.line.substr(0, first);
  const std::string target = head.line.substr(first + 1, last - first - 1);
  head.version = head.line.substr(last + 1);
  constexpr std::string_view kScheme = "http://";
  if (target.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::size_t pathAt = target.find('/', kScheme.size());
  std::string authority = target.substr(kScheme.size(), pathAt == std::string::npos ? pathAt : pathAt - kScheme.size());
  head.originTarget = pathAt == std::string::npos ? "/" : target.substr(pathAt);
  const std::size_t colon = authority.rfind(':');
  // A colon with a ']' after it lies inside a bracketed IPv6 address and starts no port, so the
  // default port stays.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // At most five digits keep stoul from overflowing; 0 and values such as 99999 are refused
    // next.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::nullopt;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535) return std::nullopt;
    head.port = static_cast<std::uint16_t>(value);
    authority.resize(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  head.host = authority;
  // Here "at" is the line end before the field, so the field starts two characters on. For the
  // last field "end" is npos, which takes the rest of the text and ends the loop.
  while (at != std::string::npos && at + 2 < text.size()) {
    const std::size_t end = text.find("\r\n", at + 2);
    const std::string line = text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
    at = end;
    const std::size_t separator = line.find(':');
    if (separator == std::string::npos) return std::nullopt;
    head.fields.emplace_back(std::string(ProxyTrim(line.substr(0, separator))),
                             std::string(ProxyTrim(std::string_view(line).substr(separator + 1))));
  }
  if (const auto coding = head.Field("Transfer-Encoding")) head.chunked = !coding->empty();
  if (const auto length = head.Field("Content-Length")) {
    // Eighteen digits at most stay below 2^64, so stoull cannot throw for range.
    if (length->empty() || length->size() > 18 || !std::all_of(length->begin(), length->end(), ::isdigit)) {
      return std::nullopt;
    }
    head.bodyLength = std::stoull(*length);
  }
  return head;
}

}  // namespace

// Held by the peer and by each connection. The peer's constructor fills options and expected
// before it posts the first accept, and they are only read afterwards, so they need no lock; lines
// and the two counters do.
struct ProxyPeer::State {
  Options options;
  std::string expected;  // "Basic " and the credentials
  mutable std::mutex mutex;
  std::deque<std::string> lines;
  // The most bytes one connection held for its server at once, and how
  // often a request body's reading waited for the server to take them.
  std::size_t peakHeld = 0;   // under mutex
  std::uint64_t bodyWaits = 0;  // under mutex

  void Held(std::size_t bytes) {
    std::lock_guard lock(mutex);
    peakHeld = std::max(peakHeld, bytes);
  }
  void BodyWaited() {
    std::lock_guard lock(mutex);
    ++bodyWaits;
  }

  void Line(const std::string& text) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(text);
      if (lines.size() > kProxyKeptLines) lines.pop_front();
    }
    // Called after the lock is released, so that a callback may itself call Lines() without a
    // deadlock.
    if (options.onLine) options.onLine(text);
  }
};

namespace {

// One client connection and, once a request was accepted, its server connection.
class ProxyConnection : public std::enable_shared_from_this<ProxyConnection> {
 public:
  ProxyConnection(boost::asio::ip::tcp::socket client, std::shared_ptr<ProxyPeer::State> state)
      : client_(std::move(client)), server_(client_.get_executor()), state_(std::move(state)) {}

  // Not done in the constructor, because shared_from_this needs a shared_ptr that already owns the
  // object.
  void Start() { ReadHead(); }

 private:
  // Reads the client's bytes into input_ until a head is complete.
  void ReadHead() {
    const std::size_t end = input_.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string text = input_.substr(0, end);
      input_.erase(0, end + 4);
      OnHead(text);
      return;
    }
    // Tested only while the head's end is missing: exactly 65,536 bytes still allow one more read,
    // so a head completed by it may exceed the limit.
    if (input_.size() > kProxyMaxHead) {
      Refuse("431 Request Header Fields Too Large");
      return;
    }
    ReadClient([self = shared_from_this()] { self->ReadHead(); });
  }

  void ReadClient(std::function<void()> next) {
    auto buffer = std::make_shared<std::array<char, kProxyReadSize>>();
    client_.async_read_some(boost::asio::buffer(*buffer),
                            [self = shared_from_this(), buffer, next = std::move(next)](
                                const boost::system::error_code& error, std::size_t size) {
                              self->input_.append(buffer->data(), size);
                              // Bytes that came with an error are still used; an error without
                              // bytes closes both sides.
                              if (error && size == 0) {
                                self->CloseAll();
                                return;
                              }
                              next();
                            });
  }

  // The checks run in a fixed order, and the first that fails answers and ends the connection: 400
  // for syntax, 407 for credentials, 501 for a transfer coding, 502 for the host. Nothing of the
  // request is queued for the server before that.
  void OnHead(const std::string& text) {
    const std::optional<ProxyHead> head = ParseProxyHead(text);
    if (!head) {
      state_->Line("proxy: refused 400: " + text.substr(0, text.find("\r\n")));
      Refuse("400 Bad Request");
      return;
    }
    const std::optional<std::string> credentials = head->Field("Proxy-Authorization");
    if (!credentials || *credentials != state_->expected) {
      state_->Line("proxy: " + head->line + " refused 407 (" + (credentials ? "wrong credentials" : "no credentials") +
                   ")");
      Refuse("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"oxlab\"\r\n");
      return;
    }
    // PassBody finds a body's end by counting down Content-Length, so it could not tell a coded
    // body from the next head.
    if (head->chunked) {
      state_->Line("proxy: " + head->line + " refused 501 (chunked body)");
      Refuse("501 Not Implemented");
      return;
    }
    boost::system::error_code parseError;
    const boost::asio::ip::address address = boost::asio::ip::make_address(head->host, parseError);
    // make_address resolves no names, so "localhost" gets 502. Once the server's socket is open,
    // later requests must name the same address and port, since they travel over that socket; with
    // an upstream set this comparison is dropped, but the named host must still be loopback.
    if (parseError || !address.is_loopback() ||
        (server_.is_open() && !state_->options.upstream &&
         (address != target_.address() || head->port != target_.port()))) {
      state_->Line("proxy: " + head->line + " refused 502 (not a loopback host of this connection)");
      Refuse("502 Bad Gateway");
      return;
    }
    state_->Line("proxy: " + head->line + " accepted");
    std::string forwarded = head->method + " " + head->originTarget + " " + head->version + "\r\n";
    for (const auto& [name, value] : head->fields) {
      if (ProxySameName(name, "Proxy-Authorization") || ProxySameName(name, "Proxy-Connection")) continue;
      forwarded += name + ": " + value + "\r\n";
    }
    forwarded += "\r\n";
    bodyLeft_ = head->bodyLength;
    // Until the connect succeeds this only queues the head, as WriteServer returns while
    // connected_ is false; queued first, it goes ahead of the body.
    ToServer(std::move(forwarded));
    // Taken for the first accepted request. open() makes is_open() true at once, so a request
    // parsed while the connect is pending just joins the queue.
    if (!server_.is_open()) {
      target_ = state_->options.upstream.value_or(boost::asio::ip::tcp::endpoint(address, head->port));
      boost::system::error_code error;
      server_.open(target_.protocol(), error);
      if (error) {
        CloseAll();
        return;
      }
      server_.async_connect(target_, [self = shared_from_this()](const boost::system::error_code& failed) {
        if (failed) {
          self->state_->Line("proxy: cannot reach the server: " + failed.message());
          self->Refuse("502 Bad Gateway");
          return;
        }
        self->connected_ = true;
        self->WriteServer();
        self->ReadServer();
      });
    }
    PassBody();
  }

  // The request's body, then the next head. The client's body is read only
  // as fast as the server takes it: while the bytes held for the server are
  // at ProxyPeer::kMaxHeldForServer, the next read waits for a write to end.
  void PassBody() {
    if (bodyLeft_ > 0 && !input_.empty()) {
      // The minimum is taken in 64 bits before the cast, and bytes past the body stay for the next
      // head: with 10 left and 25 read, 10 go on and 15 stay.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, input_.size()));
      ToServer(input_.substr(0, take));
      input_.erase(0, take);
      bodyLeft_ -= take;
    }
    if (bodyLeft_ > 0) {
      // With 1,048,575 bytes held, one more read of up to 65,536 still starts; with 1,048,576 it
      // does not. Then no client read is pending, and WriteServer's handler has to call PassBody
      // again.
      if (heldForServer_ >= ProxyPeer::kMaxHeldForServer) {
        bodyWaiting_ = true;
        state_->BodyWaited();
        return;
      }
      ReadClient([self = shared_from_this()] { self->PassBody(); });
      return;
    }
    ReadHead();
  }

  void ToServer(std::string bytes) {
    heldForServer_ += bytes.size();
    state_->Held(heldForServer_);
    toServer_.push_back(std::move(bytes));
    WriteServer();
  }

  void WriteServer() {
    // One write at a time, since two async_write calls at once on a socket could mix their bytes.
    // The running write's handler takes the next piece.
    if (!connected_ || writingServer_ || toServer_.empty()) return;
    writingServer_ = true;
    auto bytes = std::make_shared<std::string>(std::move(toServer_.front()));
    toServer_.pop_front();
    boost::asio::async_write(server_, boost::asio::buffer(*bytes),
                             [self = shared_from_this(), bytes](const boost::system::error_code& error, std::size_t) {
                               self->writingServer_ = false;
                               // Subtracted only now, so the bytes in flight count against the
                               // bound.
                               self->heldForServer_ -= bytes->size();
                               if (error) {
                                 self->CloseAll();
                                 return;
                               }
                               self->WriteServer();
                               // The flag is cleared before PassBody, which may set it again.
                               if (self->bodyWaiting_ && self->heldForServer_ < ProxyPeer::kMaxHeldForServer) {
                                 self->bodyWaiting_ = false;
                                 self->PassBody();
                               }
                             });
  }

  // The server's bytes go back to the client as they come.
  void ReadServer() {
    auto buffer = std::make_shared<std::array<char, kProxyReadSize>>();
    server_.async_read_some(
        boost::asio::buffer(*buffer),
        [self = shared_from_this(), buffer](const boost::system::error_code& error, std::size_t size) {
          if (size == 0) {
            if (error) self->CloseAll();
            if (!error) self->ReadServer();
            return;
          }
          // Bytes that came with an error still go to the client before the close. The next read
          // starts only when this write has ended, so a slow client slows the server too.
          auto bytes = std::make_shared<std::string>(buffer->data(), size);
          boost::asio::async_write(self->client_, boost::asio::buffer(*bytes),
                                   [self, bytes, error](const boost::system::error_code& failed, std::size_t) {
                                     if (failed || error) {
                                       self->CloseAll();
                                       return;
                                     }
                                     self->ReadServer();
                                   });
        });
  }

  // An answer of the proxy's own, then the end of the connection.
  void Refuse(const std::string& status, const std::string& fields = {}) {
    // "fields" is placed between complete lines, so each field passed in must bring its own line
    // end.
    auto answer = std::make_shared<std::string>("HTTP/1.1 " + status + "\r\n" + fields +
                                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
    boost::asio::async_write(client_, boost::asio::buffer(*answer),
                             [self = shared_from_this(), answer](const boost::system::error_code&, std::size_t) {
                               self->CloseAll();
                             });
  }

  // May run several times for one connection, so errors of a repeated shutdown or close are
  // ignored. Closing cancels the pending operations, whose handlers then release the connection.
  void CloseAll() {
    boost::system::error_code ignored;
    client_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    client_.close(ignored);
    server_.close(ignored);
  }

  boost::asio::ip::tcp::socket client_;
  boost::asio::ip::tcp::socket server_;
  std::shared_ptr<ProxyPeer::State> state_;
  boost::asio::ip::tcp::endpoint target_;
  std::string input_;
  std::uint64_t bodyLeft_ = 0;
  std::deque<std::string> toServer_;
  // The bytes of toServer_ and of the write in flight.
  std::size_t heldForServer_ = 0;
  // The body's next read waits for the server to take what is held.
  bool bodyWaiting_ = false;
  bool connected_ = false;
  bool writingServer_ = false;
};

}  // namespace

ProxyPeer::ProxyPeer(LoopbackBlock& block, Options options)
    : state_(std::make_shared<State>()), acceptor_(service_.Io()) {
  state_->options = std::move(options);
  state_->expected = "Basic " + ProxyBase64(state_->options.user + ":" + state_->options.password);
  const boost::system::error_code error = block.Listen(acceptor_, state_->options.host, state_->options.port, 64);
  // A failed listen does not throw: no accept is started, and Listening() returns false.
  if (error) {
    ReportPeerFailure("ProxyPeer: cannot listen: " + error.message());
    return;
  }
  endpoint_ = acceptor_.local_endpoint();
  listening_ = true;
  boost::asio::post(service_.Io(), [this] { AcceptNext(); });
}

ProxyPeer::~ProxyPeer() {
  boost::asio::post(service_.Io(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  service_.Stop();
}

void ProxyPeer::AcceptNext() {
  acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
    // Ends the loop once the acceptor is closed; after another error the next accept still starts.
    // is_open() catches an accept that had completed just before the close.
    if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) std::make_shared<ProxyConnection>(std::move(socket), state_)->Start();
    AcceptNext();
  });
}

std::size_t ProxyPeer::PeakHeldForServer() const {
  std::lock_guard lock(state_->mutex);
  return state_->peakHeld;
}

std::uint64_t ProxyPeer::BodyWaits() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodyWaits;
}

std::vector<std::string> ProxyPeer::Lines() const {
  std::lock_guard lock(state_->mutex);
  return {state_->lines.begin(), state_->lines.end()};
}

}  // namespace oxtest::peers

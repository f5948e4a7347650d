#include "platform/ui/ScreenServer.h"

#include "platform/MainQueue.h"
#include "platform/PlatformException.h"
#include "platform/ui/ScreenRequest.h"
#include "platform/ui/UiChanges.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>

namespace oxplatform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Connections at once (pages, their sockets, image requests); more are
// closed at once.
constexpr int kMaxConnections = 32;
constexpr std::chrono::seconds kRequestTime{10};
constexpr size_t kMaxHeader = 8 * 1024;
constexpr size_t kMaxPageMessage = 64;
constexpr std::uintmax_t kMaxImageBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::chrono::seconds kStopWait{3};

std::string MakeToken() {
  std::random_device random;
  std::string token;
  char part[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

std::string HostOf(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

class ScreenServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& service, std::weak_ptr<ScreenServer> server)
      : service_(service), acceptor_(net::make_strand(service)), pause_(acceptor_.get_executor()),
        server_(std::move(server)) {}

  bool Open(std::uint16_t port, std::string& error, std::uint16_t& bound) {
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "127.0.0.1:" + std::to_string(port) + ": " + ec.message();
      return false;
    }
    bound = acceptor_.local_endpoint(ec).port();
    return !ec;
  }

  void Run() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
  }

  void Close(std::shared_ptr<std::promise<void>> closed) {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), closed = std::move(closed)] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->pause_.cancel();
      if (closed) closed->set_value();
    });
  }

 private:
  void Accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(net::make_strand(service_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->OnAccept(ec, std::move(socket));
                           });
  }

  void OnAccept(beast::error_code ec, tcp::socket socket);

  net::io_context& service_;
  tcp::acceptor acceptor_;
  net::steady_timer pause_;
  std::weak_ptr<ScreenServer> server_;
};

// One request, answered and closed, or handed to a page socket.
class ScreenServer::HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::weak_ptr<ScreenServer> server, std::shared_ptr<void> slot)
      : stream_(std::move(socket)), server_(std::move(server)), slot_(std::move(slot)) {}

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(0);
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Shut();
    Handle(parser_->release());
  }

  void Handle(http::request<http::empty_body> request);

  void Reply(http::status status, const std::string& type, std::string body, const std::string& policy = {}) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    if (!policy.empty()) response->set("Content-Security-Policy", policy);
    response->keep_alive(false);
    response->body() = std::move(body);
    response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
      self->Shut();
    });
  }

  void Shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::weak_ptr<ScreenServer> server_;
  std::shared_ptr<void> slot_;
};

// A page's WebSocket: descriptions out (only the newest one waits while a
// write is under way), taps in (one at a time).
class ScreenServer::PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(tcp::socket socket, std::weak_ptr<ScreenServer> server, std::shared_ptr<void> slot)
      : socket_(std::move(socket)), server_(std::move(server)), slot_(std::move(slot)) {}

  void Accept(http::request<http::empty_body> request) {
    beast::get_lowest_layer(socket_).expires_never();
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.read_message_max(kMaxPageMessage);
    socket_.text(true);
    auto held = std::make_shared<http::request<http::empty_body>>(std::move(request));
    socket_.async_accept(*held, [self = shared_from_this(), held](beast::error_code ec) {
      if (ec) return;
      const auto server = self->server_.lock();
      if (!server || server->stopped_) return self->Close();
      server->AddSocket(self);
      self->Send(server->CurrentDescription());
      server->SchedulePublish();
      self->Read();
    });
  }

  // Any thread.
  void Send(std::string text) {
    if (text.empty()) return;
    net::dispatch(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->pending_ = std::move(text);
      self->WriteNext();
    });
  }

  // Any thread.
  void Close() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->socket_).socket().close(ignored);
    });
  }

 private:
  void WriteNext() {
    if (writing_ || closing_ || !pending_) return;
    writing_ = true;
    current_ = std::move(*pending_);
    pending_.reset();
    socket_.async_write(net::buffer(current_), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return;
      self->WriteNext();
    });
  }

  void Read() {
    if (closing_) return;
    socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return;
    const std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const auto server = server_.lock();
    if (!server || server->stopped_) return;
    const auto id = ParseScreenTap(message);
    if (!id) {
      ReportPlatformWarning("screens: a page message that is no tap was ignored");
      return Read();
    }
    if (MainLoopHasQuit()) {
      ReportPlatformWarning("screens: a tap on element " + std::to_string(*id) +
                            " was ignored: the page is read-only while no main loop runs");
      pending_ = std::string("{\"live\":false}");
      WriteNext();
      return Read();
    }
    // The next message is read once the main thread has taken this one, or
    // has dropped it; until then the tap holds the socket (no read handler
    // does).
    std::shared_ptr<void> done(nullptr, [self = shared_from_this()](void*) {
      net::post(self->socket_.get_executor(), [self] { self->Read(); });
    });
    server->DeliverTap(*id, std::move(done));
  }

  websocket::stream<beast::tcp_stream> socket_;
  beast::flat_buffer buffer_;
  std::weak_ptr<ScreenServer> server_;
  std::shared_ptr<void> slot_;
  std::optional<std::string> pending_;
  std::string current_;
  bool writing_ = false;
  bool closing_ = false;
};

void ScreenServer::Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (!acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: try again after a pause, never in a
    // tight loop.
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([self = shared_from_this()](beast::error_code) { self->Accept(); });
    return;
  }
  const auto server = server_.lock();
  if (server && !server->stopped_ && server->TryOpenConnection()) {
    std::weak_ptr<ScreenServer> weak = server;
    std::shared_ptr<void> slot(nullptr, [weak](void*) {
      if (const auto held = weak.lock()) held->CloseConnection();
    });
    std::make_shared<HttpSession>(std::move(socket), weak, std::move(slot))->Run();
  } else {
    beast::error_code ignored;
    socket.close(ignored);
  }
  Accept();
}

void ScreenServer::HttpSession::Handle(http::request<http::empty_body> request) {
  const auto server = server_.lock();
  if (!server || server->stopped_) return Shut();
  const beast::string_view rawTarget = request.target();
  const ScreenTarget target = ParseScreenTarget(std::string_view(rawTarget.data(), rawTarget.size()));
  const std::string host = HostOf(server->port_);
  const beast::string_view givenHost = request[http::field::host];
  const bool tokenMatches = target.token && ScreenTokenMatches(*target.token, server->token_);
  if (!tokenMatches || std::string_view(givenHost.data(), givenHost.size()) != host) {
    return Reply(http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
  }
  if (request.method() != http::verb::get) {
    return Reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed\n");
  }
  if (target.path == "/ws") {
    const beast::string_view origin = request[http::field::origin];
    if (!websocket::is_upgrade(request) || std::string_view(origin.data(), origin.size()) != "http://" + host) {
      return Reply(http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
    }
    std::make_shared<PageSocket>(stream_.release_socket(), server_, std::move(slot_))->Accept(std::move(request));
    return;
  }
  if (target.path == "/") {
    return Reply(http::status::ok, "text/html; charset=utf-8", PageHtml(),
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self'; "
                 "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  }
  if (const auto index = ParseScreenImagePath(target.path)) {
    std::string path;
    std::error_code error;
    if (server->ImageFile(*index, path)) {
      const auto size = std::filesystem::file_size(path, error);
      if (!error && size <= kMaxImageBytes) {
        std::ifstream file(path, std::ios::binary);
        std::string bytes(static_cast<size_t>(size), '\0');
        if (file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
          return Reply(http::status::ok, "image/png", std::move(bytes));
        }
      }
    }
  }
  Reply(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

ScreenServer::ScreenServer(net::io_context& service, std::string token)
    : service_(service), token_(std::move(token)) {}

std::shared_ptr<ScreenServer> ScreenServer::Start(net::io_context& service, std::uint16_t port, std::string* error) {
  std::shared_ptr<ScreenServer> server(new ScreenServer(service, MakeToken()));
  server->listener_ = std::make_shared<Listener>(service, server);
  std::string why;
  if (!server->listener_->Open(port, why, server->port_)) {
    if (error) *error = why;
    server->stopped_ = true;
    return nullptr;
  }
  std::weak_ptr<ScreenServer> weak = server;
  SetUiChangeObserver([weak] {
    if (const auto held = weak.lock()) held->SchedulePublish();
  });
  server->listener_->Run();
  server->SchedulePublish();
  return server;
}

ScreenServer::~ScreenServer() { Stop(); }

std::string ScreenServer::address() const { return "http://" + HostOf(port_) + "/?t=" + token_; }

void ScreenServer::Stop() {
  if (stopped_.exchange(true)) return;
  SetUiChangeObserver({});
  std::vector<std::weak_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(mutex_);
    sockets.swap(sockets_);
  }
  for (const auto& weak : sockets) {
    if (const auto socket = weak.lock()) socket->Close();
  }
  if (!listener_) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  listener_->Close(std::move(closed));
  if (service_.get_executor().running_in_this_thread()) return;
  if (done.wait_for(kStopWait) != std::future_status::ready) {
    // The service is not running: the listener closes when it runs again.
    ReportPlatformWarning("screens: the page server's listener did not close in time");
  }
}

void ScreenServer::SchedulePublish() {
  if (stopped_ || publishScheduled_.exchange(true)) return;
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  PostToMainQueue([weak] {
    if (const auto server = weak.lock()) server->Publish();
  });
}

void ScreenServer::Publish() {
  publishScheduled_ = false;
  if (stopped_) return;
  ScreenCapture capture = elements_.Capture();
  std::vector<std::weak_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(mutex_);
    if (capture.json == description_) return;
    description_ = capture.json;
    images_.clear();
    for (const auto& path : capture.images) images_.push_back(path.string());
    sockets = sockets_;
  }
  for (const auto& weak : sockets) {
    if (const auto socket = weak.lock()) socket->Send(capture.json);
  }
}

std::string ScreenServer::CurrentDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

bool ScreenServer::ImageFile(std::uint64_t index, std::string& path) const {
  std::lock_guard lock(mutex_);
  if (index >= images_.size()) return false;
  path = images_[index];
  return true;
}

void ScreenServer::AddSocket(const std::shared_ptr<PageSocket>& socket) {
  std::lock_guard lock(mutex_);
  std::erase_if(sockets_, [](const auto& weak) { return weak.expired(); });
  sockets_.push_back(socket);
}

void ScreenServer::DeliverTap(std::uint64_t id, std::shared_ptr<void> done) {
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  PostToMainQueue([weak, id, done = std::move(done)] {
    const auto server = weak.lock();
    if (!server || server->stopped_) return;
    const bool tapped = server->elements_.Tap(id);
    server->SchedulePublish();
  });
}

bool ScreenServer::TryOpenConnection() {
  if (connections_.fetch_add(1) >= kMaxConnections) {
    connections_.fetch_sub(1);
    return false;
  }
  return true;
}

void ScreenServer::CloseConnection() { connections_.fetch_sub(1); }

}  // namespace oxplatform

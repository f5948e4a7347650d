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
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <string_view>

namespace oxplatform {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Connections at once that showed the token (pages, their sockets, image
// requests); more are answered 503 and closed.
constexpr int kMaxConnections = 32;
// Connections that have not shown the token yet (their request head is still
// coming, or is being refused). Past these the oldest is closed, so that idle
// connections cannot keep a page from loading.
constexpr std::size_t kMaxUnproven = 8;
// A request head comes at once from a browser; a connection that sends none
// in this time is closed.
constexpr std::chrono::seconds kHeadTime{2};
// Bounds the whole writing of a reply, so a client that stops reading cannot hold its connection.
constexpr std::chrono::seconds kReplyTime{10};
// A longer request head fails the read, and the connection is closed without a reply.
constexpr size_t kMaxHeader = 8 * 1024;
// A tap is short; a text typed (or pasted) on the page is at most this long.
constexpr size_t kMaxPageMessage = 64 * 1024;
// A larger image is answered as not found.
constexpr std::uintmax_t kMaxImageBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kAcceptPause{100};
// The longest that Stop blocks its caller while the acceptor closes.
constexpr std::chrono::seconds kStopWait{3};

// Four draws of eight hex digits give 32 characters; the zero padding keeps the length fixed, so a
// draw of 0x2a adds "0000002a". Hex digits need no escaping in the address.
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

// Must stay the same text as the host that DecideScreenRequest builds, or the address handed out
// would be refused.
std::string HostOf(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

// The acceptor and the pause timer share one strand, and everything after Open runs there, so no
// lock is needed. The server owns the listener, so the pointer back is weak to avoid a cycle.
class ScreenServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& service, std::weak_ptr<ScreenServer> server)
      : service_(service), acceptor_(net::make_strand(service)), pause_(acceptor_.get_executor()),
        server_(std::move(server)) {}

  // Call before Run, since it touches the acceptor on the caller's thread. Each step runs only
  // while ec is clear, so the message names the first failure.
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
    // Read back from the acceptor because port 0 lets the system choose one.
    bound = acceptor_.local_endpoint(ec).port();
    return !ec;
  }

  void Run() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
  }

  // Closing makes a waiting accept complete with an error, and cancelling wakes a waiting pause;
  // both then find the acceptor closed and stop. The promise may be null.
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
    // Each connection gets a strand of its own: connections can run in parallel, while the
    // handlers of one never overlap.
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
  HttpSession(tcp::socket socket, std::weak_ptr<ScreenServer> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // Held until the connection shows the token or closes.
  void SetUnprovenSlot(std::shared_ptr<void> slot) { unprovenSlot_ = std::move(slot); }

  // Any thread: closes the connection unless it has shown the token meanwhile.
  void Evict() {
    // proven_ is read on the strand that sets it, so an eviction that arrives after the token was
    // accepted does nothing.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->proven_) self->Shut();
    });
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    // The requests served here have no body; one that announces a body fails the read.
    parser_->body_limit(0);
    // One deadline for the whole head, so sending it byte by byte does not extend the time.
    stream_.expires_after(kHeadTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // Timeout, oversized head, malformed request and hang-up all end here without a reply.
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
    // One request per connection: the client is told not to reuse it, and Shut follows the write.
    response->keep_alive(false);
    response->body() = std::move(body);
    // Must come after the body is set, because it derives Content-Length from it.
    response->prepare_payload();
    stream_.expires_after(kReplyTime);
    // The write only refers to the response, so the handler holds it until the write is over.
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
      self->Shut();
    });
  }

  // Can run twice, for instance when an eviction makes the waiting read fail; the ignored errors
  // make the second run harmless. The slots are given back when the session is destroyed, not
  // here.
  void Shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::weak_ptr<ScreenServer> server_;
  std::shared_ptr<void> unprovenSlot_;
  // The place among kMaxConnections; passed on to the PageSocket when the connection is upgraded.
  std::shared_ptr<void> slot_;
  bool proven_ = false;
};

// A page's WebSocket: descriptions out (only the newest one waits while a
// write is under way), taps in (one at a time).
class ScreenServer::PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(tcp::socket socket, std::weak_ptr<ScreenServer> server, std::shared_ptr<void> slot)
      : socket_(std::move(socket)), server_(std::move(server)), slot_(std::move(slot)) {}

  void Accept(http::request<http::empty_body> request) {
    // Leaves timing to the WebSocket stream's own timeouts, set next; a deadline on the TCP stream
    // beneath would interfere with them.
    beast::get_lowest_layer(socket_).expires_never();
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.read_message_max(kMaxPageMessage);
    socket_.text(true);
    auto held = std::make_shared<http::request<http::empty_body>>(std::move(request));
    socket_.async_accept(*held, [self = shared_from_this(), held](beast::error_code ec) {
      if (ec) return;
      const auto server = self->server_.lock();
      if (!server || server->stopped_) return self->Close();
      // Register first, then read the description. A publish in between then reaches this socket
      // through the list; in the reverse order it could be missed. Its Send waits for this strand,
      // so the newer text also comes after the one sent here.
      server->AddSocket(self);
      self->Send(server->CurrentDescription());
      server->SchedulePublish();
      self->Read();
    });
  }

  // Any thread.
  void Send(std::string text) {
    // The description is empty until the first publish; there is nothing to show yet.
    if (text.empty()) return;
    net::dispatch(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      // Replaces a text that is still waiting: if B and then C arrive while A is being written,
      // the page gets A and C.
      self->pending_ = std::move(text);
      self->WriteNext();
    });
  }

  // Any thread.
  void Close() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      // Set before closing so that handlers still to run start no new read or write. No WebSocket
      // close frame is sent.
      self->closing_ = true;
      beast::error_code ignored;
      beast::get_lowest_layer(self->socket_).socket().close(ignored);
    });
  }

 private:
  // A WebSocket stream allows one write at a time, which writing_ ensures. The text moves to
  // current_, whose bytes must stay put until the write completes, while pending_ is free for a
  // newer one.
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
    // Without this the next message would be appended to the old one.
    buffer_.consume(buffer_.size());
    const auto server = server_.lock();
    // Returning without another Read ends the reading for good.
    if (!server || server->stopped_) return;
    const auto id = ParseScreenTap(message);
    auto typed = id ? std::nullopt : ParseScreenText(message);
    if (!id && !typed) {
      ReportPlatformWarning("screens: a page message that is no tap and no text was ignored");
      return Read();
    }
    const std::uint64_t element = id ? *id : typed->id;
    // With no main loop to take the message, done might never be released and reading would stall,
    // so the message is answered here instead.
    if (MainLoopHasQuit()) {
      ReportPlatformWarning(std::string("screens: ") + (id ? "a tap on" : "typing into") + " element " +
                            std::to_string(element) + " was ignored: the page is read-only while no main loop runs");
      // Already on the strand, so the waiting text is set directly rather than through Send.
      pending_ = std::string("{\"live\":false}");
      WriteNext();
      return Read();
    }
    // The next message is read once the main thread has taken this one, or
    // has dropped it; until then the message holds the socket (no read
    // handler does).
    std::shared_ptr<void> done(nullptr, [self = shared_from_this()](void*) {
      // The deleter runs even though the pointer is null, on whichever thread drops the last copy;
      // posting brings Read back to the strand.
      net::post(self->socket_.get_executor(), [self] { self->Read(); });
    });
    if (id) {
      server->DeliverTap(*id, std::move(done));
    } else {
      server->DeliverText(typed->id, std::move(typed->text), std::move(done));
    }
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
  // Ends the accept loop after Close; a socket accepted meanwhile closes as it goes out of scope.
  if (!acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: try again after a pause, never in a
    // tight loop.
    pause_.expires_after(kAcceptPause);
    // The error is not looked at: after a cancel, Accept finds the acceptor closed and returns.
    pause_.async_wait([self = shared_from_this()](beast::error_code) { self->Accept(); });
    return;
  }
  const auto server = server_.lock();
  if (server && !server->stopped_) {
    auto session = std::make_shared<HttpSession>(std::move(socket), server);
    // Before Run, so that the slot is in place when the session's strand starts and may release
    // it.
    server->AdmitUnproven(session);
    session->Run();
  } else {
    beast::error_code ignored;
    socket.close(ignored);
  }
  Accept();
}

void ScreenServer::HttpSession::Handle(http::request<http::empty_body> request) {
  const auto server = server_.lock();
  if (!server || server->stopped_) return Shut();
  const auto view = [](beast::string_view text) { return std::string_view(text.data(), text.size()); };
  // These views point into the request, which must stay in place until the decision is made. A
  // missing field reads as empty, so a request without Host is refused.
  ScreenRequestHead head;
  head.method = view(request.method_string());
  head.target = view(request.target());
  head.host = view(request[http::field::host]);
  head.origin = view(request[http::field::origin]);
  head.upgrade = websocket::is_upgrade(request);
  const ScreenDecision decision = DecideScreenRequest(head, server->token_, server->port_);
  if (decision.proven) {
    proven_ = true;
    // Leaves the unproven list, which locks the server's mutex, before taking a place among the
    // proven connections.
    unprovenSlot_.reset();
    slot_ = server->TakeConnection();
    if (!slot_) return Reply(http::status::service_unavailable, "text/plain; charset=utf-8", "busy\n");
  }
  switch (decision.answer) {
    case ScreenAnswer::Forbidden:
      return Reply(http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
    case ScreenAnswer::MethodNotAllowed:
      return Reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed\n");
    case ScreenAnswer::Socket:
      // The socket and the slot move on to the PageSocket; this session then ends, as no handler
      // holds it any more.
      std::make_shared<PageSocket>(stream_.release_socket(), server_, std::move(slot_))->Accept(std::move(request));
      return;
    case ScreenAnswer::Page:
      return Reply(http::status::ok, "text/html; charset=utf-8", PageHtml(),
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self'; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // The request supplies only an index; the path comes from the last published list. The size is
    // checked before the buffer is allocated, and a file that is missing, too large or shorter by
    // the time it is read falls through to not found.
    case ScreenAnswer::Image: {
      std::string path;
      std::error_code error;
      if (server->ImageFile(decision.image, path)) {
        const auto size = std::filesystem::file_size(path, error);
        if (!error && size <= kMaxImageBytes) {
          std::ifstream file(path, std::ios::binary);
          std::string bytes(static_cast<size_t>(size), '\0');
          if (file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            return Reply(http::status::ok, "image/png", std::move(bytes));
          }
        }
      }
      break;
    }
    case ScreenAnswer::NotFound:
      break;
  }
  Reply(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
}

ScreenServer::ScreenServer(net::io_context& service, std::string token)
    : service_(service), token_(std::move(token)) {}

std::shared_ptr<ScreenServer> ScreenServer::Start(net::io_context& service, std::uint16_t port, std::string* error) {
  std::shared_ptr<ScreenServer> server(new ScreenServer(service, MakeToken()));
  // Done here and not in the constructor, because the listener needs a weak pointer to a server
  // that a shared_ptr already owns.
  server->listener_ = std::make_shared<Listener>(service, server);
  std::string why;
  // port_ is filled in before Run, so it is set before a session can read it.
  if (!server->listener_->Open(port, why, server->port_)) {
    if (error) *error = why;
    // Makes the destructor's Stop return at once, leaving alone the change observer that this
    // server never set.
    server->stopped_ = true;
    return nullptr;
  }
  std::weak_ptr<ScreenServer> weak = server;
  // Held weakly so that the observer does not keep the server alive.
  SetUiChangeObserver([weak] {
    if (const auto held = weak.lock()) held->SchedulePublish();
  });
  server->listener_->Run();
  server->SchedulePublish();
  return server;
}

ScreenServer::~ScreenServer() { Stop(); }

std::string ScreenServer::address() const { return "http://" + HostOf(port_) + "/?t=" + token_; }

// The exchange lets just one caller do the work, so the destructor may call this again. Requests
// under way are not closed here; they notice stopped_ or run into their deadlines.
void ScreenServer::Stop() {
  if (stopped_.exchange(true)) return;
  SetUiChangeObserver({});
  std::vector<std::weak_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock, closed after it is released.
    sockets.swap(sockets_);
  }
  for (const auto& weak : sockets) {
    if (const auto socket = weak.lock()) socket->Close();
  }
  if (!listener_) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  listener_->Close(std::move(closed));
  // Waiting on a thread of the service could block the very thread that has to run the close.
  if (service_.get_executor().running_in_this_thread()) return;
  if (done.wait_for(kStopWait) != std::future_status::ready) {
    // The service is not running: the listener closes when it runs again.
    ReportPlatformWarning("screens: the page server's listener did not close in time");
  }
}

void ScreenServer::SchedulePublish() {
  // Changes that arrive before the main queue gets to Publish share one run.
  if (stopped_ || publishScheduled_.exchange(true)) return;
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  PostToMainQueue([weak] {
    if (const auto server = weak.lock()) server->Publish();
  });
}

void ScreenServer::Publish() {
  // Cleared before the capture, so a change made during it schedules another publish instead of
  // being lost.
  publishScheduled_ = false;
  if (stopped_) return;
  ScreenCapture capture = elements_.Capture();
  std::vector<std::weak_ptr<PageSocket>> sockets;
  {
    std::lock_guard lock(mutex_);
    // An unchanged description is not sent again, which makes it cheap to schedule a publish on
    // mere suspicion of a change.
    if (capture.json == description_) return;
    description_ = capture.json;
    // Replaced under the same lock as the description, so that the two always come from one
    // capture.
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
  // The index comes from the request: with three images, 0 to 2 are valid and 3 is refused.
  if (index >= images_.size()) return false;
  path = images_[index];
  return true;
}

void ScreenServer::AddSocket(const std::shared_ptr<PageSocket>& socket) {
  std::lock_guard lock(mutex_);
  // Closed sockets are cleared out here, so page reloads do not make the list grow without end.
  std::erase_if(sockets_, [](const auto& weak) { return weak.expired(); });
  sockets_.push_back(socket);
}

void ScreenServer::DeliverTap(std::uint64_t id, std::shared_ptr<void> done) {
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  // The task carries done, so reading resumes once the task is destroyed, whether it ran, returned
  // early or was dropped.
  PostToMainQueue([weak, id, done = std::move(done)] {
    const auto server = weak.lock();
    if (!server || server->stopped_) return;
    server->elements_.Tap(id);
    server->SchedulePublish();
  });
}

void ScreenServer::DeliverText(std::uint64_t id, std::string text, std::shared_ptr<void> done) {
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  // Holds done in the same way as a tap, so messages from one page are applied one after another.
  PostToMainQueue([weak, id, text = std::move(text), done = std::move(done)] {
    const auto server = weak.lock();
    if (!server || server->stopped_) return;
    server->elements_.Type(id, text);
    server->SchedulePublish();
  });
}

std::shared_ptr<void> ScreenServer::TakeConnection() {
  // Adding first and checking the old value lets no two threads take the last place: an old value
  // of 31 is accepted, while 32 is undone and refused.
  if (connections_.fetch_add(1) >= kMaxConnections) {
    connections_.fetch_sub(1);
    return nullptr;
  }
  // Not null, so that the caller can tell a slot from none; the deleter only
  // gives the slot back.
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  return std::shared_ptr<void>(static_cast<void*>(this), [weak](void*) {
    if (const auto server = weak.lock()) server->connections_.fetch_sub(1);
  });
}

void ScreenServer::AdmitUnproven(const std::shared_ptr<HttpSession>& session) {
  // Declared outside the lock on purpose. If this is the last reference, destroying the session
  // releases its slot, which calls LeaveUnproven and locks the same mutex.
  std::shared_ptr<HttpSession> evicted;
  std::uint64_t evictedCount = 0;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (unproven_.size() >= kMaxUnproven) {
      evicted = unproven_.front().second.lock();
      unproven_.pop_front();
      evictedCount = ++evicted_;
    }
    // Ids are not reused, so the late release of an evicted session cannot remove a newer entry.
    id = ++nextUnproven_;
    unproven_.emplace_back(id, session);
  }
  std::weak_ptr<ScreenServer> weak = weak_from_this();
  session->SetUnprovenSlot(std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (const auto server = weak.lock()) server->LeaveUnproven(id);
  }));
  if (evicted) evicted->Evict();
  // Counted in one line, written when the count doubles.
  if (evictedCount != 0 && (evictedCount & (evictedCount - 1)) == 0) {
    // Reached only for powers of two: 4 & 3 is 0 and is reported, 6 & 5 is 4 and is not.
    ReportPlatformWarning("screens: " + std::to_string(evictedCount) +
                          " connections that showed no token were closed to make room for new ones");
  }
}

void ScreenServer::LeaveUnproven(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Finds nothing when the entry was already evicted, which is fine.
  std::erase_if(unproven_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace oxplatform

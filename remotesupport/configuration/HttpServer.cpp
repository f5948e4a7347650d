/*
 * Runs the listening socket of the local web server, decides which accepted sockets become
 * connections, and limits how often refusals are logged. The listener accepts one socket at a time
 * and passes it to the server, which checks the peer and the connection limit before it creates
 * and starts a connection. Server and listener each have a mutex; where both are needed the
 * server's is taken first, so the listener releases its own before it calls the server. Callbacks
 * hold the server weakly, so pending work does not keep it alive.
 */
#include "remotesupport/configuration/HttpServer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>
#include <boost/format.hpp>

#include <system_error>
#include <utility>
#include <vector>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "remotesupport/configuration/HttpResponseHandler.h"

namespace oxremotesupport {

namespace {

using boost::asio::ip::tcp;

// Accept failures that pass: the descriptors or memory run out for a while,
// or one connection went wrong before it was taken.
bool IsPassingAcceptFailure(const boost::system::error_code& error) {
  // The values below have their meaning only in the system category; the same number in another
  // category, such as Asio's own errors, would be misread.
  if (error.category() != boost::system::system_category()) return false;
  switch (static_cast<std::errc>(error.value())) {
    case std::errc::too_many_files_open:
    case std::errc::too_many_files_open_in_system:
    case std::errc::no_buffer_space:
    case std::errc::not_enough_memory:
    case std::errc::connection_aborted:
    case std::errc::protocol_error:
    case std::errc::operation_not_permitted:
    // Linux can report a network error already pending on the new connection as a failure of
    // accept itself, so these codes say nothing against the listening socket.
    case std::errc::network_down:
    case std::errc::network_unreachable:
    case std::errc::host_unreachable:
    case std::errc::no_protocol_option:
    case std::errc::operation_not_supported:
    case std::errc::interrupted:
    case std::errc::resource_unavailable_try_again:
      return true;
    default:
      return false;
  }
}

void CloseProfileSocket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// These function-local statics are built on first use, which the language makes thread-safe. The
// instance and the address are to be touched only with this mutex held.
std::mutex& ProfileServerMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<HttpServer>& ProfileServerInstance() {
  static std::shared_ptr<HttpServer> instance;
  return instance;
}
boost::asio::ip::address_v4& ProfileServerAddress() {
  static boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback();
  return address;
}

}  // namespace

// Without the pause, an accept that fails at once for lack of descriptors would be retried in a
// tight loop.
const boost::posix_time::time_duration HttpServer::kAcceptPause = boost::posix_time::seconds(1);
const boost::posix_time::time_duration HttpServer::kRefusalPeriod = boost::posix_time::seconds(1);

// The listening socket and its accept loop, on a strand of its own. The
// socket's calls from that strand and from Close are serialised by the
// listener's mutex (stop closes it from any thread).
class HttpServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  // The server is held weakly because it owns the listener; a strong pointer back would keep both
  // alive for ever.
  Listener(boost::asio::io_context& service, std::weak_ptr<HttpServer> server,
           const oxhelper::DeadlineTimerFactory& timers, SystemLogWriter systemLog)
      : service_(service),
        server_(std::move(server)),
        acceptor_(boost::asio::make_strand(service)),
        pause_(oxhelper::MakeDeadlineTimer(service, timers)),
        systemLog_(std::move(systemLog)) {}

  // Opens the socket, binds and listens; the system log's text when it cannot.
  const wchar_t* Open(const tcp::endpoint& endpoint) {
    std::lock_guard lock(mutex_);
    boost::system::error_code error;
    acceptor_.open(tcp::v4(), error);
    if (error) return L"SocketCreate failed";
    // Must be set before bind. It lets a restart bind a fixed port again while old connections on
    // it are still in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return L"setsocketopt failed";
    acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) return L"SocketSetAddress failed";
    // With port 0 requested, only the bound endpoint tells the real port: a request for 0 may give
    // 50123 here. If the query fails, the requested number is kept.
    const tcp::endpoint bound = acceptor_.local_endpoint(error);
    port_ = error ? endpoint.port() : bound.port();
    return nullptr;
  }

  std::uint16_t port() const {
    std::lock_guard lock(mutex_);
    return port_;
  }

  void Accept() {
    std::lock_guard lock(mutex_);
    // The pause timer may call this after Close, so the flag is checked before the acceptor is
    // used.
    if (closed_) return;
    // The new socket gets the I/O service's executor, not the listener's strand, while the
    // completion runs on the acceptor's strand. The handler never runs inside this call, so the
    // mutex held here, and the server's mutex held by start, are not locked twice.
    acceptor_.async_accept(service_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                 tcp::socket socket) {
      self->OnAccept(error, std::move(socket));
    });
  }

  // Stops accepting, from any thread; the accept loop ends without a retry.
  void Close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    // Closing completes a pending accept with an error; OnAccept then finds closed_ set and ends
    // the loop without logging a failure.
    acceptor_.close(ignored);
    pause_->Cancel();
  }

 private:
  void OnAccept(const boost::system::error_code& error, tcp::socket socket) {
    {
      // Checked before the error, since an accept may have succeeded just before Close and its
      // socket must then be closed here. The block ends the lock because the calls below take the
      // same mutex again.
      std::lock_guard lock(mutex_);
      if (closed_) {
        CloseProfileSocket(socket);
        return;
      }
    }
    if (error) return OnAcceptFailed(error);
    // This pointer may turn out to be the last owner. The server's destructor then runs here and
    // calls Close, which needs mutex_, so the lock must not be held.
    if (const std::shared_ptr<HttpServer> server = server_.lock()) {
      server->Admit(std::move(socket));
    } else {
      CloseProfileSocket(socket);
    }
    Accept();
  }

  void OnAcceptFailed(const boost::system::error_code& error) {
    systemLog_(L"accept failed");
    const bool passing = IsPassingAcceptFailure(error);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (passing) {
        // Held weakly, so a waiting timer does not prolong the listener's life. A cancelled wait
        // arrives with an error and does not resume accepting.
        std::weak_ptr<Listener> weak = shared_from_this();
        oxhelper::AsyncWaitOn(*pause_, kAcceptPause, acceptor_.get_executor(),
                              [weak](const boost::system::error_code& waited) {
                                const std::shared_ptr<Listener> listener = weak.lock();
                                if (!waited && listener) listener->Accept();
                              });
        return;
      }
      closed_ = true;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    }
    // Called after mutex_ is released: stop holds the server's mutex while it calls Close, so
    // taking the two in the opposite order here could deadlock.
    if (const std::shared_ptr<HttpServer> server = server_.lock()) server->ListenerFailed(this);
  }

  boost::asio::io_context& service_;
  const std::weak_ptr<HttpServer> server_;
  mutable std::mutex mutex_;
  tcp::acceptor acceptor_;
  const std::unique_ptr<oxhelper::IDeadlineTimer> pause_;
  const SystemLogWriter systemLog_;
  bool closed_ = false;
  std::uint16_t port_ = 0;
};

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
// because start and Admit hand out weak pointers to this object.
std::shared_ptr<HttpServer> HttpServer::Create(Settings settings) {
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(settings)));
}

// service_ and systemLog_ are read from settings_, which works because settings_ is declared
// before them. The I/O service is held by reference and must outlive the server.
HttpServer::HttpServer(Settings settings)
    : settings_(std::move(settings)),
      service_(settings_.service ? *settings_.service : oxhelper::GetIOService()),
      systemLog_(settings_.systemLog ? settings_.systemLog
                                     : SystemLogWriter([](const std::wstring& text) { oxhelper::SystemLog(text); })) {}

HttpServer::~HttpServer() {
  // A pending accept holds the listener: close it, or it would accept on.
  if (listener_) listener_->Close();
  // No lock is needed, as no owner is left. A connection's end callback can no longer lock its
  // weak pointer, so Forget cannot change the map during this loop.
  for (const auto& [id, weak] : connections_) {
    if (const std::shared_ptr<HttpConnection> connection = weak.lock()) connection->Close();
  }
}

std::shared_ptr<HttpServer> HttpServer::getInstance() {
  std::lock_guard lock(ProfileServerMutex());
  std::shared_ptr<HttpServer>& instance = ProfileServerInstance();
  if (!instance) {
    Settings settings;
    settings.address = ProfileServerAddress();
    settings.handlers = HttpResponseHandler::Factory();
    // The server is made but not started; the caller has to call start.
    instance = Create(std::move(settings));
  }
  return instance;
}

std::uint16_t HttpServer::InstancePort() {
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(ProfileServerMutex());
    // Only the pointer is copied under the process-wide mutex; the server is asked after its
    // release, so the two locks are not nested.
    server = ProfileServerInstance();
  }
  return server ? server->port() : 0;
}

void HttpServer::destroyInstance() {
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(ProfileServerMutex());
    server.swap(ProfileServerInstance());
  }
  if (server) server->stop();
}

bool HttpServer::SetBindAddress(const std::string& address) {
  boost::system::error_code error;
  const boost::asio::ip::address_v4 parsed = boost::asio::ip::make_address_v4(address, error);
  if (error || parsed.to_bytes()[0] != 127) return false;
  std::lock_guard lock(ProfileServerMutex());
  ProfileServerAddress() = parsed;
  return true;
}

bool HttpServer::start() {
  const wchar_t* failure = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    // Each start makes a new listener, since a closed one stays closed. If Open fails, this local
    // pointer is its only owner and the socket goes with it.
    auto listener = std::make_shared<Listener>(service_, weak_from_this(), settings_.timers, systemLog_);
    failure = listener->Open(tcp::endpoint(settings_.address, settings_.port));
    if (!failure) {
      listener_ = listener;
      // Set before accepting begins; Admit waits for this mutex and so finds the server running.
      running_ = true;
      listener->Accept();
    }
  }
  if (failure) systemLog_(failure);
  return failure == nullptr;
}

void HttpServer::stop() {
  std::map<std::uint64_t, std::weak_ptr<HttpConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Closed under the lock, so that a start after this one can bind again.
    if (listener_) listener_->Close();
    listener_.reset();
    // The connections are taken out under the lock and closed after it, because Forget takes the
    // same mutex. A Forget that comes later finds no entry and does nothing.
    connections.swap(connections_);
  }
  for (const auto& [id, weak] : connections) {
    if (const std::shared_ptr<HttpConnection> connection = weak.lock()) connection->Close();
  }
}

bool HttpServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::uint16_t HttpServer::port() const {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    listener = listener_;
  }
  return listener ? listener->port() : 0;
}

std::size_t HttpServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  std::size_t open = 0;
  // An entry can outlast its connection until Forget or the next Admit removes it, so the size of
  // the map would count too many.
  for (const auto& [id, weak] : connections_) open += weak.expired() ? 0 : 1;
  return open;
}

void HttpServer::Admit(tcp::socket socket) {
  boost::system::error_code error;
  // This fails when the peer has already gone; such a socket is closed like one from a foreign
  // address.
  const tcp::endpoint peer = socket.remote_endpoint(error);
  // The device's own browser only.
  if (error || peer.address() != boost::asio::ip::address(boost::asio::ip::address_v4::loopback())) {
    CloseProfileSocket(socket);
    return;
  }
  std::shared_ptr<HttpConnection> connection;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    // Ended connections are removed before the limit is tested. With 16 entries, two of them
    // expired, 14 remain and the socket is admitted; with 16 live ones it is refused.
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = it->second.expired() ? connections_.erase(it) : std::next(it);
    }
    if (!running_ || connections_.size() >= kMaxConnections) {
      // A socket that arrives after stop is closed too, but does not count as a refusal.
      refused = running_;
    } else {
      // Ids are not reused, so a late Forget cannot remove a newer connection's entry.
      const std::uint64_t id = ++nextConnection_;
      std::weak_ptr<HttpServer> weak = shared_from_this();
      HttpConnection::Settings connectionSettings{settings_.handlers, settings_.timers, [weak, id] {
                                                    if (const std::shared_ptr<HttpServer> server = weak.lock()) {
                                                      server->Forget(id);
                                                    }
                                                  }};
      connection = HttpConnection::Create(service_, std::move(socket), std::move(connectionSettings));
      connections_[id] = connection;
    }
  }
  if (!connection) {
    // Counted before the close, which the peer sees.
    if (refused) CountRefusal();
    // The socket was moved from only in the branch that made a connection, so it is still whole
    // here.
    CloseProfileSocket(socket);
    return;
  }
  connection->Start();
}

void HttpServer::ListenerFailed(const Listener* listener) {
  std::lock_guard lock(mutex_);
  // A stop and start may have put a new listener in place before the old one's failure arrives;
  // that report must not mark the new one as stopped.
  if (listener_.get() != listener) return;
  listener_.reset();
  running_ = false;
}

void HttpServer::Forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

void HttpServer::LogRefusals(std::uint64_t count) {
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"HttpServer: %1% connections refused") % count, 200);
  }
}

// Six refusals within one second give a line with 1 at once and a line with 5 when the period
// ends. If the next period brings none, the timer is left idle and the following refusal is again
// written at once.
void HttpServer::CountRefusal() {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    ++refused_;
    if (refusalPeriod_) return;
    // The first refusal is written at once; those of the next second together.
    count = std::exchange(refused_, 0);
    refusalPeriod_ = true;
    if (!refusalTimer_) refusalTimer_ = oxhelper::MakeDeadlineTimer(service_, settings_.timers);
    std::weak_ptr<HttpServer> weak = shared_from_this();
    refusalTimer_->AsyncWait(kRefusalPeriod, [weak](const boost::system::error_code& error) {
      const std::shared_ptr<HttpServer> server = weak.lock();
      if (!error && server) server->OnRefusalPeriod();
    });
  }
  LogRefusals(count);
}

void HttpServer::OnRefusalPeriod() {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = std::exchange(refused_, 0);
    if (count == 0) {
      refusalPeriod_ = false;
      return;
    }
    std::weak_ptr<HttpServer> weak = shared_from_this();
    // A period with refusals is followed by another, which keeps a lasting flood at one line a
    // period. refusalPeriod_ stays true meanwhile, so CountRefusal only counts and does not start
    // a second wait.
    refusalTimer_->AsyncWait(kRefusalPeriod, [weak](const boost::system::error_code& error) {
      const std::shared_ptr<HttpServer> server = weak.lock();
      if (!error && server) server->OnRefusalPeriod();
    });
  }
  LogRefusals(count);
}

}  // namespace oxremotesupport

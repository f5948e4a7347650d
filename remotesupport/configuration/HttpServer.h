#pragma once
// The local profile web server: the device's browser fetches the install
// page, the configuration profiles and the return page from it. One
// process-wide instance (getInstance) listens on a TCP port the system
// chooses at its start (not a fixed one another user could take first) of
// 127.0.0.1 (or of the loopback address SetBindAddress gave), serves only
// peers at 127.0.0.1, reads one request per connection (HttpConnection) and
// has a response handler answer it on the main queue.
//
// Accepting and reading run on the I/O service: the listener on a strand of
// its own, each connection on its own. At most kMaxConnections connections
// are open; further ones are closed at once, counted in one line a second,
// "HttpServer: %1% connections refused" (Warning, 200). An accept that fails
// for a passing reason (no descriptors, a connection aborted) writes "accept
// failed" to the system log and accepting resumes after a pause; any other
// failure also closes the listener and leaves the server not running, so
// that the next start begins again.
//
// start and stop may be called from any thread (two sessions may start the
// server); they are serialised under the server's mutex.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/DeadlineTimer.h"
#include "remotesupport/configuration/HttpConnection.h"
#include "remotesupport/configuration/IHttpResponseHandler.h"

namespace oxremotesupport {

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  static constexpr std::size_t kMaxConnections = 16;
  static const boost::posix_time::time_duration kAcceptPause;
  static const boost::posix_time::time_duration kRefusalPeriod;

  // Writes a text to the platform's system log.
  using SystemLogWriter = std::function<void(const std::wstring& text)>;

  struct Settings {
    boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback();
    // 0: a port the system chooses at the start.
    std::uint16_t port = 0;
    // Makes the handler of each request; none: every request is closed unanswered.
    HttpResponseHandlerFactory handlers;
    // The timers of the head's time limit, the accept pause and the
    // refusal line; none: the default factory.
    oxhelper::DeadlineTimerFactory timers;
    // None: oxhelper::SystemLog.
    SystemLogWriter systemLog;
    // None: oxhelper::GetIOService().
    boost::asio::io_context* service = nullptr;
  };

  static std::shared_ptr<HttpServer> Create(Settings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The process-wide server, made on first use: on the address of
  // SetBindAddress (127.0.0.1 when none was set), a port chosen at its start,
  // answering with the install pages and profiles (HttpResponseHandler).
  static std::shared_ptr<HttpServer> getInstance();
  // The port the process-wide server listens on; 0 when there is none or it
  // does not run (none is made).
  static std::uint16_t InstancePort();
  // Stops the process-wide server and drops it; the next getInstance makes a
  // new one.
  static void destroyInstance();
  // The address (dotted, in 127.0.0.0/8) that process-wide servers made from
  // now on listen on, so that several devices on one machine do not collide;
  // false, nothing changed, for any other text.
  static bool SetBindAddress(const std::string& address);

  // Listens and accepts; true when listening (or when already running). On
  // failure "SocketCreate failed", "setsocketopt failed" or "SocketSetAddress
  // failed" (also for a failed listen) goes to the system log and the server
  // stays not running.
  bool start();
  // Stops listening and closes every open connection.
  void stop();

  bool isRunning() const;
  // The port listened on; 0 when not running.
  std::uint16_t port() const;
  // The connections open now.
  std::size_t OpenConnections() const;

 private:
  class Listener;
  friend class Listener;

  explicit HttpServer(Settings settings);

  // From the listener's strand: an accepted connection.
  void Admit(boost::asio::ip::tcp::socket socket);
  // From the listener's strand: the listener has failed and closed.
  void ListenerFailed(const Listener* listener);
  void Forget(std::uint64_t id);
  void CountRefusal();
  void OnRefusalPeriod();
  void LogRefusals(std::uint64_t count);

  const Settings settings_;
  boost::asio::io_context& service_;
  const SystemLogWriter systemLog_;

  mutable std::mutex mutex_;  // guards what follows; nothing is called out under it
  bool running_ = false;
  std::shared_ptr<Listener> listener_;
  std::map<std::uint64_t, std::weak_ptr<HttpConnection>> connections_;
  std::uint64_t nextConnection_ = 0;
  std::unique_ptr<oxhelper::IDeadlineTimer> refusalTimer_;
  bool refusalPeriod_ = false;
  std::uint64_t refused_ = 0;
};

}  // namespace oxremotesupport

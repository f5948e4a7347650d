#pragma once
// The device's screens on a local page. The server listens on 127.0.0.1 only,
// on the port given (0: one chosen at start), and answers only requests that
// carry the token it made at start ("?t=TOKEN"); anything else gets 403.
//
// - "/" is the page: the windows drawn at their frames on a phone-sized
//   screen scaled to the browser window, with no asset or script from
//   anywhere but the page itself.
// - "/ws" is the page's WebSocket: the server sends a description of the
//   screen (ScreenElements) each time it changes, the page sends back "tap N"
//   for a click, which becomes the toolkit's own tap on the main thread, and
//   "text N TEXT" for what the user typed into a field or text view, which
//   the element takes as a paste (at most 64 KiB a message). Each connection
//   has at most one message under way: it reads the next one only once the
//   main thread has taken the last one.
// - "/image/N" is the N-th image of the current description.
//
// Connections: at most 32 that have shown the token (pages, sockets, images)
// and, apart from them, 8 that have not yet; a new connection past those 8
// closes the oldest of them, and a connection whose request head has not come
// within 2 seconds is closed, so that idle connections cannot hold the page.
//
// While no main loop runs (it has quit), the page is read-only: taps are
// ignored with one platform warning and the page is told so. The server runs
// on the I/O service it is given, each connection on a strand of its own.
#include "platform/ui/ScreenElements.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxplatform {

class ScreenServer : public std::enable_shared_from_this<ScreenServer> {
 public:
  // Listens on 127.0.0.1:port and follows the toolkit's changes; null, with
  // `error` set, when the port cannot be had.
  static std::shared_ptr<ScreenServer> Start(boost::asio::io_context& service, std::uint16_t port,
                                             std::string* error = nullptr);
  ~ScreenServer();
  ScreenServer(const ScreenServer&) = delete;
  ScreenServer& operator=(const ScreenServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/?t=TOKEN".
  std::string address() const;

  // Stops listening, closes the connections and stops following changes.
  // Waits (at most a few seconds) for the listener to close unless called on
  // the service's own thread. Any thread; repeated calls do nothing.
  void Stop();

  // The page as served (for tests of what it holds).
  static const std::string& PageHtml();

 private:
  class Listener;
  class HttpSession;
  class PageSocket;
  friend class HttpSession;
  friend class PageSocket;

  ScreenServer(boost::asio::io_context& service, std::string token);
  void SchedulePublish();
  void Publish();  // main thread
  // What a new page connection starts with.
  std::string CurrentDescription() const;
  bool ImageFile(std::uint64_t index, std::string& path) const;
  void AddSocket(const std::shared_ptr<PageSocket>& socket);
  // The user's tap, handed to the main thread; `done` is released once the
  // main thread took it (or dropped it).
  void DeliverTap(std::uint64_t id, std::shared_ptr<void> done);
  // The user's typing, the same way.
  void DeliverText(std::uint64_t id, std::string text, std::shared_ptr<void> done);
  // One of the connections that showed the token, held until the returned
  // slot goes; null when all are taken.
  std::shared_ptr<void> TakeConnection();
  // A new connection joins those that have not shown the token; the oldest of
  // them is closed when they are as many as allowed.
  void AdmitUnproven(const std::shared_ptr<HttpSession>& session);
  void LeaveUnproven(std::uint64_t id);

  boost::asio::io_context& service_;
  const std::string token_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Listener> listener_;
  std::atomic<bool> publishScheduled_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> connections_{0};
  ScreenElements elements_;  // main thread

  mutable std::mutex mutex_;  // guards what follows; nothing is called under it
  std::string description_;
  std::vector<std::string> images_;
  std::vector<std::weak_ptr<PageSocket>> sockets_;
  // The connections that have not shown the token yet, oldest first.
  std::deque<std::pair<std::uint64_t, std::weak_ptr<HttpSession>>> unproven_;
  std::uint64_t nextUnproven_ = 0;
  std::uint64_t evicted_ = 0;
};

}  // namespace oxplatform

#pragma once
// One connection of the local profile web server: reads one request's head
// (HttpRequestReader: at most 16 KiB, within kHeadTime of the start), hands
// it to a response handler on the main queue, writes what the handler sends
// and closes. A head that does not come in time or within the limit, a
// refused head and a peer that ends early close the connection unanswered.
// The answer, too, must be written within kAnswerTime of the head's end: a
// peer that stops reading does not hold a connection (one of the server's
// few) for good; what was not written then completes with false.
//
// The connection's state lives on its strand; SendResponse and Close may be
// called from any thread. Completions of sends run on the main queue.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/DeadlineTimer.h"
#include "remotesupport/configuration/HttpRequestReader.h"
#include "remotesupport/configuration/IHttpResponseHandler.h"

namespace oxremotesupport {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Runs on the main queue: true when the head and the body were written.
  using SendDone = std::function<void(bool sent)>;

  static const boost::posix_time::time_duration kHeadTime;
  static const boost::posix_time::time_duration kAnswerTime;

  struct Settings {
    // Makes the handler of the request; none (or a null handler) answers nothing.
    HttpResponseHandlerFactory handlers;
    // The timer of the head's time limit; none: the default factory.
    oxhelper::DeadlineTimerFactory timers;
    // Runs once, on the strand, when the connection has closed.
    std::function<void()> closed;
  };

  // A connection over an accepted socket of `service`; Start begins reading.
  static std::shared_ptr<HttpConnection> Create(boost::asio::io_context& service, Socket socket, Settings settings);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Start();
  // Closes the connection, unanswered if nothing was sent; sends not yet
  // written complete with false. Any thread.
  void Close();

  // Answers the request: "HTTP/1.1 200 OK" with exactly the fields
  // "Content-Type" (`contentType`), "Connection: close" and "Content-Length"
  // (the body's size in decimal), written first, then the body in a second
  // write. `done` runs on the main queue: false when a write failed or the
  // connection was closed before. Sends are written in the order made. Any
  // thread.
  void SendResponse(const std::string& contentType, std::string body, SendDone done);

  // The bytes of the head held so far (on the strand, or while no handler of
  // the connection runs).
  std::size_t HeldBytes() const { return reader_.Held(); }
  bool IsClosed() const { return closed_.load(); }
  // Where the connection was accepted: the server's address and port (empty
  // when the socket could not tell).
  const boost::asio::ip::tcp::endpoint& LocalEndpoint() const { return local_; }

 private:
  struct PendingResponse {
    std::string head;
    std::string body;
    SendDone done;
  };

  HttpConnection(boost::asio::io_context& service, Socket socket, Settings settings);

  void Read();
  void OnRead(const boost::system::error_code& error, std::size_t size);
  void HandOver();
  void Respond(const HttpRequestReader::Request& request);  // main queue
  void Queue(const std::shared_ptr<PendingResponse>& response);
  void WriteNext();
  void FailWrites();
  void Complete(const std::shared_ptr<PendingResponse>& response, bool sent);
  void FinishIfIdle();  // main queue
  void CloseNow();

  boost::asio::io_context& service_;
  Socket socket_;
  boost::asio::ip::tcp::endpoint local_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  const Settings settings_;
  std::unique_ptr<oxhelper::IDeadlineTimer> headTimer_;
  std::unique_ptr<oxhelper::IDeadlineTimer> answerTimer_;
  HttpRequestReader reader_;
  std::array<char, 4096> buffer_{};
  std::deque<std::shared_ptr<PendingResponse>> responses_;
  bool writing_ = false;
  std::atomic<bool> closed_{false};
  // Sends whose completion has not run yet, and whether the handler has
  // returned: the connection closes when both say it is done.
  std::atomic<int> outstanding_{0};
  bool handlerReturned_ = false;  // main queue
};

}  // namespace oxremotesupport

/*
 * Carries one HTTP exchange from the first read to the close. Reads repeat on the strand until the
 * request head is complete; the request then goes to the main queue, where a handler answers
 * through SendResponse. Responses travel back to the strand, are written one at a time, and report
 * their completion on the main queue. The connection closes itself once the handler has returned
 * and no send is outstanding; errors and the two timers close it earlier.
 */
#include "remotesupport/configuration/HttpConnection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <utility>

#include "platform/MainQueue.h"

namespace oxremotesupport {

namespace {
std::string ResponseHead(const std::string& contentType, std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nConnection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}
}  // namespace

const boost::posix_time::time_duration HttpConnection::kHeadTime = boost::posix_time::seconds(10);
const boost::posix_time::time_duration HttpConnection::kAnswerTime = boost::posix_time::seconds(60);

std::shared_ptr<HttpConnection> HttpConnection::Create(boost::asio::io_context& service, Socket socket,
                                                       Settings settings) {
  // Start is separate from construction because shared_from_this works only once a shared_ptr owns
  // the object.
  return std::shared_ptr<HttpConnection>(new HttpConnection(service, std::move(socket), std::move(settings)));
}

// The strand takes its executor from the member socket_, which is declared before it and so
// already holds the moved socket. The local endpoint is read now, since a closed socket could no
// longer tell it.
HttpConnection::HttpConnection(boost::asio::io_context& service, Socket socket, Settings settings)
    : service_(service),
      socket_(std::move(socket)),
      strand_(boost::asio::make_strand(socket_.get_executor())),
      settings_(std::move(settings)) {
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint local = socket_.local_endpoint(error);
  if (!error) local_ = local;
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::Start() {
  boost::asio::dispatch(strand_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->headTimer_ = oxhelper::MakeDeadlineTimer(self->service_, self->settings_.timers);
    std::weak_ptr<HttpConnection> weak = self;
    // The timer holds a weak pointer so that it does not keep the connection alive. The progress
    // test covers an expiry already queued when HandOver cancels the timer: a complete head must
    // not be cut off.
    oxhelper::AsyncWaitOn(*self->headTimer_, kHeadTime, self->strand_, [weak](const boost::system::error_code& error) {
      const std::shared_ptr<HttpConnection> connection = weak.lock();
      if (!error && connection && connection->reader_.progress() == HttpRequestReader::Progress::NeedMore) {
        connection->CloseNow();
      }
    });
    self->Read();
  });
}

void HttpConnection::Read() {
  // Feed drops bytes beyond Room(), so no more than that is read. Room is not 0 here, because Feed
  // refuses a head that fills it without ending.
  const std::size_t room = std::min(buffer_.size(), reader_.Room());
  socket_.async_read_some(
      boost::asio::buffer(buffer_.data(), room),
      boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                      std::size_t size) { self->OnRead(error, size); }));
}

void HttpConnection::OnRead(const boost::system::error_code& error, std::size_t size) {
  if (closed_) return;
  if (error) return CloseNow();
  switch (reader_.Feed(buffer_.data(), size)) {
    case HttpRequestReader::Progress::NeedMore:
      return Read();
    case HttpRequestReader::Progress::Refused:
      return CloseNow();
    case HttpRequestReader::Progress::Complete:
      return HandOver();
  }
}

void HttpConnection::HandOver() {
  if (headTimer_) headTimer_->Cancel();
  // The time limit includes the wait for the main queue and the handler's own work.
  answerTimer_ = oxhelper::MakeDeadlineTimer(service_, settings_.timers);
  std::weak_ptr<HttpConnection> weak = shared_from_this();
  oxhelper::AsyncWaitOn(*answerTimer_, kAnswerTime, strand_, [weak](const boost::system::error_code& error) {
    const std::shared_ptr<HttpConnection> connection = weak.lock();
    if (!error && connection) connection->CloseNow();
  });
  auto request = std::make_shared<const HttpRequestReader::Request>(reader_.TakeRequest());
  oxplatform::PostToMainQueue([self = shared_from_this(), request] { self->Respond(*request); });
}

// The handler must call SendResponse before it returns or is destroyed; with nothing outstanding
// by then, the connection closes unanswered.
void HttpConnection::Respond(const HttpRequestReader::Request& request) {
  if (closed_) return;
  std::unique_ptr<IHttpResponseHandler> handler;
  if (settings_.handlers) handler = settings_.handlers(request, shared_from_this());
  if (handler) handler->respondToClientRequest();
  handler.reset();
  handlerReturned_ = true;
  FinishIfIdle();
}

void HttpConnection::SendResponse(const std::string& contentType, std::string body, SendDone done) {
  // Counted in the caller's thread, before the post, so that FinishIfIdle sees the send even if
  // the strand has not queued it yet.
  ++outstanding_;
  // Braced initialisers are evaluated left to right, so the size is read before the body is moved.
  auto response = std::make_shared<PendingResponse>(
      PendingResponse{ResponseHead(contentType, body.size()), std::move(body), std::move(done)});
  boost::asio::post(strand_, [self = shared_from_this(), response] { self->Queue(response); });
}

void HttpConnection::Queue(const std::shared_ptr<PendingResponse>& response) {
  if (closed_) return Complete(response, false);
  responses_.push_back(response);
  if (!writing_) WriteNext();
}

void HttpConnection::WriteNext() {
  if (responses_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The response stays at the front until its body is written, which lets CloseNow find it; the
  // captured pointer keeps both buffers alive during the writes.
  const std::shared_ptr<PendingResponse> response = responses_.front();
  auto self = shared_from_this();
  boost::asio::async_write(
      socket_, boost::asio::buffer(response->head),
      boost::asio::bind_executor(strand_, [self, response](const boost::system::error_code& error, std::size_t) {
        if (error) return self->FailWrites();
        boost::asio::async_write(
            self->socket_, boost::asio::buffer(response->body),
            boost::asio::bind_executor(self->strand_,
                                       [self, response](const boost::system::error_code& bodyError, std::size_t) {
                                         if (bodyError) return self->FailWrites();
                                         self->responses_.pop_front();
                                         self->Complete(response, true);
                                         self->WriteNext();
                                       }));
      }));
}

void HttpConnection::FailWrites() {
  writing_ = false;
  std::deque<std::shared_ptr<PendingResponse>> failed;
  // The queue is emptied first so that CloseNow finds nothing to complete a second time. After an
  // earlier close, only the interrupted send is left here.
  failed.swap(responses_);
  for (const auto& response : failed) Complete(response, false);
  CloseNow();
}

void HttpConnection::Complete(const std::shared_ptr<PendingResponse>& response, bool sent) {
  oxplatform::PostToMainQueue([self = shared_from_this(), response, sent] {
    // The callback runs before the count drops, so it may send again: the count goes from 1 to 2
    // and back to 1, and the connection stays open.
    if (response->done) response->done(sent);
    --self->outstanding_;
    self->FinishIfIdle();
  });
}

void HttpConnection::FinishIfIdle() {
  if (handlerReturned_ && outstanding_.load() == 0) Close();
}

void HttpConnection::Close() {
  boost::asio::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
}

void HttpConnection::CloseNow() {
  // The exchange lets only the first call through, so timers, errors and Close may all end up here
  // and the closed callback still runs once.
  if (closed_.exchange(true)) return;
  if (headTimer_) headTimer_->Cancel();
  if (answerTimer_) answerTimer_->Cancel();
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The send being written completes through its write, which the close ends.
  std::deque<std::shared_ptr<PendingResponse>> waiting;
  waiting.swap(responses_);
  // With three sends queued and the first being written, the first goes back and the other two
  // complete with false. Completing the first here as well would run its callback twice and lower
  // outstanding_ twice.
  if (writing_ && !waiting.empty()) {
    responses_.push_back(waiting.front());
    waiting.pop_front();
  }
  for (const auto& response : waiting) Complete(response, false);
  if (settings_.closed) settings_.closed();
}

}  // namespace oxremotesupport

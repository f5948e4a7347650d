/*
 * Runs an HTTP/1 server on a loopback address, plain or over TLS, that gives clients scripted
 * answers or hands them to a responder. Each accepted socket becomes an HttpPeerConnection, which
 * parses requests from its input buffer, records them in the shared State and creates an Exchange
 * per request. The Exchange turns an answer into items on the connection's output queue, and the
 * next request is parsed once the body is taken and the answer is finished. Connections work on
 * the thread of the peer's io_context. Test threads reach them by posting to it, or through State
 * under its mutex and condition variable.
 */
#include "tests/peers/http/HttpServerPeer.h"

#include "tests/peers/certs/TlsTestCa.h"
#include "tests/peers/wire/PeerFailures.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest::peers {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kGeneratedPiece = 64 * 1024;
constexpr std::size_t kPatternPeriod = 23;
constexpr std::size_t kMaxChunkLine = 1024;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualNoCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (Upper(left[i]) != Upper(right[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the given text, so that text must outlive the result.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A token's characters (RFC 9110 5.6.2).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Gives the status line a phrase even for a status not listed.
      return "Status";
  }
}

// Interim answers, 204 and 304 have no body, so Respond() adds no framing field to them.
bool HasBodyByStatus(int status) { return status >= 200 && status != 204 && status != 304; }

// Writes lower-case digits without prefix or leading zeros, as a chunk's size line needs: 65536
// gives "10000".
std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// Built once and then shared by the generated bodies. It is one period longer than the largest
// piece, so a piece of 65536 bytes that starts at any phase from 0 to 22 still lies inside. This
// relies on PatternByte() repeating every kPatternPeriod bytes.
const std::string& Pattern() {
  static const std::string pattern = [] {
    std::string bytes(kGeneratedPiece + kPatternPeriod, ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = HttpServerPeer::PatternByte(i);
    return bytes;
  }();
  return pattern;
}

bool HasField(const HttpPeerFields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [name](const auto& field) { return EqualNoCase(field.first, name); });
}

}  // namespace

// Returns the values in the order received, with repeated fields kept apart; an absent field gives
// an empty list.
std::vector<std::string> HttpPeerRequest::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& field : fields) {
    if (EqualNoCase(field.first, name)) values.push_back(field.second);
  }
  return values;
}

HttpPeerAnswer HttpPeerAnswer::Status(int status, std::string body) {
  HttpPeerAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

HttpPeerAnswer HttpPeerAnswer::Redirect(int status, std::string location) {
  HttpPeerAnswer answer;
  answer.status = status;
  answer.fields.emplace_back("Location", std::move(location));
  return answer;
}

class HttpPeerConnection;

// Shared by the peer and its connections. The mutex guards the recorded requests, the script, the
// default answer, the counters and the held callbacks.
struct HttpServerPeer::State {
  explicit State(Options given) : options(std::move(given)) {}

  const Options options;
  // Null for a plain server. It is set before the first accept is posted and just read afterwards,
  // so it needs no lock.
  std::shared_ptr<boost::asio::ssl::context> tls;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<HttpPeerRequest> requests;
  std::deque<HttpPeerAnswer> script;
  HttpPeerAnswer defaultAnswer;
  std::size_t accepted = 0;
  std::size_t closed = 0;
  // What waits for Release(); run on the peer's thread.
  std::vector<std::function<void()>> held;
  // The connections that have not ended: they wait here for what the test
  // releases or a responder sends. Peer thread only.
  std::vector<std::shared_ptr<HttpPeerConnection>> connections;

  // Takes each scripted answer once, in the order in which request heads arrive over all
  // connections. When the script is empty, the default is copied and stays in place.
  HttpPeerAnswer NextAnswer() {
    std::lock_guard lock(mutex);
    if (script.empty()) return defaultAnswer;
    HttpPeerAnswer answer = std::move(script.front());
    script.pop_front();
    return answer;
  }
  // Stores a callback for the next Release() and wakes waiters, so WaitForHeld() sees the new
  // count.
  void Hold(std::function<void()> release) {
    {
      std::lock_guard lock(mutex);
      held.push_back(std::move(release));
    }
    changed.notify_all();
  }
  // Runs the change under the mutex, then wakes the waiters. The change must not call Update(),
  // Hold() or NextAnswer(), since the mutex is not recursive.
  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // The predicate runs with the mutex held and must not lock it again. The result is false if it
  // still does not hold when the time is up.
  template <class Predicate>
  bool Wait(Predicate predicate, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
};

namespace {

// The connection owns an Exchange and the Exchange calls the connection, so one has to be named
// before the other is defined. Connection methods that use the Exchange are defined after both
// classes.
class Exchange;

}  // namespace

// One accepted connection: reads requests one after the other, hands each to
// an exchange, writes what the exchange queues.
class HttpPeerConnection : public std::enable_shared_from_this<HttpPeerConnection> {
 public:
  HttpPeerConnection(std::shared_ptr<HttpServerPeer::State> state, boost::asio::ip::tcp::socket socket,
                     std::size_t number)
      : state_(std::move(state)), socket_(std::move(socket)), number_(number), chunk_(kReadChunk) {
    boost::system::error_code ignored;
    // Sends small writes at once instead of letting TCP wait to join them.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    if (state_->tls)
      tls_ = std::make_unique<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>>(socket_, *state_->tls);
  }

  // Separate from the constructor because shared_from_this() needs an object already owned by a
  // shared_ptr.
  void Start() {
    if (!tls_) {
      Process();
      return;
    }
    tls_->async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                            if (error) {
                              self->Ended();
                              return;
                            }
                            // Known once the handshake is done, and needed before Process(), where
                            // ParseHead() copies it into the request.
                            self->tlsResumed_ = SSL_session_reused(self->tls_->native_handle()) == 1;
                            self->Process();
                          });
  }

  // Ends the connection without a TLS close_notify and without draining. Operations still pending
  // complete with an error and reach Ended() again, which then returns at once.
  void CloseNow() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    Ended();
  }

  // What an exchange queues, in order.
  void Send(std::string bytes) { Queue(Item{Item::kBytes, std::move(bytes)}); }
  void SendGenerated(std::uint64_t length, bool chunked, std::size_t chunkSize) {
    Item item{Item::kGenerate, {}};
    item.remaining = length;
    item.chunked = chunked;
    // The upper limit keeps a piece inside Pattern(). The lower limit matters too: with a size of
    // 0 the remaining length would not shrink, and the first chunk would read as the end of the
    // body.
    item.chunkSize = std::max<std::size_t>(1, std::min(chunkSize, kGeneratedPiece));
    Queue(std::move(item));
  }
  void QueueReset() { Queue(Item{Item::kReset, {}}); }
  void QueueClose() { Queue(Item{Item::kClose, {}}); }
  void QueueFinished() { Queue(Item{Item::kFinished, {}}); }

  // Reading of the body stops once so many of its bytes were taken, until Release().
  void StallAfter(std::uint64_t bytes) { stallAt_ = bytes; }
  // Sent raw bytes end the exchange: nothing more is read as a request.
  void StopParsing() { phase_ = Phase::kDraining; }
  // The body of the current request is complete (now, or when it is).
  void WhenBodyComplete(std::function<void()> then) {
    // A draining connection takes no more of the body, so waiting for its end would hold the
    // callback back for good.
    if (phase_ == Phase::kAfterBody || phase_ == Phase::kDraining) {
      then();
    } else {
      afterBody_ = std::move(then);
    }
  }

  bool IsTls() const { return tls_ != nullptr; }
  bool TlsResumed() const { return tlsResumed_; }
  // The cast rests on the socket having been accepted on an io_context.
  boost::asio::io_context& Io() { return static_cast<boost::asio::io_context&>(socket_.get_executor().context()); }
  const std::shared_ptr<HttpServerPeer::State>& PeerState() const { return state_; }

 private:
  // A request goes from kHead through kBody to kAfterBody and back to kHead. kDraining drops
  // further input and leads just to kEnded, which is final.
  enum class Phase { kHead, kBody, kAfterBody, kDraining, kEnded };
  // Each chunk passes kSize, kData and kDataEnd; a size of 0 leads to kTrailer, whose blank line
  // ends the body.
  enum class ChunkState { kSize, kData, kDataEnd, kTrailer };
  // The fields after bytes matter to kGenerate alone. Such an item stays at the front of the queue
  // while its body is produced piece by piece, so a long body is not held in memory whole.
  struct Item {
    enum Kind { kBytes, kGenerate, kReset, kClose, kFinished } kind;
    std::string bytes;
    std::uint64_t remaining = 0;
    std::uint64_t offset = 0;
    bool chunked = false;
    std::size_t chunkSize = kGeneratedPiece;
  };

  void Queue(Item item) {
    if (phase_ == Phase::kEnded) return;
    out_.push_back(std::move(item));
    WriteNext();
  }

  void ReadMore() {
    // One read at a time, because chunk_ is the single buffer that reads go into.
    if (reading_ || phase_ == Phase::kEnded) return;
    reading_ = true;
    auto done = [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
      self->reading_ = false;
      if (error) {
        self->ClientEnded();
        return;
      }
      if (self->phase_ == Phase::kDraining) {
        self->ReadMore();
        return;
      }
      self->input_.append(self->chunk_.data(), length);
      self->Process();
    };
    if (tls_) {
      tls_->async_read_some(boost::asio::buffer(chunk_), std::move(done));
    } else {
      socket_.async_read_some(boost::asio::buffer(chunk_), std::move(done));
    }
  }

  void Process();
  bool ParseHead(std::string_view head);
  // Takes what it can of the body from input_; true once it is complete.
  bool TakeBody(bool& failed);
  void Deliver(std::string_view piece);
  void BodyComplete();
  void Fail(int status);

  // Handles queue items in order until one starts a write. The write's handler calls this again,
  // so at most one write is under way and the bytes keep their order.
  void WriteNext() {
    if (writing_ || phase_ == Phase::kEnded) return;
    while (!out_.empty() && !writing_ && phase_ != Phase::kEnded) {
      Item& item = out_.front();
      switch (item.kind) {
        case Item::kBytes: {
          if (item.bytes.empty()) {
            out_.pop_front();
            continue;
          }
          Write(std::move(item.bytes));
          out_.pop_front();
          return;
        }
        case Item::kGenerate: {
          if (item.remaining == 0) {
            // Copied out because pop_front() destroys the item. The closing chunk then goes to the
            // front, ahead of whatever was queued behind the body.
            const bool chunked = item.chunked;
            out_.pop_front();
            if (chunked) out_.push_front(Item{Item::kBytes, "0\r\n\r\n"});
            continue;
          }
          // A body of 150000 bytes with a size of 65536 goes out as 65536, 65536 and 18928 bytes.
          // The second piece starts at phase 65536 % 23 = 9, so the pattern runs on without a
          // break.
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(item.remaining, item.chunkSize));
          const std::string_view piece(Pattern().data() + item.offset % kPatternPeriod, take);
          std::string bytes;
          if (item.chunked) {
            bytes = Hex(take) + "\r\n";
            bytes.append(piece);
            bytes += "\r\n";
          } else {
            bytes.assign(piece);
          }
          item.offset += take;
          item.remaining -= take;
          Write(std::move(bytes));
          return;
        }
        case Item::kReset: {
          out_.clear();
          boost::system::error_code ignored;
          // Linger with a time of zero makes close() drop the connection with an RST in place of
          // the usual FIN.
          socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
          socket_.close(ignored);
          Ended();
          return;
        }
        case Item::kClose: {
          out_.clear();
          EndOurSide();
          return;
        }
        case Item::kFinished: {
          // Removed before Process() runs, because that may parse a request already buffered and
          // queue its answer. The nested WriteNext() would otherwise meet this same item again. If
          // it started a write, the loop ends on writing_.
          out_.pop_front();
          answerFinished_ = true;
          Process();
          if (phase_ == Phase::kEnded) return;
          continue;
        }
      }
    }
  }

  void Write(std::string bytes) {
    writing_ = true;
    // The handler shares ownership of the bytes, since the buffer must stay valid until the
    // asynchronous write completes.
    auto owned = std::make_shared<std::string>(std::move(bytes));
    auto done = [self = shared_from_this(), owned](const boost::system::error_code& error, std::size_t) {
      self->writing_ = false;
      if (error) {
        self->ClientEnded();
        return;
      }
      self->WriteNext();
    };
    if (tls_) {
      boost::asio::async_write(*tls_, boost::asio::buffer(*owned), std::move(done));
    } else {
      boost::asio::async_write(socket_, boost::asio::buffer(*owned), std::move(done));
    }
  }

  // Plain: a FIN, then what the client still sends is read and dropped until
  // it ends too. TLS: close_notify, then the client's end.
  void EndOurSide() {
    phase_ = Phase::kDraining;
    if (tls_) {
      tls_->async_shutdown([self = shared_from_this()](const boost::system::error_code&) { self->ClientEnded(); });
      return;
    }
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::socket_base::shutdown_send, ignored);
    // If a read is already pending, this returns at once; that read's handler sees kDraining and
    // goes on dropping input.
    ReadMore();
  }

  void ClientEnded() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    Ended();
  }

  // Reached from several paths, so the phase check makes sure the connection is counted as closed
  // once. It must run on the peer's thread, as it changes the connection list.
  void Ended() {
    if (phase_ == Phase::kEnded) return;
    // Erasing the list entry may drop the last other reference, and state_ is still used after
    // that.
    const std::shared_ptr<HttpPeerConnection> self = shared_from_this();  // until this returns
    phase_ = Phase::kEnded;
    out_.clear();
    auto& connections = state_->connections;
    connections.erase(std::remove(connections.begin(), connections.end(), self), connections.end());
    state_->Update([this] { ++state_->closed; });
  }

  std::shared_ptr<HttpServerPeer::State> state_;
  boost::asio::ip::tcp::socket socket_;
  // Refers to socket_ and is therefore declared after it, so that it is destroyed first.
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  bool tlsResumed_ = false;
  const std::size_t number_;
  std::vector<char> chunk_;
  // Bytes received but not yet used. After a body it may already hold the start of the next
  // request.
  std::string input_;
  bool reading_ = false;
  bool writing_ = false;
  std::deque<Item> out_;
  Phase phase_ = Phase::kHead;

  // The current request.
  std::shared_ptr<Exchange> exchange_;
  // An index and not a pointer, because other connections append to the request list and may move
  // its elements.
  std::size_t record_ = 0;
  bool answerFinished_ = false;
  std::function<void()> afterBody_;
  bool chunked_ = false;
  std::uint64_t fixedRemaining_ = 0;
  ChunkState chunkState_ = ChunkState::kSize;
  std::uint64_t chunkRemaining_ = 0;
  std::uint64_t bodyTaken_ = 0;
  std::optional<std::uint64_t> stallAt_;
  // Set while the body waits for Release(); Process() then starts no read, so unread data backs up
  // towards the client.
  bool stalled_ = false;
};

namespace {

// Holds its connection weakly, as the connection owns the exchange and a strong pointer would form
// a cycle. A responder may keep an exchange after the connection is gone; its sending calls then
// do nothing. These calls are posted to the peer's thread and run in the order made.
class Exchange : public HttpPeerExchange, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(const std::shared_ptr<HttpPeerConnection>& connection, HttpPeerRequest head)
      : connection_(connection), head_(std::move(head)) {}

  const HttpPeerRequest& Request() const override { return head_; }
  // Stored directly, without a post or a lock. Set it inside the responder, which runs before the
  // first piece of the body is delivered.
  void OnBody(std::function<void(std::string_view, bool)> handler) override { onBody_ = std::move(handler); }
  void Answer(HttpPeerAnswer answer) override {
    Run([answer = std::move(answer)](Exchange& self, HttpPeerConnection& connection) {
      self.Scripted(connection, answer);
    });
  }
  void SendInterim(int status) override {
    Run([status](Exchange&, HttpPeerConnection& connection) {
      connection.Send("HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n\r\n");
    });
  }
  void SendHead(int status, const HttpPeerFields& fields, bool chunked) override {
    Run([status, fields, chunked](Exchange& self, HttpPeerConnection& connection) {
      // Remembered on the peer's thread, so the SendBody() and Finish() steps posted later frame
      // their bytes to match this head.
      self.chunked_ = chunked;
      std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
      for (const auto& field : fields) head += field.first + ": " + field.second + "\r\n";
      if (chunked) head += "Transfer-Encoding: chunked\r\n";
      connection.Send(head + "\r\n");
    });
  }
  void SendBody(std::string bytes) override {
    Run([bytes = std::move(bytes)](Exchange& self, HttpPeerConnection& connection) {
      // An empty chunk would be written as "0", which ends a chunked body. A normal one, such as
      // "hello", becomes "5\r\nhello\r\n".
      if (bytes.empty()) return;
      connection.Send(self.chunked_ ? Hex(bytes.size()) + "\r\n" + bytes + "\r\n" : bytes);
    });
  }
  void Finish() override {
    Run([](Exchange& self, HttpPeerConnection& connection) {
      if (self.chunked_) connection.Send("0\r\n\r\n");
      // Without this item the connection stays in kAfterBody and does not go on to the client's
      // next request.
      connection.QueueFinished();
    });
  }
  void Reset() override {
    Run([](Exchange&, HttpPeerConnection& connection) { connection.QueueReset(); });
  }
  void Close() override {
    Run([](Exchange&, HttpPeerConnection& connection) { connection.QueueClose(); });
  }

  void BodyPiece(std::string_view piece) {
    if (onBody_) onBody_(piece, false);
  }
  void BodyEnd() {
    if (onBody_) onBody_({}, true);
  }

  // The scripted behaviour, on the peer's thread.
  void Scripted(HttpPeerConnection& connection, const HttpPeerAnswer& answer) {
    if (answer.raw) {
      // Parsing stops before the raw bytes go out, so the rest of this request, its body included,
      // is not read as input.
      connection.StopParsing();
      connection.Send(*answer.raw);
      connection.QueueClose();
      return;
    }
    if (answer.interim100) connection.Send("HTTP/1.1 100 Continue\r\n\r\n");
    if (answer.stallReadAfter) connection.StallAfter(*answer.stallReadAfter);
    // The callback may sit in the connection or in State::held for a long time. A weak pointer
    // keeps it from holding the exchange alive after the connection has ended.
    std::weak_ptr<Exchange> weak = shared_from_this();
    auto respond = [weak, answer]() {
      std::shared_ptr<Exchange> self = weak.lock();
      if (!self) return;
      if (answer.held) {
        std::shared_ptr<HttpPeerConnection> connection = self->connection_.lock();
        if (!connection) return;
        connection->PeerState()->Hold([weak, answer] {
          if (std::shared_ptr<Exchange> again = weak.lock()) again->Respond(answer);
        });
        return;
      }
      self->Respond(answer);
    };
    if (answer.answerBeforeBody) {
      respond();
    } else {
      connection.WhenBodyComplete(respond);
    }
  }

 private:
  // Posts even when called on the peer's thread, so a responder's steps run after ParseHead() has
  // returned. The connection is looked up again when the step runs, as it may have ended in
  // between.
  template <class Step>
  void Run(Step step) {
    std::shared_ptr<HttpPeerConnection> connection = connection_.lock();
    if (!connection) return;
    boost::asio::post(connection->Io(), [self = shared_from_this(), step = std::move(step)]() {
      if (std::shared_ptr<HttpPeerConnection> alive = self->connection_.lock()) step(*self, *alive);
    });
  }

  void Respond(const HttpPeerAnswer& answer) {
    std::shared_ptr<HttpPeerConnection> connection = connection_.lock();
    if (!connection) return;
    if (answer.delay.count() > 0) {
      auto timer = std::make_shared<boost::asio::steady_timer>(connection->Io(), answer.delay);
      HttpPeerAnswer now = answer;
      // The second call must find no delay, or it would start another timer. The handler owns the
      // timer, because destroying it would cancel the wait.
      now.delay = std::chrono::milliseconds(0);
      timer->async_wait([self = shared_from_this(), timer, now](const boost::system::error_code& error) {
        if (!error) self->Respond(now);
      });
      return;
    }
    // A generated body takes the place of the answer's own body text.
    const std::uint64_t length = answer.generatedBodyLength > 0 ? answer.generatedBodyLength : answer.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       (answer.reason.empty() ? ReasonPhrase(answer.status) : answer.reason) + "\r\n";
    for (const auto& field : answer.fields) head += field.first + ": " + field.second + "\r\n";
    // An answer that brings its own framing field gets no second one.
    const bool framed = HasField(answer.fields, "Content-Length") || HasField(answer.fields, "Transfer-Encoding");
    if (!framed && HasBodyByStatus(answer.status)) {
      head += answer.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (answer.close) head += "Connection: close\r\n";
    connection->Send(head + "\r\n");
    // The head still declares the full length: with a body of 10 bytes and a reset after 4, it
    // says 10, four bytes follow, and then the connection is reset.
    const std::uint64_t sent = answer.resetAfterBodyBytes ? std::min(*answer.resetAfterBodyBytes, length) : length;
    if (answer.generatedBodyLength > 0) {
      connection->SendGenerated(sent, answer.chunked && !answer.resetAfterBodyBytes, answer.chunkSize);
    } else if (answer.chunked) {
      const std::size_t size = std::max<std::size_t>(1, answer.chunkSize);
      // Ten bytes with a chunk size of 4 go out as chunks of 4, 4 and 2.
      for (std::size_t at = 0; at < sent; at += size) {
        const std::string piece = answer.body.substr(at, std::min<std::size_t>(size, sent - at));
        connection->Send(Hex(piece.size()) + "\r\n" + piece + "\r\n");
      }
      // Left out before a reset, so the client sees a chunked body that has not ended.
      if (!answer.resetAfterBodyBytes) connection->Send("0\r\n\r\n");
    } else {
      connection->Send(answer.body.substr(0, sent));
    }
    if (answer.resetAfterBodyBytes) {
      connection->QueueReset();
      return;
    }
    connection->QueueFinished();
    if (answer.close) connection->QueueClose();
  }

  std::weak_ptr<HttpPeerConnection> connection_;
  HttpPeerRequest head_;
  std::function<void(std::string_view, bool)> onBody_;
  bool chunked_ = false;
};

}  // namespace

// Works through the buffered input as far as it goes. It returns when it has to wait for bytes,
// for the answer's end or for Release(), and whichever of these comes calls it again.
void HttpPeerConnection::Process() {
  for (;;) {
    switch (phase_) {
      case Phase::kHead: {
        std::size_t end = input_.find("\r\n\r\n");
        std::size_t skip = 4;
        // A head may also end with two bare line feeds; the earlier of the two endings counts.
        const std::size_t bare = input_.find("\n\n");
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
          end = bare;
          skip = 2;
        }
        if (end == std::string::npos) {
          // Limits a head whose end has not come yet. The check further down covers one that
          // arrived complete but is too long.
          if (input_.size() > state_->options.maxHead) {
            Fail(431);
            return;
          }
          ReadMore();
          return;
        }
        if (end > state_->options.maxHead) {
          Fail(431);
          return;
        }
        // A copy, because ParseHead() works with views and the buffer is cut on the next line.
        // What stays in the buffer belongs to the body.
        const std::string head = input_.substr(0, end);
        input_.erase(0, end + skip);
        if (!ParseHead(head)) {
          Fail(400);
          return;
        }
        continue;
      }
      case Phase::kBody: {
        bool failed = false;
        const bool complete = TakeBody(failed);
        if (failed) {
          Fail(400);
          return;
        }
        if (complete) {
          BodyComplete();
          continue;
        }
        // Nothing is read while stalled; the callback stored with Hold() calls Process() after the
        // release.
        if (stalled_) return;
        ReadMore();
        return;
      }
      case Phase::kAfterBody:
        // The kFinished item sets the flag and calls Process() again. If the answer was finished
        // before the body, the flag is already set here.
        if (!answerFinished_) return;
        phase_ = Phase::kHead;
        exchange_.reset();
        continue;
      case Phase::kDraining:
      case Phase::kEnded:
        return;
    }
  }
}

// Splits the head into lines, checks them, records the request, works out the body's framing and
// hands over to the responder or the script. A false result makes Process() answer 400.
bool HttpPeerConnection::ParseHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  // Blank lines before a request line are to be ignored (RFC 9112 2.2).
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  if (lines.empty()) return false;

  HttpPeerRequest request;
  request.connection = number_;
  request.tls = IsTls();
  request.tlsResumed = tlsResumed_;
  request.requestLine = std::string(lines.front());
  const std::size_t firstSpace = lines.front().find(' ');
  const std::size_t lastSpace = lines.front().rfind(' ');
  // The target is what lies between the first and the last space, so it may contain spaces itself:
  // "GET /a b HTTP/1.1" has the target "/a b". A line with a single space is refused.
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
  request.method = std::string(lines.front().substr(0, firstSpace));
  request.target = std::string(lines.front().substr(firstSpace + 1, lastSpace - firstSpace - 1));
  request.version = std::string(lines.front().substr(lastSpace + 1));
  if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/1.", 0) != 0) return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A folded line (obsolete) is refused.
    if (line.empty() || IsBlank(line.front())) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    // This also refuses a blank between the name and the colon, since a blank is no token
    // character.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    request.fields.emplace_back(std::string(name), std::string(TrimBlanks(line.substr(colon + 1))));
  }

  // Recorded also when its framing is refused below.
  state_->Update([&] {
    record_ = state_->requests.size();
    state_->requests.push_back(request);
  });

  const std::vector<std::string> codings = request.Values("Transfer-Encoding");
  const std::vector<std::string> lengths = request.Values("Content-Length");
  // Both, or lengths that differ, leave the body's end unclear (RFC 9112 6.3).
  if (!codings.empty() && !lengths.empty()) return false;
  chunked_ = false;
  fixedRemaining_ = 0;
  if (!codings.empty()) {
    // The last coding listed has to be chunked, as in "gzip, chunked"; otherwise the end of the
    // body could not be found.
    const std::string& last = codings.back();
    const std::size_t comma = last.rfind(',');
    const std::string_view coding =
        TrimBlanks(comma == std::string::npos ? std::string_view(last) : std::string_view(last).substr(comma + 1));
    if (!EqualNoCase(coding, "chunked")) return false;
    chunked_ = true;
  } else if (!lengths.empty()) {
    for (const std::string& length : lengths) {
      // Repeated lengths pass if they are identical. Nineteen digits fit into 64 bits, so the
      // conversion below cannot overflow.
      if (length != lengths.front() || length.empty() || length.size() > 19) return false;
      if (!std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    }
    fixedRemaining_ = std::stoull(lengths.front());
  }
  request.chunked = chunked_;
  // The state of the previous request is reset before the answer is chosen, because Scripted() may
  // set the stall point and the body callback.
  chunkState_ = ChunkState::kSize;
  chunkRemaining_ = 0;
  bodyTaken_ = 0;
  stallAt_.reset();
  stalled_ = false;
  answerFinished_ = false;
  afterBody_ = nullptr;
  state_->Update([&] { state_->requests[record_].chunked = chunked_; });

  // Has to come before the answer starts: a raw answer moves the phase on to kDraining, and
  // setting kBody later would undo that.
  phase_ = Phase::kBody;
  exchange_ = std::make_shared<Exchange>(shared_from_this(), std::move(request));
  // With a responder the script is left untouched.
  if (state_->options.responder) {
    state_->options.responder(exchange_);
  } else {
    exchange_->Scripted(*this, state_->NextAnswer());
  }
  return true;
}

bool HttpPeerConnection::TakeBody(bool& failed) {
  if (phase_ != Phase::kBody) return false;
  // Counts how many bytes may still be delivered before the stall point; without one there is no
  // limit.
  const auto allowance = [this]() -> std::uint64_t {
    if (!stallAt_) return UINT64_MAX;
    return *stallAt_ > bodyTaken_ ? *stallAt_ - bodyTaken_ : 0;
  };
  // Returns true just when this call begins the stall. Callers therefore test stalled_ as well,
  // for a stall that began earlier.
  const auto stallIfDue = [this, &allowance]() {
    if (!stallAt_ || allowance() > 0 || stalled_) return false;
    stalled_ = true;
    std::weak_ptr<HttpPeerConnection> weak = shared_from_this();
    state_->Hold([weak] {
      std::shared_ptr<HttpPeerConnection> self = weak.lock();
      if (!self || !self->stalled_) return;
      self->stalled_ = false;
      // With the stall point removed, the rest of the body flows without a second stop.
      self->stallAt_.reset();
      self->Process();
    });
    return true;
  };
  if (!chunked_) {
    while (fixedRemaining_ > 0 && !input_.empty()) {
      // With a length of 10, a stall after 4 and the whole body buffered, the first turn delivers
      // 4 bytes. The second stalls here and leaves 6 in the buffer.
      if (stallIfDue() || stalled_) return false;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>({fixedRemaining_, input_.size(), allowance()}));
      Deliver(std::string_view(input_).substr(0, take));
      input_.erase(0, take);
      fixedRemaining_ -= take;
    }
    // Begins the stall even when the buffer ran empty exactly at the stall point, so that Hold()
    // is not put off until more bytes arrive.
    if (fixedRemaining_ > 0) stallIfDue();
    return fixedRemaining_ == 0;
  }
  for (;;) {
    switch (chunkState_) {
      case ChunkState::kSize: {
        const std::size_t end = input_.find('\n');
        if (end == std::string::npos) {
          // Without a line feed the line may still be growing; it fails once it is longer than the
          // limit.
          failed = input_.size() > kMaxChunkLine;
          return false;
        }
        std::string_view line(input_.data(), end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Chunk extensions after a semicolon are dropped: "1a;x=y" gives the size 0x1A = 26.
        const std::string_view size = TrimBlanks(line.substr(0, line.find(';')));
        // Sixteen hex digits are 64 bits, so the sum below cannot overflow.
        if (size.empty() || size.size() > 16) {
          failed = true;
          return false;
        }
        std::uint64_t value = 0;
        for (char c : size) {
          int digit = -1;
          if (c >= '0' && c <= '9') digit = c - '0';
          if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
          if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
          if (digit < 0) {
            failed = true;
            return false;
          }
          value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        input_.erase(0, end + 1);
        chunkRemaining_ = value;
        chunkState_ = value == 0 ? ChunkState::kTrailer : ChunkState::kData;
        continue;
      }
      case ChunkState::kData: {
        if (input_.empty()) {
          stallIfDue();
          return false;
        }
        if (stallIfDue() || stalled_) return false;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>({chunkRemaining_, input_.size(), allowance()}));
        Deliver(std::string_view(input_).substr(0, take));
        input_.erase(0, take);
        chunkRemaining_ -= take;
        if (chunkRemaining_ == 0) chunkState_ = ChunkState::kDataEnd;
        continue;
      }
      case ChunkState::kDataEnd: {
        // A lone line feed is enough to go on, while any other single byte waits for a second one.
        if (input_.size() < 2 && input_ != "\n") return false;
        if (input_.rfind("\r\n", 0) == 0) {
          input_.erase(0, 2);
        } else if (input_.rfind("\n", 0) == 0) {
          input_.erase(0, 1);
        } else {
          failed = true;
          return false;
        }
        chunkState_ = ChunkState::kSize;
        continue;
      }
      case ChunkState::kTrailer: {
        const std::size_t end = input_.find('\n');
        if (end == std::string::npos) {
          failed = input_.size() > state_->options.maxHead;
          return false;
        }
        const bool blank = end == 0 || (end == 1 && input_[0] == '\r');
        // Trailer lines are dropped one by one and not recorded; the blank line completes the
        // body.
        input_.erase(0, end + 1);
        if (blank) return true;
        continue;
      }
    }
  }
}

// The piece is a view into input_, so callers cut the buffer after this returns, and a body
// handler must copy what it wants to keep.
void HttpPeerConnection::Deliver(std::string_view piece) {
  if (piece.empty()) return;
  bodyTaken_ += piece.size();
  const std::size_t cap = state_->options.maxRecordedBody;
  state_->Update([&] {
    HttpPeerRequest& request = state_->requests[record_];
    request.bodyLength += piece.size();
    // The recorded body stops at the cap while bodyLength counts on. With a cap of 100 and 250
    // bytes received, the record holds 100 bytes and the length 250.
    if (request.body.size() < cap) request.body.append(piece.substr(0, cap - request.body.size()));
  });
  if (exchange_) exchange_->BodyPiece(piece);
}

void HttpPeerConnection::BodyComplete() {
  phase_ = Phase::kAfterBody;
  state_->Update([&] { state_->requests[record_].complete = true; });
  std::shared_ptr<Exchange> exchange = exchange_;
  if (exchange) exchange->BodyEnd();
  if (afterBody_) {
    // Taken out of the member before the call, so the callback is run once and a new one set
    // meanwhile is not overwritten.
    std::function<void()> then = std::move(afterBody_);
    afterBody_ = nullptr;
    then();
  }
}

void HttpPeerConnection::Fail(int status) {
  // Set first, so that input already buffered is not parsed as another request while the error
  // answer goes out.
  phase_ = Phase::kDraining;
  Send("HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  QueueClose();
}

HttpServerPeer::HttpServerPeer(LoopbackBlock& block, Options options)
    : options_(std::move(options)), state_(std::make_shared<State>(options_)), acceptor_(service_.Io()) {
  boost::system::error_code ec;
  if (options_.ipv6Loopback) {
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v6::loopback(), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs if the ones before it succeeded, so ec keeps the first error for the message
    // below.
    if (!ec) acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(64, ec);
  } else {
    ec = block.Listen(acceptor_, options_.host, options_.port, 64);
  }
  if (ec) {
    std::ostringstream message;
    message << "HTTP server peer cannot listen on "
            << (options_.ipv6Loopback ? std::string("[::1]")
                                      : "127." + std::to_string(block.A()) + "." + std::to_string(block.B()) + "." +
                                            std::to_string(options_.host))
            << ":" << options_.port << ": " << ec.message();
    ReportPeerFailure(message.str());
    // The peer stays without an accept loop, and listening_ is not set.
    return;
  }
  if (options_.tls) {
    boost::system::error_code ignored;
    const std::string address = acceptor_.local_endpoint(ignored).address().to_string();
    // Made after the bind, because the certificate is requested for the address the acceptor
    // really has.
    const TlsTestCa::Identity identity = TlsTestCa::Get().ServerIdentity({address}, {"localhost"});
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    context->use_certificate_chain(boost::asio::buffer(identity.certificatePem));
    context->use_private_key(boost::asio::buffer(identity.privateKeyPem), boost::asio::ssl::context::pem);
    // OpenSSL resumes a session only if its id context matches the one set here; 6 is the length
    // of the name.
    SSL_CTX_set_session_id_context(context->native_handle(), reinterpret_cast<const unsigned char*>("oxtest"), 6);
    state_->tls = std::move(context);
  }
  listening_ = true;
  boost::system::error_code ignored;
  endpoint_ = acceptor_.local_endpoint(ignored);
  boost::asio::post(service_.Io(), [this] { AcceptNext(); });
}

// Closing is done on the peer's thread, where the connections and the acceptor are used. The
// destructor waits for it before it stops the service.
HttpServerPeer::~HttpServerPeer() {
  std::promise<void> closed;
  boost::asio::post(service_.Io(), [this, &closed] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // A copy, because CloseNow() removes the connection from the list that would otherwise be
    // walked.
    const std::vector<std::shared_ptr<HttpPeerConnection>> connections = state_->connections;
    for (const auto& connection : connections) connection->CloseNow();
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(state_->mutex);
      // Held callbacks are taken out and destroyed without being run.
      held.swap(state_->held);
    }
    closed.set_value();
  });
  closed.get_future().wait();
  service_.Stop();
}

void HttpServerPeer::AcceptNext() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
    // An error, such as the one from closing the acceptor, ends the loop.
    if (ec) return;  // closed
    std::size_t number = 0;
    // Connections are numbered from 0 in the order accepted, and requests carry that number.
    state_->Update([&] { number = state_->accepted++; });
    auto connection = std::make_shared<HttpPeerConnection>(state_, std::move(socket), number);
    // Listed before Start(), as Ended() takes it off the list. The entry also keeps the connection
    // alive while it waits with no operation pending.
    state_->connections.push_back(connection);
    connection->Start();
    AcceptNext();
  });
}

std::string HttpServerPeer::Url(std::string_view path) const {
  const std::string host =
      endpoint_.address().is_v6() ? "[" + endpoint_.address().to_string() + "]" : endpoint_.address().to_string();
  return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(endpoint_.port()) +
         std::string(path);
}

std::string HttpServerPeer::CaFile() { return TlsTestCa::Get().CaFile(); }

// The answer is picked when a request's head is parsed, so it has to be queued before that request
// is sent.
void HttpServerPeer::Script(HttpPeerAnswer answer) {
  state_->Update([&] { state_->script.push_back(std::move(answer)); });
}

void HttpServerPeer::SetDefaultAnswer(HttpPeerAnswer answer) {
  state_->Update([&] { state_->defaultAnswer = std::move(answer); });
}

// Returns before the callbacks have run, since they are posted to the peer's thread.
void HttpServerPeer::Release() {
  boost::asio::post(service_.Io(), [state = state_] {
    std::vector<std::function<void()>> held;
    // Taken out under the mutex and run without it, because the callbacks may call Hold() or
    // Update(). What they hold anew waits for another Release(): an answer that stalls the body
    // and is held until after it needs two.
    state->Update([&] { held.swap(state->held); });
    for (auto& release : held) release();
  });
}

// Returns a copy, so a request still being received does not change in the caller's hands.
std::vector<HttpPeerRequest> HttpServerPeer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts requests whose head was recorded; their bodies may still be on the way, for which
// WaitForCompleteRequests() is there.
bool HttpServerPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->Wait([&] { return state_->requests.size() >= count; }, timeout);
}

bool HttpServerPeer::WaitForCompleteRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->Wait(
      [&] {
        return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                      [](const HttpPeerRequest& r) { return r.complete; })) >= count;
      },
      timeout);
}

// Looks at what is held now, not at a running total: Release() brings the count back to zero.
bool HttpServerPeer::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->Wait([&] { return state_->held.size() >= count; }, timeout);
}

// Counts the connections closed since the peer was made.
bool HttpServerPeer::WaitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  return state_->Wait([&] { return state_->closed >= count; }, timeout);
}

std::size_t HttpServerPeer::AcceptedConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t HttpServerPeer::ClosedConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace oxtest::peers

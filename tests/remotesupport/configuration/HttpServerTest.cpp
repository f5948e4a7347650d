/*
 * Drives the HTTP server through real loopback sockets and feeds its request-head parser directly.
 * In the server tests a blocking client runs inside WhileServing, because the response handlers
 * run on the main thread, which has to keep working through its queue meanwhile. A recording
 * responder stands in for the application's pages, a hand-driven clock decides when time limits
 * expire, and a log recorder collects the system log's lines. Server and clients share one
 * process, so helpers can find the server's own sockets among the process's descriptors. The
 * parser tests need no socket and pass pieces of a head straight to the reader.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/BasicIOService.h"
#include "platform/MainQueue.h"
#include "remotesupport/configuration/HttpConnection.h"
#include "remotesupport/configuration/HttpRequestReader.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "tests/remotesupport/configuration/WhileServing.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace oxtest::http_server_test {

namespace {

using namespace oxremotesupport;

// The last path component, "installConfigs", is what makes the recording responder answer; the
// directory before it and the query after it are ignored.
constexpr char kInstallRequest[] = "GET /a/installConfigs?done=Return%20to%20App HTTP/1.1\r\nHost: localhost\r\n\r\n";
// Compared byte for byte, so header order counts. The Content-Length of 1 fits the responder's
// default body "x"; a test with another body cannot use this constant.
constexpr char kInstallAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx";

// ---- Loopback clients over plain sockets --------------------------------

sockaddr_in Address(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

// Both sides hold port and address in network byte order, so they compare directly without
// conversion.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A blocking TCP client that owns one descriptor. Its socket is made in the constructor, before
// any connection, which lets a test create it ahead of a descriptor shortage.
class Client {
 public:
  // A socket, not connected yet; bound to `from` when given.
  explicit Client(const std::string& from = "") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // A guard against a hang, not a measure: a test that waits this long has failed.
    timeval guard{60, 0};
    // When the guard expires, recv returns -1, so ReadToEnd comes back with endOfStream false and
    // the test fails instead of hanging.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (!from.empty()) {
      // Port 0 leaves the choice of source port to the kernel; only the source address matters to
      // the caller.
      const sockaddr_in local = Address(from, 0);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    }
  }
  ~Client() { Close(); }
  // A copy would close the same descriptor a second time, possibly after its number had been given
  // to another socket.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connect(std::uint16_t port, const std::string& to = "127.0.0.1") {
    const sockaddr_in remote = Address(to, port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
  // the whole test process. A failed ASSERT here returns from Send only, so the caller goes on to
  // its next step.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Everything until the server closes: its bytes, and whether it ended in
  // an orderly way (end of stream) rather than a reset or the guard.
  struct Received {
    std::string bytes;
    bool endOfStream = false;
  };
  Received ReadToEnd() {
    Received received;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Zero from recv is the peer's orderly close. A negative result, from a reset or the expired
      // guard, leaves the flag false but keeps the bytes received so far.
      received.endOfStream = n == 0;
      return received;
    }
  }
  // May be called repeatedly: the descriptor becomes -1, so the destructor does not close a number
  // that has since been reused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  sockaddr_in Local() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  }
  sockaddr_in Peer() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  }

 private:
  int fd_;
};

// The process's own sockets, as the server holds them.
std::vector<int> OpenSockets() {
  // The server runs in this process, so its listener and accepted connections appear here next to
  // the clients' sockets.
  std::vector<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // getsockname fails on descriptors that are not sockets, among them the one the directory
    // iteration itself holds open. The family check then drops local and IPv6 sockets.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET) {
      sockets.push_back(fd);
    }
  }
  return sockets;
}

// The listening sockets on the port.
std::vector<int> Listeners(std::uint16_t port) {
  std::vector<int> found;
  for (const int fd : OpenSockets()) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t size = sizeof listening;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Accepted connections have the same local port as their listener, so the port alone would
    // match them too; SO_ACCEPTCONN is nonzero only for a listening socket.
    if (ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening != 0) {
      found.push_back(fd);
    }
  }
  return found;
}

// True once the server has read everything the client sent: the bytes have
// left the client, and the server's end of the connection holds none unread.
bool ServerHasRead(const Client& client) {
  int unsent = 0;
  // SIOCOUTQ counts the bytes the peer's kernel has not acknowledged. Checking it first matters:
  // while bytes are still under way, an empty receive queue on the server's side would prove
  // nothing.
  if (ioctl(client.fd(), SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
  for (const int fd : OpenSockets()) {
    if (fd == client.fd()) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    socklen_t peerLength = sizeof peer;
    // A listening socket has no peer, so getpeername fails and it is skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    if (SameAddress(local, client.Peer()) && SameAddress(peer, client.Local())) {
      int unread = -1;
      return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
    }
  }
  // No matching end exists until the server has accepted the connection, so this means "not yet"
  // and callers poll with Eventually.
  return false;
}

// Returns once every worker of the I/O service runs its loop, so that none
// is still starting (and writing its first line).
void AwaitEveryWorker() {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t arrived = 0;
    bool leave = false;
  };
  // Shared with the posted tasks, because the last of them may still be waking up after this
  // function has returned.
  const auto meeting = std::make_shared<Meeting>();
  const std::uint32_t workers = oxhelper::GetIOServiceThreadCount();
  for (std::uint32_t i = 0; i < workers; ++i) {
    // Each task blocks the worker that runs it until everyone may leave, so no worker can take
    // two. With 4 workers, a count of 4 therefore means 4 different threads are in their loops.
    // The wait gives up the mutex, which lets the next task arrive.
    boost::asio::post(oxhelper::GetIOService(), [meeting] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->changed.notify_all();
      meeting->changed.wait(lock, [&] { return meeting->leave; });
    });
  }
  std::unique_lock lock(meeting->mutex);
  meeting->changed.wait(lock, [&] { return meeting->arrived == workers; });
  meeting->leave = true;
  meeting->changed.notify_all();
}

// ---- A recording response handler ---------------------------------------

// Answers "installConfigs" (the last path component) with a "text/html" page
// of `body`; anything else with nothing. Records every request's target and
// every send's outcome.
class RecordingResponder : public std::enable_shared_from_this<RecordingResponder> {
 public:
  // Instances have to be owned by a shared_ptr before Factory is called, since shared_from_this
  // throws otherwise.
  explicit RecordingResponder(std::string body = "x") : body_(std::move(body)) {}

  HttpResponseHandlerFactory Factory() {
    // The factory is kept by the server, so it holds the responder weakly. Once a test has
    // replaced the responder, a server made with the old one gets a null handler.
    std::weak_ptr<RecordingResponder> weak = shared_from_this();
    return [weak](const HttpRequestReader::Request& request,
                  const std::shared_ptr<HttpConnection>& connection) -> std::unique_ptr<IHttpResponseHandler> {
      const std::shared_ptr<RecordingResponder> self = weak.lock();
      if (!self) return nullptr;
      return std::make_unique<Answer>(self, std::string(request.target()), connection);
    };
  }
  std::vector<std::string> Targets() const {
    // The main thread adds targets while a client's thread may be polling them, hence the lock and
    // the returned copy.
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<bool> Sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }

 private:
  class Answer : public IHttpResponseHandler {
   public:
    Answer(std::shared_ptr<RecordingResponder> owner, std::string target, std::shared_ptr<HttpConnection> connection)
        : owner_(std::move(owner)), target_(std::move(target)), connection_(std::move(connection)) {}
    // The target is recorded before the path is examined, so requests left unanswered show up in
    // Targets too. Returning without a send is how the responder declines.
    void respondToClientRequest() override {
      EXPECT_TRUE(oxplatform::IsMainThread());
      {
        std::lock_guard lock(owner_->mutex_);
        owner_->targets_.push_back(target_);
      }
      // For "/a/installConfigs?done=Return%20to%20App" this leaves "/a/installConfigs", and the
      // part after the last slash is "installConfigs". Without a question mark find returns npos
      // and the whole target is kept.
      const std::string path = target_.substr(0, target_.find('?'));
      if (path.substr(path.rfind('/') + 1) != "installConfigs") return;
      // The completion may run after the test has dropped the responder; the weak pointer makes it
      // a no-op for the record then, instead of prolonging the responder's life.
      std::weak_ptr<RecordingResponder> owner = owner_;
      connection_->SendResponse("text/html", owner_->body_, [owner](bool sent) {
        EXPECT_TRUE(oxplatform::IsMainThread());
        if (const auto self = owner.lock()) {
          std::lock_guard lock(self->mutex_);
          self->sends_.push_back(sent);
        }
      });
    }

   private:
    std::shared_ptr<RecordingResponder> owner_;
    std::string target_;
    std::shared_ptr<HttpConnection> connection_;
  };

  const std::string body_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<bool> sends_;
};

// Records the system log's lines. While held, a writer waits after its line
// until the test releases it.
class SystemLogRecorder {
 public:
  HttpServer::SystemLogWriter Writer() {
    // Captures this directly, so the recorder has to outlive every server that holds the writer.
    return [this](const std::wstring& text) {
      std::unique_lock lock(mutex_);
      lines_.push_back(text);
      // Returns at once unless held. The wait gives up the mutex, so Lines can still read the new
      // line while its writer is blocked.
      released_.wait(lock, [this] { return !held_; });
    };
  }
  std::vector<std::wstring> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::wstring> lines_;
  bool held_ = false;
};

// Gives each test a server that is created but not started, so a test can exchange the responder
// or the whole server first. The member order matters: server_ is declared last and thus destroyed
// first, before the log recorder its writer points to.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxplatform::AdoptMainThread();
    server_ = MakeServer(0);
  }
  void TearDown() override {
    server_->stop();
    // Completions queued by the stop run here, while the fixture's members still exist, rather
    // than in a later test.
    oxplatform::RunMainQueueUntilIdle();
  }

  std::shared_ptr<HttpServer> MakeServer(std::uint16_t port, HttpResponseHandlerFactory handlers = {}) {
    HttpServer::Settings settings;
    // With port 0 the system picks a free port at the start, so tests read it from port()
    // afterwards.
    settings.port = port;
    // An empty factory means the fixture's responder as it is at this moment. A test that replaces
    // responder_ has to make a new server for the change to take effect.
    settings.handlers = handlers ? std::move(handlers) : responder_->Factory();
    settings.timers = clock_->Factory();
    settings.systemLog = systemLog_.Writer();
    return HttpServer::Create(std::move(settings));
  }

  // Connects, sends the request and reads until the server closes.
  Client::Received Exchange(const std::string& request) {
    return WhileServing([this, request] {
      Client client;
      EXPECT_TRUE(client.Connect(server_->port()));
      client.Send(request);
      return client.ReadToEnd();
    });
  }

  std::shared_ptr<RecordingResponder> responder_ = std::make_shared<RecordingResponder>();
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
  SystemLogRecorder systemLog_;
  std::shared_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, AnswersWhatTheHandlerSendsAndCloses) {
  ASSERT_TRUE(server_->start());
  const Client::Received received = Exchange(kInstallRequest);
  EXPECT_EQ(received.bytes, kInstallAnswer);
  EXPECT_TRUE(received.endOfStream);
  EXPECT_EQ(responder_->Targets(), std::vector<std::string>{"/a/installConfigs?done=Return%20to%20App"});
  // The send's completion runs before the close, so it is in when the client sees the end.
  EXPECT_EQ(responder_->Sends(), std::vector<bool>{true});
}

TEST_F(HttpServerTest, ARequestNobodyAnswersIsClosedWithoutAByte) {
  ASSERT_TRUE(server_->start());
  const Client::Received refused = Exchange("GET /elsewhere HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(refused.endOfStream);
  EXPECT_EQ(responder_->Targets(), std::vector<std::string>{"/elsewhere"});

  // No handler at all: every request is closed unanswered.
  server_->stop();
  server_ = MakeServer(0, [](const HttpRequestReader::Request&, const std::shared_ptr<HttpConnection>&) {
    return std::unique_ptr<IHttpResponseHandler>();
  });
  ASSERT_TRUE(server_->start());
  const Client::Received unanswered = Exchange(kInstallRequest);
  EXPECT_EQ(unanswered.bytes, "");
  EXPECT_TRUE(unanswered.endOfStream);
}

// A head that arrives in two reads is put together, not dropped.
TEST_F(HttpServerTest, AHeadInTwoPiecesIsAnswered) {
  ASSERT_TRUE(server_->start());
  const std::string request = kInstallRequest;
  const Client::Received received = WhileServing([&] {
    Client client;
    EXPECT_TRUE(client.Connect(server_->port()));
    // The first 20 bytes are "GET /a/installConfig", so the cut falls inside the target.
    client.Send(request.substr(0, 20));
    // Without this wait both pieces could reach the server in a single read, and joining them
    // would not be tested.
    EXPECT_TRUE(Eventually([&] { return ServerHasRead(client); }));
    client.Send(request.substr(20));
    return client.ReadToEnd();
  });
  EXPECT_EQ(received.bytes, kInstallAnswer);
  EXPECT_TRUE(received.endOfStream);
}

TEST_F(HttpServerTest, APeerOtherThanTheDeviceItselfIsClosedUnanswered) {
  ASSERT_TRUE(server_->start());
  const Client::Received received = WhileServing([&] {
    Client client("127.0.0.5");
    EXPECT_TRUE(client.Connect(server_->port()));
    client.Send(kInstallRequest);
    return client.ReadToEnd();
  });
  EXPECT_EQ(received.bytes, "");
  EXPECT_TRUE(received.endOfStream);
  EXPECT_TRUE(responder_->Targets().empty());
}

// Past 16 KiB, or 10 seconds, without the head's end: closed unanswered.
TEST_F(HttpServerTest, AHeadThatDoesNotEndInTimeOrWithinTheLimitIsClosedUnanswered) {
  ASSERT_TRUE(server_->start());
  const std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(HttpRequestReader::kHeadLimit, 'a');
  const Client::Received tooLong = WhileServing([&] {
    Client client;
    EXPECT_TRUE(client.Connect(server_->port()));
    // Exactly the limit and no end of head within it. A byte beyond could lie unread when the
    // server closes, which makes the kernel send a reset, and endOfStream would then be false.
    client.Send(endless.substr(0, HttpRequestReader::kHeadLimit));
    return client.ReadToEnd();
  });
  EXPECT_EQ(tooLong.bytes, "");
  EXPECT_TRUE(tooLong.endOfStream);

  const Client::Received tooSlow = WhileServing([&] {
    Client client;
    EXPECT_TRUE(client.Connect(server_->port()));
    client.Send("GET /installConfigs HTTP/1.1\r\n");
    EXPECT_TRUE(Eventually([&] { return ServerHasRead(client); }));
    // The single pending wait is the time limit on the head. The clock goes to one millisecond
    // before it, where the wait must still be pending, and then onto it, which pins the boundary
    // exactly.
    EXPECT_EQ(clock_->PendingWaits(), 1u);
    clock_->Advance(HttpConnection::kHeadTime - boost::posix_time::milliseconds(1));
    EXPECT_EQ(clock_->PendingWaits(), 1u);
    clock_->Advance(boost::posix_time::milliseconds(1));
    return client.ReadToEnd();
  });
  EXPECT_EQ(tooSlow.bytes, "");
  EXPECT_TRUE(tooSlow.endOfStream);
  EXPECT_TRUE(responder_->Targets().empty());
}

TEST_F(HttpServerTest, StartingTwiceKeepsOneListener) {
  ASSERT_TRUE(server_->start());
  const std::uint16_t port = server_->port();
  // The second start reports success but changes nothing: same port, one listener and no line in
  // the system log.
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(server_->port(), port);
  const std::vector<int> listeners = Listeners(port);
  ASSERT_EQ(listeners.size(), 1u);
  // The device's loopback address only, not every interface.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listeners.front(), reinterpret_cast<sockaddr*>(&bound), &length);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_TRUE(systemLog_.Lines().empty());
  EXPECT_EQ(Exchange(kInstallRequest).bytes, kInstallAnswer);
}

TEST_F(HttpServerTest, AServerOnATakenPortFailsUntilThePortIsFree) {
  ASSERT_TRUE(server_->start());
  const std::uint16_t port = server_->port();
  std::shared_ptr<HttpServer> second = MakeServer(port);
  EXPECT_FALSE(second->start());
  EXPECT_FALSE(second->isRunning());
  EXPECT_EQ(systemLog_.Lines(), std::vector<std::wstring>{L"SocketSetAddress failed"});
  server_->stop();
  EXPECT_EQ(server_->port(), 0);
  ASSERT_TRUE(second->start());
  // Exchange and TearDown work on server_, so the running server has to take that place; the
  // stopped one goes with the local variable.
  std::swap(server_, second);
  EXPECT_EQ(server_->port(), port);
  EXPECT_EQ(Exchange(kInstallRequest).bytes, kInstallAnswer);
}

TEST_F(HttpServerTest, StopClosesEveryConnection) {
  ASSERT_TRUE(server_->start());
  // Kept from before the stop, after which port() gives 0.
  const std::uint16_t port = server_->port();
  const auto ends = WhileServing([&] {
    Client first;
    Client second;
    EXPECT_TRUE(first.Connect(server_->port()));
    EXPECT_TRUE(second.Connect(server_->port()));
    // A connect succeeds as soon as the kernel has queued the connection, possibly before the
    // server accepts it. Waiting for the count makes sure stop meets two connections the server
    // really holds.
    EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() == 2; }));
    server_->stop();
    return std::vector<bool>{first.ReadToEnd().endOfStream, second.ReadToEnd().endOfStream};
  });
  EXPECT_EQ(ends, (std::vector<bool>{true, true}));
  EXPECT_FALSE(server_->isRunning());
  EXPECT_TRUE(Listeners(port).empty());
}

TEST_F(HttpServerTest, ConnectionsPastTheLimitAreClosedAndCountedOnceASecond) {
  ASSERT_TRUE(server_->start());
  LogCapture log;
  WhileServing([&] {
    // Held by pointer because a Client can be neither copied nor moved.
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < HttpServer::kMaxConnections; ++i) {
      held.push_back(std::make_unique<Client>());
      EXPECT_TRUE(held.back()->Connect(server_->port()));
    }
    EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() == HttpServer::kMaxConnections; }));
    const auto refusedOne = [&] {
      Client extra;
      // The connect succeeds even for a refused client, since the kernel completes the handshake
      // by itself; the refusal shows only as an immediate end without bytes.
      EXPECT_TRUE(extra.Connect(server_->port()));
      const Client::Received received = extra.ReadToEnd();
      EXPECT_EQ(received.bytes, "");
      EXPECT_TRUE(received.endOfStream);
    };
    refusedOne();
    // The first refusal is logged without the clock moving. The next two fall within the same
    // period and are only counted.
    EXPECT_TRUE(Eventually([&] { return log.Contains(L"HttpServer: 1 connections refused", 200); }));
    refusedOne();
    refusedOne();
    EXPECT_FALSE(log.Contains(L"HttpServer: 2 connections refused"));
    // The end of the period brings one line for the refusals since the last line: 2, not the total
    // of 3.
    clock_->Advance(HttpServer::kRefusalPeriod);
    EXPECT_TRUE(Eventually([&] { return log.Contains(L"HttpServer: 2 connections refused", 200); }));
    // A connection that ends makes room for the next.
    held.front()->Close();
    // The server notices the closed client on its own threads, so the next one must not connect
    // until the count has dropped.
    EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() < HttpServer::kMaxConnections; }));
    Client next;
    EXPECT_TRUE(next.Connect(server_->port()));
    next.Send(kInstallRequest);
    EXPECT_EQ(next.ReadToEnd().bytes, kInstallAnswer);
    return 0;
  });
}

// The client went away without reading: the send completes with false.
TEST_F(HttpServerTest, ASendToAPeerThatHasGoneCompletesWithFalse) {
  // 32 MiB is meant to exceed what the socket buffers take, so the write cannot finish while
  // nobody reads. A one-byte body would fit the buffer and could complete with true before the
  // client had gone.
  responder_ = std::make_shared<RecordingResponder>(std::string(32 * 1024 * 1024, 'p'));
  server_ = MakeServer(0);
  ASSERT_TRUE(server_->start());
  WhileServing([&] {
    Client client;
    EXPECT_TRUE(client.Connect(server_->port()));
    client.Send(kInstallRequest);
    EXPECT_TRUE(Eventually([&] { return !responder_->Targets().empty(); }));
    client.Close();
    return 0;
  });
  // The completion arrives on the main queue, and with WhileServing over, the test has to run that
  // queue itself.
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return !responder_->Sends().empty(); }, std::chrono::seconds(120)));
  EXPECT_EQ(responder_->Sends(), std::vector<bool>{false});
  EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() == 0; }));
}

// A client that asks and then stops reading: the answer has its time, after
// which the connection is closed and the send completes with false, so that
// such clients cannot take up the server's connections for good.
TEST_F(HttpServerTest, AnAnswerThePeerDoesNotTakeInTimeIsClosed) {
  responder_ = std::make_shared<RecordingResponder>(std::string(32 * 1024 * 1024, 'p'));
  server_ = MakeServer(0);
  ASSERT_TRUE(server_->start());
  // Declared outside the lambda so that the connection stays open, unread, while the clock is
  // moved.
  Client client;
  WhileServing([&] {
    EXPECT_TRUE(client.Connect(server_->port()));
    client.Send(kInstallRequest);
    EXPECT_TRUE(Eventually([&] { return !responder_->Targets().empty(); }));
    return 0;
  });
  // The answer's time limit must be pending before the clock moves, or the advance would have
  // nothing to run out.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
  clock_->Advance(HttpConnection::kAnswerTime - boost::posix_time::milliseconds(1));
  // Runs whatever is queued, so a completion that came a millisecond too early would be seen by
  // the next check.
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_TRUE(responder_->Sends().empty());
  EXPECT_EQ(server_->OpenConnections(), 1u);
  clock_->Advance(boost::posix_time::milliseconds(1));
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return !responder_->Sends().empty(); }, std::chrono::seconds(120)));
  EXPECT_EQ(responder_->Sends(), std::vector<bool>{false});
  EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() == 0; }));
  const Client::Received received = client.ReadToEnd();
  // The client may still find the part that was already in the socket buffers, but not the whole
  // page. How the stream ended is left unchecked.
  EXPECT_LT(received.bytes.size(), 32u * 1024 * 1024);
}

// Out of descriptors for a while: "accept failed", and accepting resumes
// after the pause instead of ending for good.
TEST_F(HttpServerTest, APassingAcceptFailureResumesAfterAPause) {
  ASSERT_TRUE(server_->start());
  Client client;  // its descriptor made before they run out
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = before;
  // The limit is one above the highest number allowed: if 11 is the highest in use, a limit of 12
  // permits 0 to 11. The loop below then fills the gaps until open fails.
  low.rlim_cur = static_cast<rlim_t>(highest + 1);
  // While the descriptors are out, no thread may make a virtual call: the
  // sanitizers need descriptors to check one. So every worker has started,
  // this thread asserts nothing, and the listener waits in its line.
  AwaitEveryWorker();
  systemLog_.Hold();
  const bool lowered = setrlimit(RLIMIT_NOFILE, &low) == 0;
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  // Needs no new descriptor on the client's side, and the kernel queues the connection. It is the
  // server's accept that needs one and fails.
  const bool connected = client.Connect(server_->port());
  const bool failed = Eventually([&] { return !systemLog_.Lines().empty(); });
  // Descriptors and limit come back before the log writer is released and before anything is
  // asserted. An ASSERT that returned earlier would leave the process with the lowered limit and
  // the writer blocked.
  for (const int fd : fillers) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &before);
  systemLog_.Release();
  ASSERT_TRUE(lowered && connected);
  EXPECT_TRUE(failed);
  EXPECT_EQ(systemLog_.Lines(), std::vector<std::wstring>{L"accept failed"});
  EXPECT_TRUE(server_->isRunning());

  const Client::Received received = WhileServing([&] {
    client.Send(kInstallRequest);
    // The wait is the pause after the failed accept. Until it ends, the connection and its request
    // stay in the kernel's queue, and the client needs no second attempt.
    EXPECT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
    clock_->Advance(HttpServer::kAcceptPause);
    return client.ReadToEnd();
  });
  EXPECT_EQ(received.bytes, kInstallAnswer);
}

// Any other failure closes the listener and leaves the server not running,
// so that the next start listens again.
TEST_F(HttpServerTest, AnotherAcceptFailureLetsTheNextStartBeginAgain) {
  ASSERT_TRUE(server_->start());
  const std::vector<int> listeners = Listeners(server_->port());
  ASSERT_EQ(listeners.size(), 1u);
  // A listening socket shut down fails its accept with EINVAL.
  ASSERT_EQ(::shutdown(listeners.front(), SHUT_RDWR), 0);
  // The log line is the same as for a passing failure; what differs is isRunning, which stays true
  // there and turns false here.
  EXPECT_TRUE(Eventually([&] { return !server_->isRunning(); }));
  EXPECT_EQ(systemLog_.Lines(), std::vector<std::wstring>{L"accept failed"});
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(Exchange(kInstallRequest).bytes, kInstallAnswer);
}

TEST(HttpServerInstance, IsOneServerOnTheGivenLoopbackAddressUntilDestroyed) {
  oxplatform::AdoptMainThread();
  for (const char* refused : {"10.0.0.1", "127.0.0.256", "", "::1", "localhost"}) {
    EXPECT_FALSE(HttpServer::SetBindAddress(refused)) << refused;
  }
  ASSERT_TRUE(HttpServer::SetBindAddress("127.31.108.7"));
  const std::shared_ptr<HttpServer> server = HttpServer::getInstance();
  EXPECT_EQ(HttpServer::getInstance(), server);
  ASSERT_TRUE(server->start());
  // A port chosen at the start, told to whoever asks for the instance's.
  const std::uint16_t port = server->port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(HttpServer::InstancePort(), port);
  {
    // Requests on the address given, answered by the install pages.
    Client client;
    ASSERT_TRUE(client.Connect(port, "127.31.108.7"));
    // The instance uses the real install pages, so the path needs the store's token and the Host
    // field has to name the server's own address and port.
    client.Send("GET /" + oxremotesupport::MobileConfigManager::getInstance()->Token() +
                "/installConfigs HTTP/1.1\r\nHost: 127.31.108.7:" + std::to_string(port) + "\r\n\r\n");
    // Reads on another thread, because the answer is produced on the main queue, which this thread
    // runs below. The future is declared after the client, so on an early return its destructor
    // waits for the read before the client is destroyed.
    auto received = std::async(std::launch::async, [&] { return client.ReadToEnd(); });
    ASSERT_TRUE(oxplatform::RunMainQueueUntil(
        [&] { return received.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(120)));
    const Client::Received answer = received.get();
    // A search that may start only at position 0 is a prefix test.
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << answer.bytes;
    EXPECT_TRUE(answer.endOfStream);
  }
  HttpServer::destroyInstance();
  EXPECT_FALSE(server->isRunning());
  Client late;
  EXPECT_FALSE(late.Connect(port, "127.31.108.7"));
  EXPECT_EQ(HttpServer::InstancePort(), 0);
  const std::shared_ptr<HttpServer> next = HttpServer::getInstance();
  // The old server is still held here, so the new one cannot have been given the same address and
  // the comparison is meaningful.
  EXPECT_NE(next, server);
  EXPECT_FALSE(next->isRunning());
  HttpServer::destroyInstance();
  // The bind address outlives the instance, so it is put back for whatever test makes the next
  // one.
  EXPECT_TRUE(HttpServer::SetBindAddress("127.0.0.1"));
}

// ---- The head, as its pieces arrive --------------------------------------

struct HeadCase {
  std::vector<std::string> pieces;
  HttpRequestReader::Progress expected;
  std::string target;  // when complete
};

TEST(HttpRequestReader, PutsTheHeadTogetherWithinItsLimit) {
  using Progress = HttpRequestReader::Progress;
  const std::string request = kInstallRequest;
  // "GET / HTTP/1.1\r\nX: " and "\r\n\r\n" around it make the limit.
  const std::string filler(HttpRequestReader::kHeadLimit - 23, 'a');
  // The text around the filler is 19 + 4 = 23 bytes. With a limit of 16384 the filler has 16361,
  // so the first long head is exactly 16384 bytes and completes, while one more "a" makes 16385
  // and is refused, in one piece or in three. The explicit length of 5 keeps the zero byte in the
  // binary case. A space inside a field name is not valid HTTP.
  const std::vector<HeadCase> cases = {
      {{request}, Progress::Complete, "/a/installConfigs?done=Return%20to%20App"},
      {{request.substr(0, 5), request.substr(5, 40), request.substr(45)},
       Progress::Complete,
       "/a/installConfigs?done=Return%20to%20App"},
      {{request.substr(0, request.size() - 1)}, Progress::NeedMore, ""},
      // A body announced or sent along changes nothing: only the head is read.
      {{"POST /install HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nbody"}, Progress::Complete, "/install"},
      {{"GET /done HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"}, Progress::Complete, "/done"},
      // The head may take the whole limit, and not a byte more.
      {{"GET / HTTP/1.1\r\nX: " + filler + "\r\n\r\n"}, Progress::Complete, "/"},
      {{"GET / HTTP/1.1\r\nX: " + filler + "a\r\n\r\n"}, Progress::Refused, ""},
      {{"GET / HTTP/1.1\r\nX: ", filler, "a\r\n\r\n"}, Progress::Refused, ""},
      {{std::string("\x16\x03\x01\x02\x00", 5)}, Progress::Refused, ""},
      {{"GET / HTTP/1.1\r\nBad Field: x\r\n\r\n"}, Progress::Refused, ""},
  };
  for (const HeadCase& c : cases) {
    HttpRequestReader reader;
    Progress progress = Progress::NeedMore;
    for (const std::string& piece : c.pieces) {
      progress = reader.Feed(piece.data(), piece.size());
      // Checked after every piece, so the reader must not hold more than the limit even for input
      // it refuses.
      EXPECT_LE(reader.Held(), HttpRequestReader::kHeadLimit);
    }
    EXPECT_EQ(progress, c.expected) << c.pieces.front().substr(0, 40);
    // Once decided, further bytes change nothing.
    if (progress != Progress::NeedMore) {
      const std::size_t held = reader.Held();
      // A result other than NeedMore is final: the reader repeats it and stores none of the new
      // bytes.
      EXPECT_EQ(reader.Feed("GET", 3), progress);
      EXPECT_EQ(reader.Held(), held);
    }
    if (progress == Progress::Complete) EXPECT_EQ(std::string(reader.TakeRequest().target()), c.target);
  }
}

TEST(HttpRequestReader, ByteByByteCompletesOnlyWithTheLastByte) {
  const std::string request = kInstallRequest;
  HttpRequestReader reader;
  // Stops one short of the end, so each strict prefix of the head has to give NeedMore; the final
  // newline is fed separately below.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_EQ(reader.Feed(&request[i], 1), HttpRequestReader::Progress::NeedMore) << i;
  }
  EXPECT_EQ(reader.Feed(&request.back(), 1), HttpRequestReader::Progress::Complete);
  // The Host value came in one byte at a time, so this shows that fields, and not just the end of
  // the head, survive the splitting.
  EXPECT_EQ(std::string(reader.TakeRequest()[boost::beast::http::field::host]), "localhost");
}

}  // namespace

}  // namespace oxtest::http_server_test

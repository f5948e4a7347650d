/*
 * Runs CMetricsHttpConnection over loopback sockets and compares its answers byte for byte with
 * the expected text. A test usually installs a request handler with Serve, opens a connection with
 * Connect, sends a request through peer_ and then checks the answer, the end of the connection,
 * the recorded URIs and the log. The handler is set on the class and not on a connection, so it is
 * shared state that has to be reset between tests. Time-outs run on a clock that the tests move by
 * hand.
 */
#include "transport/connection/CMetricsHttpConnection.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/peers/http/TunnelClientPeer.h"
#include "tests/transport/LoopbackAcceptor.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/CHttpConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_metrics_http_connection_test {

namespace {

namespace pt = boost::posix_time;
using boost::asio::ip::tcp;
using oxasiolib::CMetricsHttpConnection;
using oxtest::peers::TunnelClientPeer;
using Answer = TunnelClientPeer::Answer;

// Expected answers are built from these pieces and compared as whole strings, so header order and
// spelling count: the cache lines follow the status line, and the close line stands directly
// before Content-length.
const std::string kMetricsNoCache = "Pragma: no-cache\r\nCache-control: no-cache, no-store\r\n";
const std::string kMetricsClose = "Connection: close\r\n";

class CMetricsHttpConnectionTest : public oxtest::transporttest::TransportFixture {
 protected:
  // Set before each test, so that the checks for log lines of levels 70 and 100 do not depend on a
  // level left by another test.
  void SetUp() override { oxhelper::SetLogLevel(50); }

  void TearDown() override {
    // The handler from Serve holds a pointer to this fixture and sits in static state, so it must
    // go before the fixture is destroyed.
    CMetricsHttpConnection::SetMetricsRequestHandler({});
    for (auto& connection : connections_) connection->Close(false);
    // Lets the work queued by the closes run while the connections and the log capture still
    // exist.
    Poll();
  }

  // A client connection accepted into a new metrics connection, which starts reading.
  std::size_t Connect() {
    // The client connects first because the accept below blocks until a connection is pending.
    const std::size_t client = peer_.Connect();
    auto connection = std::make_shared<CMetricsHttpConnection>(io_, clock_->Factory());
    acceptor_.accept(connection->GetSocket());
    // The start of reading is posted to the connection's own strand, and the lambda's shared
    // pointer keeps the connection alive until it has run.
    boost::asio::post(connection->GetStrand(), [connection] { connection->HandleAcceptInternal(); });
    connections_.push_back(connection);
    Poll();
    return client;
  }

  // Installs a handler that answers (type, body) and keeps the URIs it was given.
  void Serve(int contentType, const std::string& body) {
    // Type and body are captured by value because the handler outlives this call. In the answers
    // below, type 1 appears as text/html, 2 as text/xml and 3 as text/plain.
    CMetricsHttpConnection::SetMetricsRequestHandler([this, contentType, body](const std::string& uri) {
      uris_.push_back(uri);
      return CMetricsHttpConnection::MetricsAnswer(contentType, body);
    });
  }

  tcp::acceptor acceptor_ = oxtest::transporttest::LoopbackAcceptor(io_);
  // A wait inside the peer runs the same event loop as the server connection, so both sides
  // advance on one thread. The acceptor must be declared earlier, since its endpoint is read here.
  TunnelClientPeer peer_{io_, acceptor_.local_endpoint(), [this](const std::function<bool()>& done) {
                           return RunUntil(done);
                         }};
  std::vector<std::shared_ptr<CMetricsHttpConnection>> connections_;
  std::vector<std::string> uris_;
  oxtest::LogCapture log_;
};

// Every request gets one answer that closes, and the connection ends after it.
TEST_F(CMetricsHttpConnectionTest, EachRequestIsAnsweredOnceAndTheConnectionEnds) {
  const std::string robots = oxasiolib::CHttpConnection::RobotsFile();
  struct Case {
    std::string request;
    // Empty means that the case runs with no handler installed. An empty logLine below likewise
    // skips the log check.
    std::optional<std::pair<int, std::string>> handler;
    std::string answer;
    std::wstring logLine;
    int level;
  };
  const std::string notFound = "HTTP/1.1 404 Not Found\r\n" + kMetricsNoCache + kMetricsClose + "Content-length: 0\r\n\r\n";
  // The answer repeats the request's HTTP version and closes even when keep-alive was asked for.
  // An empty body drops the Content-Type line. In the last case the path has 1 + 60 + 8 = 69
  // characters, so the cut at 64 leaves "/me" of "/metrics" and the path no longer matches.
  const std::vector<Case> cases = {
      {"GET /x/metrics?a=1 HTTP/1.1\r\n\r\n", std::pair(3, "up 1"),
       "HTTP/1.1 200 OK\r\n" + kMetricsNoCache + "Content-Type: text/plain\r\n" + kMetricsClose +
           "Content-length: 4\r\n\r\nup 1",
       L"", 0},
      {"GET /metrics HTTP/1.0\r\n\r\n", std::pair(1, "<p/>"),
       "HTTP/1.0 200 OK\r\n" + kMetricsNoCache + "Content-Type: text/html\r\n" + kMetricsClose +
           "Content-length: 4\r\n\r\n<p/>",
       L"", 0},
      {"GET /metrics HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", std::pair(2, "<a/>"),
       "HTTP/1.1 200 OK\r\n" + kMetricsNoCache + "Content-Type: text/xml\r\n" + kMetricsClose +
           "Content-length: 4\r\n\r\n<a/>",
       L"", 0},
      {"GET /metrics HTTP/1.1\r\n\r\n", std::pair(3, ""),
       "HTTP/1.1 200 OK\r\n" + kMetricsNoCache + kMetricsClose + "Content-length: 0\r\n\r\n", L"", 0},
      // No handler in this system: nothing is served.
      {"GET /metrics HTTP/1.1\r\n\r\n", std::nullopt, notFound, L"", 0},
      // The suffix tests come first.
      {"GET /metrics/robots.txt HTTP/1.1\r\n\r\n", std::pair(3, "up 1"),
       "HTTP/1.1 200 OK\r\n" + kMetricsNoCache + "Content-Type: text/plain\r\n" + kMetricsClose +
           "Content-length: 30\r\n\r\n" + robots,
       L"CMetricsHttpConnection::HandleReadInternal(): /robots.txt requested", 70},
      {"GET /metrics/favicon.ico HTTP/1.1\r\n\r\n", std::pair(3, "up 1"), notFound,
       L"CMetricsHttpConnection::HandleReadInternal(): Favicon requested", 70},
      {"POST /metrics HTTP/1.1\r\nContent-length: 1\r\n\r\nx", std::pair(3, "up 1"),
       "HTTP/1.1 501 Not Implemented\r\n" + kMetricsNoCache + kMetricsClose + "Content-length: 0\r\n\r\n",
       L"CMetricsHttpConnection::HandleReadInternal(): Unknown Request-Methode: POST", 100},
      {"GET /Metrics HTTP/1.1\r\n\r\n", std::pair(3, "up 1"), notFound,
       L"CMetricsHttpConnection::ParseURI: Wrong filepath: /Metrics", 100},
      // Without "?" only the first 64 characters are the path.
      {"GET /" + std::string(60, 'a') + "/metrics HTTP/1.1\r\n\r\n", std::pair(3, "up 1"), notFound,
       L"Wrong filepath", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    log_.Clear();
    uris_.clear();
    if (c.handler) {
      Serve(c.handler->first, c.handler->second);
    } else {
      // The previous case's handler is still installed at this point, so a case without one has to
      // clear it.
      CMetricsHttpConnection::SetMetricsRequestHandler({});
    }
    const std::size_t client = Connect();
    peer_.Send(client, c.request);
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    // Joining head and body also catches a wrong split between them, such as a Content-length that
    // does not fit the body.
    EXPECT_EQ(answer->head + answer->body, c.answer);
    EXPECT_TRUE(peer_.WaitClosed(client)) << "the connection ends after the answer";
    // Checked after the close, when no further bytes can arrive, so an empty result is final.
    EXPECT_EQ(peer_.Received(client), "") << "nothing after the answer";
    if (!c.logLine.empty()) EXPECT_TRUE(log_.Contains(c.logLine, c.level));
  }
}

// The handler gets the whole URI, query and all, after the escape replacements.
TEST_F(CMetricsHttpConnectionTest, TheHandlerGetsTheWholeUri) {
  Serve(3, "up 1");
  const std::size_t client = Connect();
  // The upper-case escapes %3D and %26 are replaced, while the lower-case %3d stays as sent. The
  // path also shows that "/metrics" may be followed by a further segment.
  peer_.Send(client, "GET /x/metrics/y?a%3D1%26b%3d2 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer_.NextAnswer(client));
  EXPECT_EQ(uris_, std::vector<std::string>{"/x/metrics/y?a=1&b%3d2"});
}

// One request per connection: a second one, even sent with the first, is never answered.
TEST_F(CMetricsHttpConnectionTest, OnlyTheFirstRequestOfAConnectionIsAnswered) {
  Serve(3, "up 1");
  const std::size_t client = Connect();
  // Both requests go out in one send, so the second can already be in the server's buffer when the
  // first is answered.
  peer_.Send(client, "GET /metrics HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /metrics?second HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer_.NextAnswer(client));
  EXPECT_TRUE(peer_.WaitClosed(client));
  EXPECT_EQ(peer_.Received(client), "");
  // The second request did not reach the handler either, so it was dropped and not merely left
  // unanswered.
  EXPECT_EQ(uris_, std::vector<std::string>{"/metrics"});
}

// One header line without a colon makes the whole head invalid, although the request line alone
// would have been served. The connection then closes without even an error status.
TEST_F(CMetricsHttpConnectionTest, AnUnreadableHeadGetsNoAnswer) {
  Serve(3, "up 1");
  const std::size_t client = Connect();
  peer_.Send(client, "GET /metrics HTTP/1.1\r\nNo colon here\r\n\r\n");
  EXPECT_TRUE(peer_.WaitClosed(client));
  EXPECT_EQ(peer_.Received(client), "");
  EXPECT_TRUE(log_.Contains(L"CMetricsHttpConnection::HandleReadInternal(): Http-Header could not be parsed. "
                            L"RemoteIP: 127.0.0.1 Buffer(max 1KiB):\n",
                            100));
  EXPECT_TRUE(uris_.empty());
}

// The limit is tested on both sides: nothing happens at 4999 ms, and the next millisecond closes
// the connection. No real time passes, since Advance moves the test's clock.
TEST_F(CMetricsHttpConnectionTest, AClientThatSendsNothingIsClosedAfterFiveSeconds) {
  const std::size_t client = Connect();
  Advance(pt::milliseconds(4999));
  EXPECT_FALSE(connections_.back()->IsClosing());
  Advance(pt::milliseconds(1));
  EXPECT_TRUE(connections_.back()->IsClosing());
  // A metrics connection has neither session nor carrier, so its time-out takes the branch that
  // logs this line.
  EXPECT_TRUE(log_.Contains(L"CMetricsHttpConnection::HandleTimeOut(): m_RemoteSession or m_ParentCarrier is NULL",
                            100));
  EXPECT_TRUE(peer_.WaitClosed(client));
}

TEST_F(CMetricsHttpConnectionTest, TheIncomingFactoryMakesAMetricsConnectionWithoutSession) {
  std::shared_ptr<oxasiolib::IConnection> made =
      oxasiolib::CTcpConnectionBase::CreateConnectionIncoming(oxasiolib::IConnection::HttpMetrics, {});
  // The factory returns the interface type, so the cast is what proves which class was made.
  auto metrics = std::dynamic_pointer_cast<CMetricsHttpConnection>(made);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->GetType(), oxasiolib::IConnection::Type_Http);
  EXPECT_EQ(metrics->GetPortClass(), oxasiolib::IConnection::PortClass_8080);
  EXPECT_FALSE(metrics->GetRemoteSession());
  // This connection is not in connections_, so TearDown would not close it.
  metrics->Close(false);
}

}  // namespace

}  // namespace oxtest::c_metrics_http_connection_test

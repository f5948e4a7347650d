/*
 * Tests the server side of the HTTP tunnel over loopback sockets, with a scripted peer as the
 * client on the same io context. A test connects the peer, accepts it into a new CHttpConnection,
 * sends raw request text and checks the answer, often byte for byte. A hook makes the remote
 * sessions on the fixture's clock, so time-outs pass by Advance() and not by waiting. Commands
 * that come out of a session land in a shared record. The peer must connect before Accept() is
 * called, because that accept blocks.
 */
#include "transport/connection/CHttpConnection.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/RequiredTool.h"
#include "tests/peers/http/TunnelClientPeer.h"
#include "tests/transport/LoopbackAcceptor.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::c_http_connection_test {

namespace {

namespace pt = boost::posix_time;
using boost::asio::ip::tcp;
using oxasiolib::CHttpConnection;
using oxasiolib::HttpCarrier;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxasiolib::RemoteSession;
using oxasiolib::RemoteSessionManager;
using oxtest::peers::TunnelClientPeer;

// The commands the tunnel sessions delivered (routed data, type 90 and up;
// the tests use types whose bodies travel as they are).
struct Delivered {
  // Type and body of the commands in the order of their arrival.
  std::vector<std::pair<std::uint16_t, std::string>> commands;
};

// The handler is owned elsewhere once the factory has returned it, so what it receives goes into a
// shared object that the fixture holds too and can read without knowing the handler.
class DeliveryRecorder : public oxasiolib::IProcessCommandHandler {
 public:
  DeliveryRecorder(IRemoteSession& session, std::shared_ptr<Delivered> delivered)
      : IProcessCommandHandler(session), delivered_(std::move(delivered)) {}
  void ProcessRoutedData(const oxhelper::CCommand& cmd, oxhelper::CarrierType) override {
    const auto* data = reinterpret_cast<const char*>(cmd.GetData());
    // Copied by pointer and length, so zero bytes in a body are kept and no terminator is needed.
    delivered_->commands.emplace_back(cmd.GetCommandType(), std::string(data, data + cmd.GetLength()));
  }

 private:
  std::shared_ptr<Delivered> delivered_;
};

// A V1 carrier-command frame.
std::string V1Frame(std::uint8_t type, const std::string& body) {
  std::string frame("\x17\x24", 2);
  frame.push_back(static_cast<char>(type));
  // The length goes low byte first: a body of 300 bytes gives 2C 01. Two bytes hold at most 65535,
  // so a body passed in must not be longer than that.
  frame.push_back(static_cast<char>(body.size() & 0xFF));
  frame.push_back(static_cast<char>(body.size() >> 8));
  return frame + body;
}

// Tests compare whole heads as strings, so the spelling and the order here must be what the
// connection writes, down to the small "c" in "control".
const std::string kNoCache = "Pragma: no-cache\r\nCache-control: no-cache, no-store\r\n";

using Answer = TunnelClientPeer::Answer;

class CHttpConnectionTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    // The tests look for log lines of level 70 and above, so the level is set below that.
    oxhelper::SetLogLevel(50);
    // Sessions are made here so that they get this test's io context and clock. The list lets
    // tests count them and lets TearDown() end them. The hook is static and holds the fixture's
    // address, so TearDown() has to take it away again.
    oxasiolib::RemoteSessionFactory::SetHook(
        [this](const std::shared_ptr<IConnection>& connection, int, const oxasiolib::ConnectCallbacks& callbacks,
               std::optional<int>) -> std::shared_ptr<IRemoteSession> {
          std::shared_ptr<RemoteSession> session;
          RemoteSession::CreateRemoteSession(connection, callbacks, session,
                                             RemoteSession::Environment{&io_, clock_->Factory()});
          sessions_.push_back(session);
          return session;
        });
    // The shared pointer is captured by value, so a handler can go on recording without reaching
    // into the fixture.
    callbacks_.commandHandlerFactory = [delivered = delivered_](IRemoteSession& session) {
      return std::make_unique<DeliveryRecorder>(session, delivered);
    };
  }

  // The order matters. Closing the acceptor completes a pending accept with an error, which stops
  // AcceptAll() from starting another. Then connections and carriers are ended, and Poll() runs
  // what that has queued while the objects still exist. The lists are emptied after that, and the
  // static hooks are reset last.
  void TearDown() override {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& connection : connections_) connection->Close(false);
    for (auto& session : sessions_) session->EndLiveCarriers(true);
    Poll();
    connections_.clear();
    sessions_.clear();
    oxasiolib::RemoteSessionFactory::SetHook({});
    CHttpConnection::SetSelftestStarter({});
  }

  // Accepts the peer's connection into a new server connection, which starts reading.
  std::shared_ptr<CHttpConnection> Accept(std::size_t) {
    auto connection = std::make_shared<CHttpConnection>(io_, callbacks_, clock_->Factory());
    // Blocks on the same thread that runs the io context, so the peer must have connected before,
    // or nothing would move again. The oldest waiting connection is taken; the number passed in is
    // not used, so accept in the order of the connects.
    acceptor_.accept(connection->GetSocket());
    // Posted to the connection's strand instead of called directly; it runs in the Poll() below.
    boost::asio::post(connection->GetStrand(), [connection] { connection->HandleAcceptInternal(); });
    connections_.push_back(connection);
    Poll();
    return connection;
  }

  // Accepts every connection that comes, as the accept server does.
  void AcceptAll() {
    // One accept is pending at a time, and its handler starts the next. The handler holds the
    // connection, so the socket being accepted into lives as long as the accept does.
    auto connection = std::make_shared<CHttpConnection>(io_, callbacks_, clock_->Factory());
    acceptor_.async_accept(connection->GetSocket(), [this, connection](const boost::system::error_code& ec) {
      if (ec) return;
      connections_.push_back(connection);
      connection->HandleAcceptInternal();
      AcceptAll();
    });
  }

  // Runs the command while the server serves; its output.
  std::string RunTool(const std::string& command) {
    std::string output;
    std::atomic<bool> finished{false};
    // Reading the pipe blocks, so it happens on a thread of its own: this thread has to keep the
    // io context going, or the tool would wait for an answer that nobody writes. The output needs
    // no lock because it is read after join(); the flag is atomic because both threads use it in
    // the meantime.
    std::thread tool([&] {
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
        ::pclose(pipe);
      }
      // Reached after a failed popen() as well, so the wait ends and the output is empty.
      finished = true;
    });
    RunUntil([&] { return finished.load(); });
    tool.join();
    return output;
  }

  // Null when the number belongs to no session or when the carrier found is not an HttpCarrier.
  static std::shared_ptr<HttpCarrier> CarrierOf(std::uint32_t number) {
    std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
    if (!session) return nullptr;
    return std::dynamic_pointer_cast<HttpCarrier>(session->GetCarrierByRole(1));
  }

  // Must stay declared before peer_, whose initialiser asks it for the endpoint: members are built
  // in the order of their declaration.
  tcp::acceptor acceptor_ = oxtest::transporttest::LoopbackAcceptor(io_);
  // The peer waits by calling RunUntil(), so the server's work goes on while a test waits for
  // bytes.
  TunnelClientPeer peer_{io_, acceptor_.local_endpoint(), [this](const std::function<bool()>& done) {
                           return RunUntil(done);
                         }};
  oxasiolib::ConnectCallbacks callbacks_;
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  std::vector<std::shared_ptr<CHttpConnection>> connections_;
  std::vector<std::shared_ptr<RemoteSession>> sessions_;
  oxtest::LogCapture log_;
};

// ---- the request loop and its fixed answers ----

TEST_F(CHttpConnectionTest, AFirstDinOpensASessionWithAnEightDigitIdAndTheConnectionStaysOpen) {
  // A din that names session 0 opens a session. The body is two mark bytes and eight digits, hence
  // the length of 10, and the number is read from offset 2. A directory before the page name is
  // accepted. The packet number of the opening request becomes the carrier's last GET number, so a
  // client's next din counts on from it.
  const std::size_t client = peer_.Connect();
  auto connection = Accept(client);
  peer_.Send(client, "GET /x/din.aspx?s=0&p=10000001&id=4711&client=Wendrake HTTP/1.1\r\n\r\n");
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head, "HTTP/1.1 200 OK\r\n" + kNoCache +
                              "Content-Type: application/octet-stream\r\nContent-length: 10\r\n\r\n");
  ASSERT_EQ(answer->body.size(), 10u);
  EXPECT_EQ(answer->body.substr(0, 2), "\x17\x24");
  const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(answer->body.substr(2)));
  EXPECT_GE(number, 10000001u);
  EXPECT_LE(number, 99999999u);
  std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetTransportKind(), oxasiolib::ICarrier::Type_Http);
  EXPECT_EQ(session->GetDirection(), IRemoteSession::Direction_Incoming);
  EXPECT_EQ(session->GetClientID(), 4711u);
  EXPECT_EQ(connection->GetRemoteSession(), session);
  EXPECT_EQ(CarrierOf(number)->GetLastGETPacketId(), 10000001u) << "the opening din counts as a GET";

  // Still open: the next request on the same connection is answered.
  peer_.Send(client, "GET /robots.txt HTTP/1.1\r\n\r\n");
  const std::optional<Answer> robots = peer_.NextAnswer(client);
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->body, "User-agent: *\r\nDisallow: /\r\n\r\n");
}

// Every opening din makes a session, a carrier and a reconnect number: a
// connection that opened a session is answered 400 for another and closed,
// whether the second comes pipelined behind the first or after its answer.
TEST_F(CHttpConnectionTest, AConnectionThatOpenedASessionOpensNoSecond) {
  const std::string din = "GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\n\r\n";
  for (const bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "after the answer");
    const std::size_t sessionsBefore = sessions_.size();
    const std::size_t client = peer_.Connect();
    Accept(client);
    // In the pipelined round three copies go out in one send. The second is refused and ends the
    // connection, so the third must not add a session either.
    peer_.Send(client, pipelined ? din + din + din : din);
    const std::optional<Answer> first = peer_.NextAnswer(client);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Status(), 200);
    if (!pipelined) peer_.Send(client, din);
    const std::optional<Answer> second = peer_.NextAnswer(client);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Status(), 400);
    EXPECT_TRUE(peer_.WaitClosed(client));
    EXPECT_EQ(sessions_.size(), sessionsBefore + 1);
    EXPECT_TRUE(log_.Contains(L"::NewHttpSession(): the connection opened a session already, refused", 300));
  }
}

TEST_F(CHttpConnectionTest, AFirstDinWithAHigherPacketNumberCountsFromIt) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  // Here "p" comes before "s" and session 0 is written with eight digits; both are accepted. The
  // carrier then counts from 10000005 and not from 10000001.
  peer_.Send(client, "GET /din.aspx?p=10000005&s=00000000 HTTP/1.1\r\n\r\n");
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  const auto number = static_cast<std::uint32_t>(std::stoul(answer->body.substr(2)));
  EXPECT_EQ(CarrierOf(number)->GetLastGETPacketId(), 10000005u);
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::NewHttpSession(): New session with higher packetid. PacketID=10000005",
                            70));
}

// A table of requests whose answer is the last on the connection: refused ones, fixed pages, and
// opening dins that ask for the end. Method names are matched with their case. A POST without a
// Content-length, or with two spaces before the number, gets 400; a query with a repeated, missing
// or unreadable parameter gets 404.
TEST_F(CHttpConnectionTest, FixedPathsAndRefusalsAreAnsweredAndTheConnectionEnds) {
  const std::string policy = CHttpConnection::CrossDomainPolicy();
  struct Case {
    std::string request;
    std::string head;
    // Empty means that the body is not compared, as for an opening din, whose session number
    // cannot be known beforehand.
    std::string body;
    // Empty means that no line is looked for, and the level is then not used.
    std::wstring logLine;
    int level;
  };
  const std::string close = "Connection: close\r\n";
  // The lengths include line ends: the page for an unknown session has 45 characters and CR LF,
  // which makes 47, and robots.txt has 15 + 13 + 2 = 30. A lower-case escape as in "s%3d0" stays
  // as it is, so the query holds no session parameter. A request with version 1.2 is answered as
  // HTTP/1.0.
  const std::vector<Case> cases = {
      {"post / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n",
       "", L"CHttpConnection::HandleReadInternal(): Unknown Request-Methode: post", 100},
      {"Get /robots.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n" + kNoCache + close +
       "Content-length: 0\r\n\r\n", "", L"Unknown Request-Methode: Get", 100},
      {"POST /dout.aspx?s=1&p=2 HTTP/1.1\r\nContent-length:  5\r\n\r\n12345",
       "HTTP/1.1 400 Bad Request\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"CHttpConnection::HandleReadInternal(): Content-length could not be parsed successful.", 200},
      {"POST /dout.aspx?s=1&p=2 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"Content-length could not be parsed successful.", 200},
      {"GET /din.aspx?s=12345678&p=10000002 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + kNoCache + "Content-Type: text/html\r\n" + close +
           "Content-length: 47\r\n\r\n",
       "<html><body>SessionID not found</body></html>\r\n",
       L"CHttpConnection::CheckRemoteSession(): SessionID not found. SessionID=12345678", 100},
      {"GET /robots.txt HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: text/plain\r\n" + close + "Content-length: 30\r\n\r\n",
       "User-agent: *\r\nDisallow: /\r\n\r\n", L"CHttpConnection::HandleReadInternal(): /robots.txt requested", 70},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n" + kNoCache + close +
       "Content-length: 0\r\n\r\n", "", L"CHttpConnection::HandleReadInternal(): Favicon requested", 70},
      {"GET /crossdomain.xml HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: text/xml\r\n" + close + "Content-length: " +
           std::to_string(policy.size()) + "\r\n\r\n",
       policy, L"", 0},
      {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n",
       "", L"CHttpConnection::ParseURI: Wrong filepath: /index.html", 100},
      {"GET /" + std::string(60, 'a') + "/robots.txt HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "", L"Wrong filepath", 100},
      {"GET /din.aspx?s=0&p=10000001&data=MTIz HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"CHttpConnection::ParseGetURI: data on wrong URL: /din.aspx?s=0&p=10000001&data=MTIz", 300},
      {"GET /din.aspx?s=0&s=0&p=10000001 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"CHttpconnection::ParseGetURI: More than one &s= parameter: ", 300},
      {"GET /din.aspx?s=0&p=1&p=2 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"CHttpConnection::ParseGetURI: More than one &p= parameter: ", 300},
      {"GET /din.aspx?s=x1&p=1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"CHttpConnection::ParseGetURI: SessionID x1 could not be parsed", 300},
      {"GET /din.aspx?s=0 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n" + kNoCache + close +
       "Content-length: 0\r\n\r\n", "", L"CHttpConnection::ParseGetURI: sessionID or packetID missing: ", 300},
      {"GET /din.aspx?s%3d0&p%3d10000001 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n", "",
       L"sessionID or packetID missing: /din.aspx?s%3d0&p%3d10000001", 300},
      // A GET's "Content-length" announces no body: its answer is whole.
      {"GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\nContent-length: 5\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: application/octet-stream\r\n" + close +
           "Content-length: 10\r\n\r\n",
       "", L"", 0},
      {"GET /din.aspx?s=0&p=10000001 HTTP/1.2\r\nConnection: close\r\n\r\n",
       "HTTP/1.0 200 OK\r\n" + kNoCache + "Content-Type: application/octet-stream\r\n" + close +
           "Content-length: 10\r\n\r\n",
       "", L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Several cases expect the same or similar text, so a line left from an earlier case could
    // satisfy a later one.
    log_.Clear();
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, c.request);
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head, c.head);
    if (!c.body.empty()) EXPECT_EQ(answer->body, c.body);
    EXPECT_TRUE(peer_.WaitClosed(client)) << "the connection ends after the answer";
    // NextAnswer() has taken the answer out of the buffer, so what is found here would be bytes
    // sent after it.
    EXPECT_EQ(peer_.Received(client), "") << "nothing after the answer";
    if (!c.logLine.empty()) EXPECT_TRUE(log_.Contains(c.logLine, c.level));
  }
}

TEST_F(CHttpConnectionTest, TheCrossDomainPolicyIsWellFormedXml) {
  const std::string policy = CHttpConnection::CrossDomainPolicy();
  EXPECT_EQ(policy.substr(policy.size() - 2), "\r\n");
  EXPECT_NE(policy.find("<allow-access-from domain=\"*.oxbrindle.com\" />"), std::string::npos);
  EXPECT_NE(policy.find("<site-control permitted-cross-domain-policies=\"all\"/>"), std::string::npos);
  // The text checks above run in any case; from here on the test needs the tool and is skipped
  // without it.
  if (!oxtest::ToolOnPath("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // The process id keeps runs that go at the same time from writing to one file.
  const std::string path = ::testing::TempDir() + "crossdomain-" + std::to_string(::getpid()) + ".xml";
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before xmllint opens it.
  std::ofstream(path) << policy;
  // xmllint returns 0 when the document parses; --noout keeps it from printing the document.
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  std::remove(path.c_str());
}

TEST_F(CHttpConnectionTest, AnInvalidHeadIsLoggedAndTheConnectionStopsWithoutAnswer) {
  // One head has a version that is no number, the other is longer than 17 KiB. In both cases the
  // connection closes without sending a byte, unlike the refusals in the table above, which get a
  // status.
  const std::vector<std::string> heads = {"GET / HTTP/1.x\r\n\r\n",
                                          "GET /" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\n\r\n"};
  for (const std::string& head : heads) {
    log_.Clear();
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, head);
    EXPECT_TRUE(peer_.WaitClosed(client));
    EXPECT_EQ(peer_.Received(client), "");
    EXPECT_TRUE(log_.Contains(L"CHttpConnection::HandleReadInternal(): Http-Header could not be parsed. RemoteIP: "
                              L"127.0.0.1 Buffer(max 1KiB):\n",
                              100));
  }
}

// HTTP/1.0 ends the connection unless keep-alive is asked for, HTTP/1.1 keeps it unless close is
// asked for, and robots.txt ends it even when keep-alive is asked for. "X-Connection" counts like
// "Connection", and where both are present the last one decides.
TEST_F(CHttpConnectionTest, Http10KeepsTheConnectionOnlyWhenAskedAndFixedPathsAlwaysClose) {
  {
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, "GET /din.aspx?s=0&p=10000001 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->head.find("HTTP/1.0 200 OK\r\n"), std::string::npos);
    EXPECT_NE(answer->head.find("Connection: Keep-alive\r\n"), std::string::npos);
    // Going by the last of the two headers the connection would be kept, but the fixed path closes
    // it all the same. That an answer comes at all proves that the din before it left the
    // connection open.
    peer_.Send(client, "GET /robots.txt HTTP/1.0\r\nX-Connection: close\r\nConnection: keep-alive\r\n\r\n");
    const std::optional<Answer> robots = peer_.NextAnswer(client);
    ASSERT_TRUE(robots) << "the next request was read";
    EXPECT_NE(robots->head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(peer_.WaitClosed(client));
  }
  {
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, "GET /din.aspx?s=0&p=10000001 HTTP/1.0\r\n\r\n");
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(peer_.WaitClosed(client));
  }
  {
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, "GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\nConnection: keep-alive\r\nX-Connection: close\r\n\r\n");
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << "the last such header wins";
    EXPECT_TRUE(peer_.WaitClosed(client));
  }
}

TEST_F(CHttpConnectionTest, EscapedQueryCharactersAreReplacedInUpperCaseOnly) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  // %3F, %3D and %26 stand for "?", "=" and "&", so the target becomes "/din.aspx?s=0&p=10000001",
  // and ten body bytes show that a session was opened. The table of fixed answers above has the
  // counterpart, where the lower-case %3d is not replaced.
  peer_.Send(client, "GET /din.aspx%3Fs%3D0%26p%3D10000001 HTTP/1.1\r\n\r\n");
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), 10u);
}

TEST_F(CHttpConnectionTest, PipelinedRequestsAreAnsweredWithoutWaitingForMoreBytes) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  // Both requests arrive with one send. After the first answer the second may lie in the
  // connection's buffer already, and a fresh read from the socket would then wait for bytes that
  // do not come.
  peer_.Send(client, "GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\n\r\nGET /robots.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer_.NextAnswer(client));
  const std::optional<Answer> robots = peer_.NextAnswer(client);
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->body, "User-agent: *\r\nDisallow: /\r\n\r\n");
}

TEST_F(CHttpConnectionTest, TheSelftestStarterGetsTheConnectionAndAnswersThroughIt) {
  std::shared_ptr<CHttpConnection> started;
  // The starter is handed the accepted connection itself and answers through it before it returns.
  // The pointer it gives back is empty, and the answer must go out nevertheless.
  CHttpConnection::SetSelftestStarter([&started](const std::shared_ptr<CHttpConnection>& connection) {
    started = connection;
    const std::string report = "report";
    connection->SendHttpResponse(reinterpret_cast<const std::uint8_t*>(report.data()), report.size(),
                                 CHttpConnection::Content_Text, true, {}, 200);
    return std::shared_ptr<void>();
  });
  const std::size_t client = peer_.Connect();
  auto connection = Accept(client);
  peer_.Send(client, "GET /selftest HTTP/1.1\r\n\r\n");
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(started, connection);
  EXPECT_EQ(answer->body, "report");
}

// Other clients of the fixed paths: curl, and python's http.client keeping
// one connection for a session's first din and the next request.
TEST_F(CHttpConnectionTest, CurlAndPythonsHttpClientReadTheAnswers) {
  if (!oxtest::ToolOnPath("curl") || !oxtest::ToolOnPath("python3")) {
    GTEST_SKIP() << "curl or python3 is not installed";
  }
  // The tools connect from other processes, at moments the test does not control, so connections
  // are taken as they come and not one by one with Accept().
  AcceptAll();
  const std::string base = "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  // The time limit makes curl end by itself, so join() in RunTool() does not wait for ever when an
  // answer fails to come.
  EXPECT_EQ(RunTool("curl -s --max-time 20 " + base + "/robots.txt"), "User-agent: *\r\nDisallow: /\r\n\r\n");
  EXPECT_EQ(RunTool("curl -s --max-time 20 " + base + "/crossdomain.xml"), CHttpConnection::CrossDomainPolicy());
  EXPECT_EQ(RunTool("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + base + "/favicon.ico"), "404");
  EXPECT_EQ(RunTool("curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X PUT " + base + "/din.aspx"), "501");
  // One HTTPConnection object makes both requests. The first line it prints shows status, type,
  // the length of 10, the marks as 1724 and whether the other eight characters are digits; the
  // second shows that robots.txt is answered with "close".
  const std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(acceptor_.local_endpoint().port()) +
      ", timeout=20)\n"
      "c.request('GET', '/din.aspx?s=0&p=10000001')\n"
      "r = c.getresponse()\n"
      "b = r.read()\n"
      "print(r.status, r.getheader('Content-Type'), len(b), b[:2].hex(), b[2:].decode().isdigit())\n"
      "c.request('GET', '/robots.txt')\n"
      "r = c.getresponse()\n"
      "print(r.status, r.getheader('Connection'), repr(r.read()))\n";
  // A file of this process's own: the program's runs (its shares and its
  // shuffled runs) go at the same time, each with its own server's port.
  const std::string client = ::testing::TempDir() + "tunnel-client-" + std::to_string(::getpid()) + ".py";
  std::ofstream(client) << script;
  const std::string printed = RunTool("python3 " + client);
  std::remove(client.c_str());
  EXPECT_EQ(printed,
            "200 application/octet-stream 10 1724 True\n200 close b'User-agent: *\\r\\nDisallow: /\\r\\n\\r\\n'\n");
}

// ---- sessions ----

TEST_F(CHttpConnectionTest, SessionNumbersAreRandomEightDigitNumbersAndAHeldNumberCannotBeClaimed) {
  // One session per connection.
  constexpr int kSessions = 300;
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < kSessions; ++i) {
    const std::size_t client = peer_.Connect();
    Accept(client);
    peer_.Send(client, "GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\n\r\n");
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->body.size(), 10u);
    numbers.push_back(static_cast<std::uint32_t>(std::stoul(answer->body.substr(2))));
  }
  // A set drops duplicates, so equal sizes mean 300 different numbers.
  EXPECT_EQ(std::set<std::uint32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
  int successors = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_GE(numbers[i], 10000001u);
    EXPECT_LE(numbers[i], 99999999u);
    if (i > 0 && numbers[i] == numbers[i - 1] + 1) ++successors;
  }
  // 300 / 100 = 3, so up to two neighbours by chance are allowed, while numbers from a plain
  // counter would give 299.
  EXPECT_LT(successors, kSessions / 100);

  // A number a live session holds is not given to another; the session's own is.
  std::shared_ptr<IRemoteSession> first = RemoteSessionManager::FindRemoteSession(numbers[0]);
  std::shared_ptr<IRemoteSession> second = RemoteSessionManager::FindRemoteSession(numbers[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A refused claim must change nothing: the second session keeps its own number, and a lookup of
  // the disputed one still finds the first. Claiming the number one already has succeeds, and 0
  // cannot be claimed.
  EXPECT_FALSE(RemoteSessionManager::ClaimReconnectNumber(second, numbers[0]));
  EXPECT_EQ(second->GetSessionID().first, numbers[1]);
  EXPECT_EQ(RemoteSessionManager::FindRemoteSession(numbers[0]), first);
  EXPECT_TRUE(RemoteSessionManager::ClaimReconnectNumber(first, numbers[0]));
  EXPECT_EQ(first->GetSessionID().first, numbers[0]);
  EXPECT_FALSE(RemoteSessionManager::ClaimReconnectNumber(first, 0));
}

// A connection is not bound to the session it opened. When a request names another session, the
// connection moves there and the carriers' counts follow: the first drops from 1 to 0, and the
// second then has 2.
TEST_F(CHttpConnectionTest, AConnectionMovesToTheSessionARequestNames) {
  const std::size_t a = peer_.Connect();
  auto connectionA = Accept(a);
  const std::uint32_t first = peer_.OpenSession(a);
  const std::size_t b = peer_.Connect();
  Accept(b);
  const std::uint32_t second = peer_.OpenSession(b);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(CarrierOf(first)->GetConnectionCount(), 1u);
  peer_.Send(a, TunnelClientPeer::Din(second, 10000000));  // an old number: answered at once
  ASSERT_TRUE(peer_.NextAnswer(a));
  EXPECT_EQ(connectionA->GetRemoteSession(), RemoteSessionManager::FindRemoteSession(second));
  EXPECT_EQ(CarrierOf(first)->GetConnectionCount(), 0u);
  EXPECT_EQ(CarrierOf(second)->GetConnectionCount(), 2u);
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::CheckRemoteSession(): Same TCP-Connection is used for multiple sessions",
                            70));
}

// ---- packets and data ----

TEST_F(CHttpConnectionTest, AWaitingDinGetsQueuedDataAndARepeatOrAnOldNumberIsAnsweredAtOnce) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  const std::uint32_t number = peer_.OpenSession(client);
  ASSERT_NE(number, 0u);
  std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);

  // Follows the opening din's 10000001 and is therefore a new din; as nothing is queued, it is
  // held open.
  peer_.Send(client, TunnelClientPeer::Din(number, 10000002));
  Poll();
  // Takes in what has arrived, so that an empty buffer afterwards means that nothing was sent.
  peer_.Drain(client);
  EXPECT_EQ(peer_.Received(client), "") << "the din waits for data";
  bool written = false;
  session->SendCmd(oxhelper::CCommand(99, reinterpret_cast<const std::uint8_t*>("hello"), 5),
                   [&written](const boost::system::error_code& ec) { written = !ec; }, {},
                   oxhelper::CarrierType::Router);
  std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head.find("X-Measure"), std::string::npos) << "pushed to a GET already waiting";
  EXPECT_NE(answer->body.find("hello"), std::string::npos);
  EXPECT_EQ(answer->body.substr(0, 2), "\x17\x24");
  ASSERT_TRUE(RunUntil([&] { return written; })) << "the write's completion runs once the answer went out";
  const std::string first = answer->body;

  // The same number again, as from a client that lost the answer. It has to get the same bytes
  // once more, so the carrier must still have them after the first write has completed.
  peer_.Send(client, TunnelClientPeer::Din(number, 10000002));
  answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, first);
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::ProcessGetURI(): ReRequested Last GET-Packet. PacketID 10000002", 70));

  peer_.Send(client, TunnelClientPeer::Din(number, 10000001));
  answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head, "HTTP/1.1 200 OK\r\n" + kNoCache +
                              "Content-Type: application/octet-stream\r\nContent-length: 5\r\n\r\n");
  // A frame without a body: the marks, type 0x1B and a length of zero. The size is given because
  // the bytes contain zeros, and a plain C string would end at the first of them.
  EXPECT_EQ(answer->body, std::string("\x17\x24\x1B\x00\x00", 5));
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::ProcessGetURI(): Old packet-id requested. Packet-ID=10000001, last "
                            L"sent packet-id=10000002, SessionID=" +
                                std::to_wstring(number) + L", ConnectionID=",
                            70));
}

// A request pipelined behind an answer still open on its connection (a din
// waiting for data, the HttpFast opening whose echo bytes are owed) is not
// answered inside it: the connection ends after the bytes of the open answer
// that were sent, and data queued later goes to another connection's din.
TEST_F(CHttpConnectionTest, ARequestBehindAnOpenAnswerEndsTheConnectionWithoutAnsweringInsideIt) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    const std::size_t client = peer_.Connect();
    Accept(client);
    std::uint32_t number = 0;
    if (fast) {
      const std::optional<TunnelClientPeer::FastOpening> opening = peer_.OpenFastSession(client);
      ASSERT_TRUE(opening);
      number = opening->session;
      // A dout without Content-length would be answered 400.
      peer_.Send(client, "POST /dout.aspx?s=" + std::to_string(number) + "&p=10000001 HTTP/1.1\r\n\r\n");
    } else {
      // The plain round. Both requests go in one send, so the second is already there when the din
      // starts to wait.
      number = peer_.OpenSession(client);
      peer_.Send(client, TunnelClientPeer::Din(number, 10000002) + "GET /robots.txt HTTP/1.1\r\n\r\n");
    }
    ASSERT_NE(number, 0u);
    ASSERT_TRUE(peer_.WaitClosed(client));
    peer_.Drain(client);
    EXPECT_EQ(peer_.Received(client), "") << "no answer after the open one";
    EXPECT_TRUE(log_.Contains(L"::HandleReadInternal(): a request behind an open answer, closing the connection", 100));
    // What follows concerns data for a waiting din, which is the plain round alone.
    if (fast) continue;

    const std::size_t next = peer_.Connect();
    Accept(next);
    // The next number, on another connection. The din that was broken off handed out no data, so a
    // command queued now has to arrive here and must not be lost with the old connection.
    peer_.Send(next, TunnelClientPeer::Din(number, 10000003));
    Poll();
    std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
    ASSERT_TRUE(session);
    session->SendCmd(oxhelper::CCommand(99, reinterpret_cast<const std::uint8_t*>("later"), 5), {}, {},
                     oxhelper::CarrierType::Router);
    const std::optional<Answer> answer = peer_.NextAnswer(next);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("later"), std::string::npos);
  }
}

TEST_F(CHttpConnectionTest, OnlyADinAnsweredAtOnceWithAtLeast5120BytesCarriesTheMeasurementHeader) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  const std::uint32_t number = peer_.OpenSession(client);
  std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
  ASSERT_NE(session, nullptr);
  for (const std::size_t size : {std::size_t{6000}, std::size_t{100}}) {
    session->SendCmd(oxhelper::CCommand(99, std::vector<std::uint8_t>(size, 7).data(),
                                        static_cast<std::uint32_t>(size)),
                     {}, {}, oxhelper::CarrierType::Router);
    // Waits until the command lies in the carrier's send buffer, so that the din sent next finds
    // data and is answered at once. A din that came earlier would be held open and would be the
    // other case.
    ASSERT_TRUE(RunUntil([&] { return CarrierOf(number)->GetGETSendBufferBytes() != 0; }));
    // One past the last GET number makes this a new din in both rounds; the last number itself
    // would count as a repeat.
    peer_.Send(client, TunnelClientPeer::Din(number, CarrierOf(number)->GetLastGETPacketId() + 1));
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    // 6000 bytes reach the limit of 5120 and 100 do not, so the header must be there in the first
    // round and missing in the second.
    EXPECT_EQ(answer->head.find("X-Measure: 1\r\n") != std::string::npos, size >= 5120) << size;
  }
}

TEST_F(CHttpConnectionTest, ADoutByGetHandsItsDataToTheCarrier) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  const std::uint32_t number = peer_.OpenSession(client);
  std::shared_ptr<HttpCarrier> carrier = CarrierOf(number);
  ASSERT_NE(carrier, nullptr);
  const std::string frame = V1Frame(99, "abc");  // 17 24 63 03 00 61 62 63: "FyRjAwBhYmM="
  // The base64 text ends in "=", escaped as %3D here and written plainly in the repeat below. Its
  // eight decoded bytes are what the carrier counts as received for packet 10000001.
  peer_.Send(client, "GET /dout.aspx?s=" + std::to_string(number) + "&p=10000001&data=FyRjAwBhYmM%3D HTTP/1.1\r\n\r\n");
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->head.find("Content-length: 0\r\n"), std::string::npos);
  ASSERT_TRUE(RunUntil([&] { return delivered_->commands.size() == 1; }));
  EXPECT_EQ(delivered_->commands[0], (std::pair<std::uint16_t, std::string>(99, "abc")));
  EXPECT_EQ(carrier->GetLastPOSTPacketId(), 10000001u);
  EXPECT_EQ(carrier->GetLastPOSTReceivedBytes(), frame.size());

  // The same packet again is dropped.
  peer_.Send(client, "GET /dout.aspx?s=" + std::to_string(number) + "&p=10000001&data=FyRjAwBhYmM= HTTP/1.1\r\n\r\n");
  // The repeat is answered like the first, so a client that missed the answer can go on, but its
  // bytes do not reach the carrier a second time.
  ASSERT_TRUE(peer_.NextAnswer(client));
  Poll();
  EXPECT_EQ(delivered_->commands.size(), 1u);
  EXPECT_TRUE(log_.Contains(L"Packet-Id for GetInsteadPost does not match. PacketID=10000001", 70));
}

TEST_F(CHttpConnectionTest, ARepeatedDoutDeliversOnlyTheBytesNotReceivedBefore) {
  const std::size_t a = peer_.Connect();
  Accept(a);
  const std::uint32_t number = peer_.OpenSession(a);
  // Five header bytes and ten body bytes make a frame of 15.
  const std::string frame = V1Frame(99, "0123456789");
  // The first copy breaks off after six bytes.
  peer_.Send(a, TunnelClientPeer::Dout(number, 10000001, frame.substr(0, 6), frame.size()));
  // The head announced 15 bytes and six have come. The wait is needed because the repeat builds on
  // this count: the six must be booked before the connection goes away.
  ASSERT_TRUE(RunUntil([&] { return CarrierOf(number)->GetLastPOSTReceivedBytes() == 6; }));
  peer_.Close(a);
  const std::size_t b = peer_.Connect();
  Accept(b);
  // The whole frame again under the same number. The first six bytes are thrown away and the other
  // nine passed on, so the stream holds the frame once; with all 15 passed on it would hold those
  // six twice.
  peer_.Send(b, TunnelClientPeer::Dout(number, 10000001, frame));
  const std::optional<Answer> answer = peer_.NextAnswer(b);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head, "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-length: 0\r\n\r\n");
  ASSERT_TRUE(RunUntil([&] { return delivered_->commands.size() == 1; }));
  EXPECT_EQ(delivered_->commands[0].second, "0123456789");
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::ProcessPostURI(): Received old POST-packet again. Packet-ID=10000001", 70));
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::ProcessPostData(): Throwing away 6 bytes", 70));

  // An older packet is dropped whole; the next one is taken.
  peer_.Send(b, TunnelClientPeer::Dout(number, 10000000, V1Frame(99, "old")));
  ASSERT_TRUE(peer_.NextAnswer(b));
  peer_.Send(b, TunnelClientPeer::Dout(number, 10000002, V1Frame(92, "new")));
  ASSERT_TRUE(peer_.NextAnswer(b));
  ASSERT_TRUE(RunUntil([&] { return delivered_->commands.size() == 2; }));
  EXPECT_EQ(delivered_->commands[1], (std::pair<std::uint16_t, std::string>(92, "new")));
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::ProcessPostURI(): Drop POST-packet. Current packetNo=10000000", 70));
}

// A repeat shorter than what its first copy delivered skips only its own
// body: the request after it is still read.
TEST_F(CHttpConnectionTest, AShortRepeatedDoutDoesNotSwallowTheNextRequest) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  const std::uint32_t number = peer_.OpenSession(client);
  peer_.Send(client, TunnelClientPeer::Dout(number, 10000001, V1Frame(99, "0123456789")));
  ASSERT_TRUE(peer_.NextAnswer(client));
  // The first copy delivered 15 bytes and this one has 4. Skipping must stop at the end of this
  // body: taking 15 would swallow 11 bytes of the GET that comes in the same send.
  peer_.Send(client, TunnelClientPeer::Dout(number, 10000001, "0123") + "GET /robots.txt HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer_.NextAnswer(client));
  const std::optional<Answer> robots = peer_.NextAnswer(client);
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->body, "User-agent: *\r\nDisallow: /\r\n\r\n");
  EXPECT_EQ(delivered_->commands.size(), 1u);
}

TEST_F(CHttpConnectionTest, ADoutForAnUnknownSessionIsReadAndRefused) {
  const std::size_t client = peer_.Connect();
  Accept(client);
  // The session does not exist, yet the 3000 body bytes are taken in, and the client gets a page
  // with the reason before the connection ends.
  peer_.Send(client, TunnelClientPeer::Dout(12345678, 10000001, std::string(3000, 'x')));
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "<html><body>SessionID not found</body></html>\r\n");
  EXPECT_TRUE(peer_.WaitClosed(client));

  // An HttpFast upload is closed without answer.
  const std::size_t fast = peer_.Connect();
  Accept(fast);
  // One byte is sent of the 500,000 announced, and the connection closes without waiting for the
  // rest.
  peer_.Send(fast, TunnelClientPeer::Dout(12345678, 10000001, "x", 500000));
  EXPECT_TRUE(peer_.WaitClosed(fast));
  EXPECT_EQ(peer_.Received(fast), "");
}

// ---- HttpFast ----

TEST_F(CHttpConnectionTest, TheFastHandshakeEchoesTheProbeOnTheOpenDin) {
  struct Case {
    std::string probe;
    std::string echo;
    std::int32_t state;
  };
  // In the second case "1" and "2" match and are echoed, while "4" does not and comes back as "0".
  // The echo is therefore "120", and the carrier ends in the failed state instead of the active
  // one.
  for (const Case& c : {Case{"123", "123", HttpCarrier::kHttpFastActive}, Case{"124", "120", HttpCarrier::kHttpFastFailed}}) {
    SCOPED_TRACE(c.probe);
    const std::size_t din = peer_.Connect();
    Accept(din);
    peer_.Send(din, "GET /din.aspx?s=0&m=fast&id=7&p=10000001 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(peer_.WaitBytes(din, 1));
    const std::size_t end = peer_.Received(din).find("\r\n\r\n");
    // The head ends at end + 4, and 14 of the 17 announced body bytes follow: two marks, "fast"
    // and eight digits.
    ASSERT_TRUE(peer_.WaitBytes(din, end + 4 + 14));
    const std::string head = peer_.Received(din).substr(0, end + 4);
    EXPECT_NE(head.find("Content-length: 17\r\n"), std::string::npos);
    const std::string body = peer_.Received(din).substr(end + 4);
    ASSERT_EQ(body.size(), 14u) << "three bytes stay open for the echo";
    // Written as two literals because "f" is a hex digit and would otherwise be drawn into the
    // escape before it.
    EXPECT_EQ(body.substr(0, 6), "\x17\x24" "fast");
    const auto number = static_cast<std::uint32_t>(std::stoul(body.substr(6)));
    EXPECT_EQ(CarrierOf(number)->GetHttpFastState(), HttpCarrier::kHttpFastPending);
    // Emptied so that the buffer holds the echo and nothing else from here on.
    peer_.Received(din).clear();

    const std::size_t dout = peer_.Connect();
    Accept(dout);
    peer_.Send(dout, "POST /dout.aspx?s=" + std::to_string(number) + "&m=fast&p=10000001 HTTP/1.1\r\nContent-length: 3\r\n\r\n");
    for (const char byte : c.probe) {
      // Sent one by one with a wait for the echo in between, so a server that gathered the whole
      // probe before echoing would fail here.
      peer_.Send(dout, std::string(1, byte));
      ASSERT_TRUE(peer_.WaitBytes(din, peer_.Received(din).size() + 1)) << "each probe byte is echoed at once";
    }
    EXPECT_EQ(peer_.Received(din), c.echo);
    const std::optional<Answer> answer = peer_.NextAnswer(dout);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->head.find("200 OK"), std::string::npos);
    EXPECT_EQ(CarrierOf(number)->GetHttpFastState(), c.state);
  }
}

TEST_F(CHttpConnectionTest, WithoutAProbeTheHandshakeDinIsCompletedWithZerosAfterThreeSeconds) {
  const std::size_t din = peer_.Connect();
  auto connection = Accept(din);
  peer_.Send(din, "GET /din.aspx?s=0&m=fast&p=10000001 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(peer_.WaitBytes(din, 1));
  const std::size_t end = peer_.Received(din).find("\r\n\r\n");
  ASSERT_TRUE(peer_.WaitBytes(din, end + 4 + 14));
  // The first 4 skips the blank line after the head, and the 6 skips the two marks and "fast" in
  // the body.
  const auto number = static_cast<std::uint32_t>(std::stoul(peer_.Received(din).substr(end + 4 + 6)));
  peer_.Received(din).clear();
  Poll();  // the answer's write completion re-arms the wait
  // The wait must run out at three seconds and not before: nothing may have come after 2999 ms,
  // and one more brings the zeros. They are the character "0" three times and fill up the length
  // the head announced, so the client sees a whole answer.
  Advance(pt::milliseconds(2999));
  peer_.Drain(din);
  EXPECT_EQ(peer_.Received(din), "");
  Advance(pt::milliseconds(1));
  ASSERT_TRUE(peer_.WaitBytes(din, 3));
  EXPECT_EQ(peer_.Received(din), "000");
  EXPECT_EQ(CarrierOf(number)->GetHttpFastState(), HttpCarrier::kHttpFastTimedOut);
  EXPECT_FALSE(connection->IsGETRequestWaitingForData()) << "the handshake answer is complete";
}

// ---- time-outs ----

TEST_F(CHttpConnectionTest, AWaitingDinIsFedAKeepAliveBeepWhenItsTimeRunsOut) {
  for (const bool routing : {true, false}) {
    SCOPED_TRACE(routing);
    const std::size_t client = peer_.Connect();
    Accept(client);
    const std::uint32_t number = peer_.OpenSession(client);
    std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
    if (routing) session->setSessionType(IRemoteSession::SessionType_RoutingSession);
    peer_.Send(client, TunnelClientPeer::Din(number, 10000002));
    Poll();
    // A routing session's din is held for 6 seconds, the other session's for 25. Both are checked
    // one millisecond early, when nothing may have been sent, and then at the time itself.
    const int seconds = routing ? 6 : 25;
    Advance(pt::seconds(seconds) - pt::milliseconds(1));
    peer_.Drain(client);
    EXPECT_EQ(peer_.Received(client), "");
    Advance(pt::milliseconds(1));
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    // The same empty frame that a din with an old packet number gets. It completes the held
    // request, so the client can send its next din.
    EXPECT_EQ(answer->body, std::string("\x17\x24\x1B\x00\x00", 5));
  }
}

TEST_F(CHttpConnectionTest, AConnectionWithoutSessionSilentForFiveSecondsIsClosed) {
  const std::size_t client = peer_.Connect();
  auto connection = Accept(client);
  // The peer sends nothing, so the connection still has no session when its time runs out. It must
  // be open after 4999 ms and closing after one more.
  Advance(pt::milliseconds(4999));
  EXPECT_FALSE(connection->IsClosing());
  Advance(pt::milliseconds(1));
  EXPECT_TRUE(connection->IsClosing());
  EXPECT_TRUE(log_.Contains(L"CHttpConnection::HandleTimeOut(): m_RemoteSession or m_ParentCarrier is NULL", 100));
  EXPECT_TRUE(peer_.WaitClosed(client));
}

// A client that stops reading cannot hold its connection and carrier: a
// write that moved nothing between two expiries closes the connection and
// fails what it still had to write.
TEST_F(CHttpConnectionTest, AWriteThatMakesNoProgressClosesTheConnection) {
  const std::size_t client = peer_.Connect(4096);
  auto connection = Accept(client);
  // With a small send buffer the system takes little of the answer from the connection, so the
  // write stays unfinished while the peer does not read.
  connection->GetSocket().set_option(boost::asio::socket_base::send_buffer_size(4096));
  const std::uint32_t number = peer_.OpenSession(client);
  std::shared_ptr<IRemoteSession> session = RemoteSessionManager::FindRemoteSession(number);
  std::vector<boost::system::error_code> outcomes;
  // 64 commands of 16384 bytes make 1 MiB, far more than the 4096 bytes asked for as send buffer.
  // Each call adds an entry to the outcomes, so the test can wait until 64 results have come.
  for (int i = 0; i < 64; ++i) {
    session->SendCmd(oxhelper::CCommand(99, std::vector<std::uint8_t>(16384, 1).data(), 16384),
                     [&outcomes](const boost::system::error_code& ec) { outcomes.push_back(ec); }, {},
                     oxhelper::CarrierType::Router);
  }
  Poll();
  peer_.Send(client, TunnelClientPeer::Din(number, 10000002));
  // The answer's write starts and stalls: the client reads nothing more.
  ASSERT_TRUE(RunUntil([&] { return connection->GetSendQueueBytes() != 0; }));
  Poll();
  Advance(pt::seconds(25));  // the waiting din's time
  EXPECT_FALSE(connection->IsClosing()) << "the first expiry only marks the write";
  // The first expiry noted how far the write had come. Nothing has moved by the second one, 21
  // seconds later, and that closes the connection.
  Advance(pt::seconds(21));
  EXPECT_TRUE(connection->IsClosing());
  ASSERT_TRUE(RunUntil([&] { return !outcomes.empty(); }));
  // Closing has failed at least one command by now, but others may still be held by the carrier
  // for another connection. Once it stops waiting for one, they are failed too, which brings the
  // count to 64.
  Advance(pt::seconds(12));  // the carrier gives up waiting for another connection
  ASSERT_TRUE(RunUntil([&] { return outcomes.size() == 64; }));
  for (const auto& ec : outcomes) EXPECT_TRUE(ec);
  EXPECT_TRUE(log_.Contains(L"]::HandleTimeOut(): the write made no progress for 21s, closing the connection", 100));
}

// ---- the accept server's factory ----

TEST_F(CHttpConnectionTest, TheIncomingFactoryMakesATunnelConnectionWithoutSession) {
  // The manager's count is shared by the whole process, so the test compares with the value from
  // before and expects no fixed number.
  const std::size_t before = oxasiolib::ConnectionManager::GetConnectionCount();
  std::shared_ptr<IConnection> made = oxasiolib::CTcpConnectionBase::CreateConnectionIncoming(IConnection::Http, callbacks_);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetType(), IConnection::Type_Http);
  EXPECT_EQ(made->GetPort(), 80);
  EXPECT_EQ(made->GetRemoteSession(), nullptr);
  EXPECT_EQ(oxasiolib::ConnectionManager::GetConnectionCount(), before + 1);
  // This connection is not in connections_, so TearDown() does not touch it. It is taken out by
  // hand to leave the shared list as it was found.
  oxasiolib::ConnectionManager::RemoveConnection(made);
}

}  // namespace

}  // namespace oxtest::c_http_connection_test

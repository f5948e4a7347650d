/*
 * Drives an outgoing HTTP tunnel connection against a scripted HTTP client, so a test decides when
 * headers, body pieces and the end of a request arrive. The fixture joins connection, carrier and
 * recording session, and Make() starts a connect whose first request is a din. Headers(), Data()
 * and Finish() feed the connection, and Poll() then runs the queued work before results are
 * checked. Requests are indexed in the order of their creation, so an index is also a claim about
 * that order. A test that connects more than once puts in a new client before the next Make(), so
 * that its indexes start at zero again.
 */
#include "transport/connection/CHttpConnectionOutgoing.h"

#include "support/LogCapture.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/HandlerLog.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/connection/ScriptedTunnelHttpClient.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::http_connection_outgoing_test {

namespace {

using oxasiolib::CHttpConnectionOutgoing;
using oxasiolib::ConnectResult;
using oxasiolib::HttpCarrier;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxasiolib::SendHandler;
using oxtest::peers::WireFrameV1;
using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::ScriptedTunnelHttpClient;
using oxtest::transporttest::ScriptedTunnelRequest;

// The marks are a literal of their own because a hex escape takes in every hex digit that follows:
// "\x24" directly before "0000" would be read as one longer escape. The answer is 2 + 8 = 10
// bytes, the count that ConnectPlain() gives to Finish().
const std::string kPlainAnswer = std::string("\x17\x24") + "00000042";
// 2 + 4 + 8 = 14 bytes. With the three echo bytes that follow on the same din the answer comes to
// 17, the count given when that request finishes.
const std::string kFastAnswer = std::string("\x17\x24") + "fast00000042";
// Middle part of the expected URLs. It ends in "p=" so that a test can append the packet number,
// and its id is the value the lambda in Make() returns.
const std::string kQuery = "&id=100000001&client=Wendrake&p=";

using oxtest::transporttest::HandlerLog;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class HttpConnectionOutgoingTest : public oxtest::transporttest::TransportFixture {
 protected:
  // Builds the chain and starts the connect. The carrier needs the connection and the session, and
  // both are told of the carrier before Activate() and Connect(), so an early answer already finds
  // its receiver. After the closing Poll() the first din exists and waits for the script.
  void Make(bool fast, const std::string& host = "127.0.80.2") {
    session_->SetDirection(IRemoteSession::Direction_Outgoing);
    // The client is captured by value: a test that later puts a new object into client_ does not
    // change the one this connection uses. The fixed id keeps the URLs the same in each run.
    connection_ = std::make_shared<CHttpConnectionOutgoing>(
        io_, fast, [client = client_](const oxhttp::HttpClientParameters&) { return client; },
        [] { return 100000001u; }, clock_->Factory());
    carrier_ = std::dynamic_pointer_cast<HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        connection_, session_, 4096, oxhelper::CarrierType::None, false, clock_->Factory()));
    session_->SetRouterCarrier(carrier_);
    connection_->setRemoteSession(carrier_);
    carrier_->Activate();
    connection_->Connect(host, 80, std::nullopt, [this](ConnectResult result) { results_.push_back(result); }, 20);
    Poll();
  }

  // Also called by hand in tests that connect several times, and then once more by the framework,
  // so it must bear repeating: an ending carrier is not ended again. The proxy handler goes first
  // because it is static, and the handlers set by tests refer to local variables that are gone
  // once the test body is left. The polls let the carrier's end run before the connection is
  // closed, and the closing run before the fixture goes.
  void TearDown() override {
    IConnection::SetProxyAuthenticationHandler({});
    if (carrier_ && !carrier_->IsEnding()) carrier_->EndCarrier(false, nullptr);
    Poll();
    if (connection_) connection_->Close(false);
    Poll();
    session_->ClearRecords();
  }

  // at() throws when the request was never created, so a wrong index fails the test instead of
  // reading stray memory. The reference is to the request itself and not to its place in the list.
  ScriptedTunnelRequest& Request(std::size_t index) { return *client_->requests.at(index); }
  std::size_t Requests() const { return client_->requests.size(); }

  // A plain connect answered with session id 42.
  void ConnectPlain() {
    Make(false);
    Request(0).Headers(200);
    Request(0).Data(kPlainAnswer);
    Poll();
    // The connect is reported as soon as the ten bytes are there; the din that brought them is
    // still open at this point.
    ASSERT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Connected});
    // The last two arguments are the bytes received and the bytes sent: ten for the answer and
    // none for a GET. No new din follows by itself; that takes StartRead(), so the next request a
    // test sees may be a dout with index 1.
    Request(0).Finish(4, 200, 10, 0);
    Poll();
  }

  // The command goes through the carrier and not straight to the connection. The log records the
  // calls of the first handler; the second one is left empty.
  void Send(std::uint8_t type, HandlerLog& log) {
    carrier_->SendCmd(oxhelper::CCommand(type), log.Handler(), SendHandler());
    Poll();
  }

  std::shared_ptr<ScriptedTunnelHttpClient> client_ = std::make_shared<ScriptedTunnelHttpClient>();
  // io_ belongs to the base fixture, which is constructed before these members, so their
  // initialisers may use it.
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 88);
  std::shared_ptr<CHttpConnectionOutgoing> connection_;
  std::shared_ptr<HttpCarrier> carrier_;
  // Gets one entry each time the connect callback runs. Comparing the whole vector therefore also
  // proves that the outcome was reported once and not twice.
  std::vector<ConnectResult> results_;
};

// A din that opens a session names session 0 with eight digits. Fast mode adds "m=fast" between
// the session and the client's id, and an IPv6 host is put in brackets, since its colons would
// otherwise read as the start of a port.
TEST_F(HttpConnectionOutgoingTest, FirstDinUrls) {
  struct Case {
    bool fast;
    std::string host;
    std::string url;
  };
  const Case cases[] = {
      {false, "127.0.80.2", "http://127.0.80.2/din.aspx?s=00000000" + kQuery + "10000001"},
      {true, "127.0.80.2", "http://127.0.80.2/din.aspx?s=00000000&m=fast" + kQuery + "10000001"},
      {false, "::1", "http://[::1]/din.aspx?s=00000000" + kQuery + "10000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new client for each case, because Request(0) has to be this case's own first request.
    client_ = std::make_shared<ScriptedTunnelHttpClient>();
    Make(c.fast, c.host);
    ASSERT_EQ(Requests(), 1u);
    EXPECT_EQ(Request(0).method, "GET");
    EXPECT_EQ(Request(0).url, c.url);
    EXPECT_EQ(Request(0).transferTimeout, boost::posix_time::seconds(8));
    TearDown();
  }
}

TEST_F(HttpConnectionOutgoingTest, PlainConnectThenDoutCarriesTheSessionId) {
  LogCapture log;
  ConnectPlain();
  EXPECT_TRUE(log.Contains(L"CHttpConnectionOutgoing::ConnectHttpInternal(): Connect to 127.0.80.2:80 was successful",
                           70));
  EXPECT_EQ(connection_->GetTunnelSessionId(), 42u);
  HandlerLog sent;
  Send(101, sent);
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(Request(1).method, "POST");
  // The answer's "00000042" comes back as "s=42": the number is parsed and written again without
  // padding. Douts count their packets apart from dins, so the first dout carries 10000001
  // although the opening din used that number too.
  EXPECT_EQ(Request(1).url, "http://127.0.80.2/dout.aspx?s=42" + kQuery + "10000001");
  EXPECT_EQ(Request(1).headers.values("Content-Type"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(Request(1).transferTimeout, boost::posix_time::seconds(8));
  EXPECT_EQ(Request(1).body, WireFrameV1(101));
}

// First answers that must end the carrier and report Failed once, without a further request: a
// character that is no digit, other leading bytes, session 0 split over two pieces, and session 0
// in fast mode. "HTTP" is refused after four bytes, before a whole answer could have come in.
TEST_F(HttpConnectionOutgoingTest, WrongFirstAnswersEndTheCarrier) {
  struct Case {
    bool fast;
    std::vector<std::string> pieces;
    const wchar_t* line;
    int level;
  };
  const Case cases[] = {
      {false, {std::string("\x17\x24") + "0000004X"},
       L"CHttpConnectionOutgoing::ExtractSessionID(): bad lexical cast. End Connection", 300},
      {false, {"HTTP"}, L"CHttpConnectionOutgoing::ConnectHttpInternal(): Received wrong data (End Connection):\nHTTP",
       70},
      // Session id 0 would leave the connect waiting for ever, and a probe for it would open a new session.
      {false, {std::string("\x17\x24") + "0000", "0000"},
       L"CHttpConnectionOutgoing::ConnectHttpInternal(): Received wrong data (End Connection):\n", 70},
      {true, {std::string("\x17\x24") + "fast00000000"},
       L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Received wrong data (End Connection):\n", 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.line).size());
    // Captured anew for each case: the line expected by the third case is the beginning of the
    // second case's line, so with one shared capture the older line would satisfy it.
    LogCapture log;
    client_ = std::make_shared<ScriptedTunnelHttpClient>();
    session_ = std::make_shared<RecordingRemoteSession>(io_, 88);
    results_.clear();
    Make(c.fast);
    Request(0).Headers(200);
    // The third case arrives in two pieces, so the digits have to be gathered over both calls
    // before the number can be judged.
    for (const std::string& piece : c.pieces) Request(0).Data(piece);
    Poll();
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_TRUE(carrier_->IsEnding());
    EXPECT_EQ(Requests(), 1u) << "no probe";
    EXPECT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Failed});
    TearDown();
  }
}

// The fast connect in its order: session number on the din, probe "123" as a dout, echo on the din
// that is still open, end of both requests, next din, and then a dout that is filled as commands
// come. The echo comes after the probe and in pieces; bytes that arrive together with the answer
// lead to plain mode, as the next test shows.
TEST_F(HttpConnectionOutgoingTest, FastHandshakeWithTheEchoInPieces) {
  LogCapture log;
  Make(true);
  Request(0).Headers(200);
  Request(0).Data(kFastAnswer);
  Poll();
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(Request(1).method, "POST");
  EXPECT_EQ(Text(Request(1).body), "123");
  EXPECT_EQ(Request(1).url, "http://127.0.80.2/dout.aspx?s=42&m=fast" + kQuery + "10000001");
  for (const char* piece : {"1", "2", "3"}) Request(0).Data(piece);
  Poll();
  EXPECT_TRUE(log.Contains(
      L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to 127.0.80.2:80 was successful", 100));
  EXPECT_TRUE(results_.empty()) << "connected once both handshake requests finished";
  // The probe sent its three bytes, and the din's 17 received are 14 of the answer and 3 of the
  // echo. The connect is reported after the second of the two requests has ended.
  Request(1).Finish(4, 200, 0, 3);
  Request(0).Finish(4, 200, 17, 0);
  Poll();
  EXPECT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(carrier_->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::HttpFast));
  // Unlike after the plain connect, the next din is opened without a call of StartRead().
  ASSERT_EQ(Requests(), 3u) << "the next din";
  EXPECT_EQ(Request(2).url, "http://127.0.80.2/din.aspx?s=42&m=fast" + kQuery + "10000002");
  // The opening din has a limit of eight seconds; the one that follows in fast mode carries zero.
  EXPECT_EQ(Request(2).transferTimeout, boost::posix_time::seconds(0));

  // Commands stream into a dout of 500,000 bytes.
  HandlerLog sent;
  Send(101, sent);
  ASSERT_EQ(Requests(), 4u);
  ScriptedTunnelRequest& dout = Request(3);
  EXPECT_EQ(dout.streamLength, 500000u);
  // Smaller than the frame, so the command is split over two reads. The result is a variant: index
  // 0 holds the number of bytes put into the buffer, and index 1 tells the request to pause
  // because nothing is ready.
  std::vector<std::uint8_t> buffer(3);
  const std::vector<std::uint8_t> frame = WireFrameV1(101);
  auto answer = dout.read(boost::asio::buffer(buffer));
  ASSERT_EQ(answer.index(), 0u);
  EXPECT_EQ(std::get<std::size_t>(answer.value()), 3u);
  Poll();
  EXPECT_TRUE(sent.calls().empty()) << "the command is not carried whole yet";
  // Larger than what is left of the frame, so the count returned is set by the data and not by the
  // buffer.
  std::vector<std::uint8_t> rest(64);
  answer = dout.read(boost::asio::buffer(rest));
  EXPECT_EQ(std::get<std::size_t>(answer.value()), frame.size() - 3);
  Poll();
  ASSERT_EQ(sent.calls().size(), 1u);
  EXPECT_FALSE(sent.calls()[0]);
  EXPECT_EQ(dout.read(boost::asio::buffer(rest)).index(), 1u) << "pause while the budget lasts";
  EXPECT_FALSE(dout.rewind());
  EXPECT_TRUE(log.Contains(L"CHttpConnectionOutgoing::RewindDataCb() Rewind of data requested but cannot be fulfilled",
                           200));
}

// The three bytes come in one piece with the answer, before a probe was sent, so they cannot be
// the echo of one. The client then sends "000" in place of "123", still as a fast dout, and the
// connect succeeds in plain mode: the URLs after it have no "m=fast".
TEST_F(HttpConnectionOutgoingTest, BufferedPathFallsBackToPlainMode) {
  LogCapture log;
  Make(true);
  Request(0).Headers(200);
  Request(0).Data(kFastAnswer + "123");
  Poll();
  EXPECT_TRUE(log.Contains(
      L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to 127.0.80.2:80 has failed", 100));
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(Text(Request(1).body), "000");
  EXPECT_EQ(Request(1).url, "http://127.0.80.2/dout.aspx?s=42&m=fast" + kQuery + "10000001");
  Request(0).Finish(4, 200, 17, 0);
  Request(1).Finish(4, 200, 0, 3);
  Poll();
  EXPECT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(carrier_->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::Http));
  ASSERT_EQ(Requests(), 3u);
  EXPECT_EQ(Request(2).url, "http://127.0.80.2/din.aspx?s=42" + kQuery + "10000002");
  HandlerLog sent;
  Send(101, sent);
  ASSERT_EQ(Requests(), 4u);
  // The probe used up dout number 10000001, so the first dout with a command has 10000002.
  EXPECT_EQ(Request(3).url, "http://127.0.80.2/dout.aspx?s=42" + kQuery + "10000002");
  EXPECT_EQ(Request(3).body, WireFrameV1(101));
}

// The handler stores the reply without calling it, so the connect stays open until the test gives
// the credentials. The restart is a new din for session 0 with the next packet number, made after
// the client was given the proxy. The 19 bytes of the 407 page must not be judged as a wrong first
// answer.
TEST_F(HttpConnectionOutgoingTest, ProxyAuthenticationRestartsTheConnect) {
  std::vector<std::wstring> asked;
  IConnection::ProxyAuthenticationReply reply;
  IConnection::SetProxyAuthenticationHandler(
      [&](const std::wstring& text, IConnection::ProxyAuthenticationReply answer) {
        asked.push_back(text);
        reply = std::move(answer);
      });
  Make(false);
  Request(0).proxyAuthenticate = {"Basic realm=\"oxlab\"", "Other"};
  Request(0).Headers(407);
  Request(0).Data("<html>denied</html>");
  Request(0).Finish(4, 407, 19, 0);
  Poll();
  // Two challenges were offered; the handler is asked once, with the text of the first.
  EXPECT_EQ(asked, std::vector<std::wstring>{L"Basic realm=\"oxlab\""});
  ASSERT_TRUE(reply);
  oxhelper::ProxyOptions proxy{L"127.0.80.3", 8080, std::wstring(L"user"), std::wstring(L"secret")};
  reply(true, proxy);
  Poll();
  EXPECT_EQ(client_->proxies, std::vector<oxhelper::ProxyOptions>{proxy});
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(Request(1).url, "http://127.0.80.2/din.aspx?s=00000000" + kQuery + "10000002");
  EXPECT_TRUE(results_.empty());

  // Without a credentials request the connect fails.
  IConnection::SetProxyAuthenticationHandler({});
  Request(1).Headers(407);
  Request(1).Finish(4, 407, 0, 0);
  Poll();
  EXPECT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Failed});
}

// Three bytes count as sent although the probe was answered 407, so the count alone proves
// nothing. Even the full echo on the din must then not complete the handshake, and the reply
// starts the connect again from session 0, still in fast mode.
TEST_F(HttpConnectionOutgoingTest, AProbeAnswered407IsNoFinishedHandshake) {
  IConnection::ProxyAuthenticationReply reply;
  IConnection::SetProxyAuthenticationHandler(
      [&](const std::wstring&, IConnection::ProxyAuthenticationReply answer) { reply = std::move(answer); });
  Make(true);
  Request(0).Headers(200);
  Request(0).Data(kFastAnswer);
  Poll();
  ASSERT_EQ(Requests(), 2u);
  Request(1).proxyAuthenticate = {"Basic realm=\"oxlab\""};
  Request(1).Headers(407);
  Request(1).Finish(4, 407, 0, 3);
  Poll();
  ASSERT_TRUE(reply);
  // The din ends well while the credentials are asked for.
  for (const char* piece : {"1", "2", "3"}) Request(0).Data(piece);
  Request(0).Finish(4, 200, 17, 0);
  Poll();
  EXPECT_TRUE(results_.empty()) << "the probe never reached the server";
  reply(true, oxhelper::ProxyOptions{L"127.0.80.3", 8080, std::wstring(L"user"), std::wstring(L"secret")});
  Poll();
  EXPECT_EQ(client_->proxies.size(), 1u);
  ASSERT_EQ(Requests(), 3u) << "the connect starts again";
  EXPECT_EQ(Request(2).url, "http://127.0.80.2/din.aspx?s=00000000&m=fast" + kQuery + "10000002");
}

// Three commands that wait behind a running dout are joined, in order, into the body of the next
// one. Their handlers are called when that dout has finished, not when it is created.
TEST_F(HttpConnectionOutgoingTest, CommandsQueuedBehindARunningDoutGoInTheNextOne) {
  ConnectPlain();
  HandlerLog first;
  Send(101, first);
  ASSERT_EQ(Requests(), 2u);
  HandlerLog a;
  HandlerLog b;
  HandlerLog c;
  Send(102, a);
  Send(103, b);
  Send(104, c);
  EXPECT_EQ(Requests(), 2u) << "one dout at a time";
  Request(1).Finish(4, 200, 0, Request(1).body.size());
  Poll();
  ASSERT_EQ(first.calls().size(), 1u);
  ASSERT_EQ(Requests(), 3u);
  std::vector<std::uint8_t> expected;
  for (std::uint8_t type : {102, 103, 104}) {
    const auto frame = WireFrameV1(type);
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(Request(2).body, expected);
  EXPECT_EQ(Request(2).url, "http://127.0.80.2/dout.aspx?s=42" + kQuery + "10000002");
  EXPECT_TRUE(a.calls().empty());
  Request(2).Finish(4, 200, 0, expected.size());
  Poll();
  for (const HandlerLog* log : {&a, &b, &c}) {
    ASSERT_EQ(log->calls().size(), 1u);
    EXPECT_FALSE(log->calls()[0]);
  }
}

// The upload count given to Finish() decides what is sent next. With 2 bytes taken, the following
// dout holds the frame from its third byte on and nothing else; the command queued meanwhile goes
// in the one after. The first handler is called when the rest of its frame has gone out.
TEST_F(HttpConnectionOutgoingTest, ADoutThatCarriedPartOfItsBodyIsFollowedByTheRest) {
  ConnectPlain();
  HandlerLog first;
  HandlerLog second;
  Send(101, first);
  ASSERT_EQ(Requests(), 2u);
  Send(102, second);
  const std::vector<std::uint8_t> frame = WireFrameV1(101);
  ASSERT_GT(frame.size(), 2u);
  // The server took two bytes of the body and answered.
  Request(1).Finish(4, 200, 0, 2);
  Poll();
  EXPECT_TRUE(first.calls().empty());
  ASSERT_EQ(Requests(), 3u);
  EXPECT_EQ(Request(2).body, std::vector<std::uint8_t>(frame.begin() + 2, frame.end()))
      << "no byte twice on the stream";
  Request(2).Finish(4, 200, 0, Request(2).body.size());
  Poll();
  ASSERT_EQ(first.calls().size(), 1u);
  EXPECT_FALSE(first.calls()[0]);
  ASSERT_EQ(Requests(), 4u);
  EXPECT_EQ(Request(3).body, WireFrameV1(102));
  Request(3).Finish(4, 200, 0, Request(3).body.size());
  Poll();
  ASSERT_EQ(second.calls().size(), 1u);
  EXPECT_FALSE(second.calls()[0]);
}

// An error status without a body is acted on when the request finishes: the waiting handler gets
// an error and the connection closes.
TEST_F(HttpConnectionOutgoingTest, FailedDoutFailsTheQueueAndCloses) {
  LogCapture log;
  ConnectPlain();
  HandlerLog a;
  Send(101, a);
  Request(1).Headers(500);
  Request(1).Finish(4, 500, 0, 0);
  Poll();
  EXPECT_TRUE(log.Contains(L"]::TransferFinishedCb() Send failed with Error: 4 HttpResonseCode: 500", 100));
  ASSERT_EQ(a.calls().size(), 1u);
  EXPECT_TRUE(a.calls()[0]);
  EXPECT_TRUE(connection_->IsClosing());
}

// Here a body comes with the error status, and the carrier ends on that piece; the script never
// calls Finish() for this dout.
TEST_F(HttpConnectionOutgoingTest, ErrorAnswerWithABodyEndsTheCarrier) {
  LogCapture log;
  ConnectPlain();
  HandlerLog a;
  Send(101, a);
  Request(1).Headers(500);
  Request(1).Data("busy");
  Poll();
  EXPECT_TRUE(log.Contains(L"CHttpConnectionOutgoing::WriteCb(): Response code 500 indicates error. RemoteIP "
                           L"127.0.80.2. Response-body(max 1KiB):\nbusy",
                           100));
  EXPECT_TRUE(carrier_->IsEnding());
}

TEST_F(HttpConnectionOutgoingTest, SendBeforeTheConnectFailsItsHandlers) {
  LogCapture log;
  Make(false);
  HandlerLog a;
  // Given straight to the connection while the first din is still unanswered. The data is not kept
  // for later: its handler is called with ConnectionMissing.
  connection_->SendData(oxtest::transporttest::FilledBuffer(5, 1), std::vector<SendHandler>{a.Handler()});
  Poll();
  ASSERT_EQ(a.calls().size(), 1u) << "the carrier would wait for ever";
  EXPECT_EQ(a.calls()[0], oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_ConnectionMissing));
  EXPECT_TRUE(log.Contains(L"CHttpConnectionOutgoing::SendRawData(): Could not send data because connection is not "
                           L"connected. ConnectionID: ",
                           200));
}

// Tells how many commands the session had been given when each request was made.
class CountingTunnelHttpClient : public ScriptedTunnelHttpClient {
 public:
  explicit CountingTunnelHttpClient(std::function<std::size_t()> delivered) : delivered_(std::move(delivered)) {}
  std::shared_ptr<oxasiolib::ITunnelHttpRequest> CreateDerived(
      std::optional<boost::posix_time::time_duration> transferTimeout) override {
    // Noted before the base class makes the request, so an entry shows what the session had
    // received at the moment the connection asked for a new one.
    deliveredAtCreation.push_back(delivered_());
    return ScriptedTunnelHttpClient::CreateDerived(transferTimeout);
  }
  std::vector<std::size_t> deliveredAtCreation;

 private:
  std::function<std::size_t()> delivered_;
};

// First a din ends right behind its data, and the next may be created only after the session has
// the command, so the last recorded count must be 1. Then the server floods that din, and the
// connection has to stop at its limit instead of storing more.
TEST_F(HttpConnectionOutgoingTest, DinAnswersAreReadNoFasterThanTheCarrierTakesThem) {
  auto counting = std::make_shared<CountingTunnelHttpClient>([this] { return session_->DeliveredCommands().size(); });
  client_ = counting;
  ConnectPlain();
  carrier_->StartRead();
  Poll();
  ASSERT_EQ(Requests(), 2u);
  // The din ends right behind its data: the next one waits until the carrier parsed it.
  Request(1).Headers(200);
  Request(1).Data(Text(WireFrameV1(102)));
  Request(1).Finish(4, 200, 5, 0);
  Poll();
  ASSERT_EQ(Requests(), 3u);
  EXPECT_EQ(Request(2).method, "GET");
  EXPECT_EQ(counting->deliveredAtCreation.back(), 1u);

  // A server that sends without end meets the limit: the carrier ends, and
  // nothing after a dropped piece reaches the stream.
  LogCapture log;
  std::vector<std::uint8_t> frames;
  const std::vector<std::uint8_t> frame = WireFrameV1(103, std::vector<std::uint8_t>(32000, 7));
  // 32 frames with 32,000 body bytes each make a piece of a little over 1,024,000 bytes.
  for (int i = 0; i < 32; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  const std::string piece = Text(frames);
  Request(2).Headers(200);
  std::size_t sent = 0;
  // Runs until the total is past the limit by more than one whole piece. There is no Poll()
  // inside, so work queued for the carrier gets no turn between the pieces and the bytes pile up.
  while (sent <= CHttpConnectionOutgoing::kMaxUnconsumedBytes + piece.size()) {
    Request(2).Data(piece);
    sent += piece.size();
  }
  Poll();
  EXPECT_TRUE(carrier_->IsEnding());
  EXPECT_TRUE(log.Contains(L"Bytes of din answers wait for the carrier, limit reached. End Connection", 100));
  // One is taken off for the command of the first part. What remains must fit into the limit as
  // whole frames.
  EXPECT_LE(session_->DeliveredCommands().size() - 1, CHttpConnectionOutgoing::kMaxUnconsumedBytes / frame.size());
}

TEST_F(HttpConnectionOutgoingTest, ADinAnsweredWithoutDataIsFollowedByTheNext) {
  ConnectPlain();
  carrier_->StartRead();
  Poll();
  ASSERT_EQ(Requests(), 2u);
  // Answered empty (204, then 200): without a din outstanding the server could never send again.
  Request(1).Headers(204);
  Request(1).Finish(4, 204, 0, 0);
  Poll();
  ASSERT_EQ(Requests(), 3u);
  EXPECT_EQ(Request(2).method, "GET");
  // Numbers go on counting over empty answers: 10000001 was the opening din, 10000002 the one
  // after StartRead(), and this one follows the 204.
  EXPECT_EQ(Request(2).url, "http://127.0.80.2/din.aspx?s=42" + kQuery + "10000003");
  Request(2).Headers(200);
  Request(2).Finish(4, 200, 0, 0);
  Poll();
  ASSERT_EQ(Requests(), 4u);
  EXPECT_EQ(Request(3).method, "GET");
}

// After the device's own graceful end a din stays outstanding: the server's
// end of the channel comes only in one, and the channel's stop waits for it.
TEST_F(HttpConnectionOutgoingTest, AfterAGracefulEndADinStaysOutstandingForTheServersEnd) {
  ConnectPlain();
  carrier_->StartRead();
  Poll();
  ASSERT_EQ(Requests(), 2u);
  // Called while a din is outstanding. The empty answer to that din must still lead to another
  // one, on which the last frame then reaches the session.
  carrier_->SetShutdownGracefully();
  Request(1).Headers(204);
  Request(1).Finish(4, 204, 0, 0);
  Poll();
  ASSERT_EQ(Requests(), 3u);
  EXPECT_EQ(Request(2).method, "GET");
  Request(2).Headers(200);
  Request(2).Data(Text(WireFrameV1(13, {1, 2, 3, 4})));
  Poll();
  ASSERT_EQ(session_->DeliveredCommands().size(), 1u);
}

TEST_F(HttpConnectionOutgoingTest, DinAfterStopIsNotDelivered) {
  ConnectPlain();
  carrier_->StartRead();
  Poll();
  ASSERT_EQ(Requests(), 2u);
  connection_->Stop();
  Poll();
  EXPECT_TRUE(Request(1).cancelled);
  EXPECT_EQ(client_->cancelAlls, 1);
  // The script can still deliver data for a cancelled request; after Stop() it must not reach the
  // session.
  Request(1).Data(Text(WireFrameV1(101)));
  Poll();
  EXPECT_TRUE(session_->DeliveredCommands().empty());
}

// The dout's answer holds a complete frame, which would be delivered as a command if it entered
// the stream. It must be dropped without ending the carrier, and a din afterwards must still
// deliver.
TEST_F(HttpConnectionOutgoingTest, BytesInADoutAnswerAreNotTakenForDinData) {
  // Plain: a dout answered with a body carries nothing for the stream.
  ConnectPlain();
  HandlerLog sent;
  Send(101, sent);
  ASSERT_EQ(Requests(), 2u);
  Request(1).Headers(200);
  Request(1).Data(Text(WireFrameV1(102)));
  Request(1).Finish(4, 200, 5, Request(1).body.size());
  Poll();
  EXPECT_TRUE(session_->DeliveredCommands().empty());
  EXPECT_FALSE(carrier_->IsEnding());
  carrier_->StartRead();
  Poll();
  ASSERT_EQ(Requests(), 3u);
  ASSERT_EQ(Request(2).method, "GET");
  Request(2).Headers(200);
  Request(2).Data(Text(WireFrameV1(103)));
  Poll();
  EXPECT_EQ(session_->DeliveredCommands().size(), 1u) << "the din's bytes still arrive";
  // Ends the first connection while client_ and session_ are still its own; both are replaced
  // below.
  TearDown();

  // Fast: the probe's answer is no echo; the din's is.
  client_ = std::make_shared<ScriptedTunnelHttpClient>();
  session_ = std::make_shared<RecordingRemoteSession>(io_, 88);
  results_.clear();
  Make(true);
  Request(0).Headers(200);
  Request(0).Data(kFastAnswer);
  Poll();
  ASSERT_EQ(Requests(), 2u);
  Request(1).Headers(200);
  // The same three bytes as the echo, but on the other request. The handshake has to go on waiting
  // for those on the din and still succeed when they come.
  Request(1).Data("123");
  Request(1).Finish(4, 200, 3, 3);
  Poll();
  for (const char* piece : {"1", "2", "3"}) Request(0).Data(piece);
  Request(0).Finish(4, 200, 17, 0);
  Poll();
  EXPECT_EQ(results_, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(carrier_->GetTransportKind(), static_cast<int>(oxhelper::CarrierTransport::HttpFast));
}

}  // namespace

}  // namespace oxtest::http_connection_outgoing_test

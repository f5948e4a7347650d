/*
 * Checks CTcpConnection and its factories from connect through reading, writing and keep-alive to
 * stop and close. Sockets are real and stay on loopback, while time-outs follow a clock moved with
 * Advance and work queued on io_ runs when the test calls Poll or RunUntil. ScriptedTcpConnection
 * replaces single socket steps where a test needs control over resolving, partial writes or
 * silence. Recording sessions and carriers show what a connection passes upward. Session hook,
 * machine settings and connection manager are shared beyond one connection, so tests reset them or
 * compare counts relative to a starting value.
 */
#include "transport/connection/CTcpConnection.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/PeerServer.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/session/IRemoteSession.h"
#include "transport/connection/Port443Connection.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/connection/SocketOption.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_tcp_connection_test {

namespace {

namespace pt = boost::posix_time;
using boost::asio::ip::tcp;
using oxasiolib::ConnectResult;
using oxasiolib::CTcpConnection;
using oxasiolib::CTcpConnectionBase;
using oxasiolib::IConnection;
using oxasiolib::IRemoteSession;
using oxtest::peers::LoopbackBlock;
using oxtest::peers::PeerServer;
using oxtest::transporttest::FilledBuffer;
using oxtest::transporttest::RecordingCarrier;
using oxtest::transporttest::RecordingRemoteSession;

// A TCP connection whose socket work the test can take over: it resolves to
// endpoints the test gives (or never answers), keeps its writes for the test to complete, and
// reads nothing when told so.
class ScriptedTcpConnection : public CTcpConnection {
 public:
  using CTcpConnection::CTcpConnection;

  // Left empty, the real resolver is used. When filled, these endpoints answer any host name,
  // unless hangingResolver is set, which is tested first.
  EndpointList endpoints;
  bool hangingResolver = false;
  // A kept handler also keeps its connection alive, so a test has to clear this list to let the
  // connection go.
  std::vector<ResolveHandler> held;
  int resolveCancels = 0;
  bool captureWrites = false;
  bool quietReads = false;
  // One entry per captured write, each with the buffers gathered for it. A captured write stays
  // outstanding until the test calls CompleteWrite.
  std::vector<std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>> writes;

  // A write of n bytes completed.
  void CompleteWrite(std::size_t bytes) {
    // Reports success for the given number of bytes through the same HandleWrite a real write
    // would end in. It goes through Dispatch, so tests call Poll before they look at the effect.
    // The cast holds because the connection passed in is this one.
    Dispatch([bytes](IConnection& self) { static_cast<ScriptedTcpConnection&>(self).HandleWrite({}, bytes); });
  }

 protected:
  // Chooses between three behaviours: keep the handler, use the real resolver, or answer with the
  // given endpoints. In the last case the handler runs before this call returns.
  void AsyncResolve(const std::string& host, std::uint16_t port, bool anyFamily, ResolveHandler handler) override {
    if (hangingResolver) {
      held.push_back(std::move(handler));  // a resolver that never answers
      return;
    }
    if (endpoints.empty()) {
      CTcpConnection::AsyncResolve(host, port, anyFamily, std::move(handler));
      return;
    }
    handler({}, endpoints);
  }
  void CancelResolve() override {
    // Counted and then passed on, so the real resolver is still cancelled as usual.
    ++resolveCancels;
    CTcpConnection::CancelResolve();
  }
  void AsyncWrite(const std::vector<std::shared_ptr<oxasiolib::ICmdBuffer>>& buffers) override {
    if (!captureWrites) {
      CTcpConnection::AsyncWrite(buffers);
      return;
    }
    writes.push_back(buffers);
  }
  void AsyncReadSome(const oxasiolib::MutableByteRanges& ranges) override {
    // A dropped read never completes, so nothing but a timer can move the connection on. This also
    // lets a connection without an open socket take part in the silence tests.
    if (!quietReads) CTcpConnection::AsyncReadSome(ranges);
  }
};

// Connections on the test's service with a clock the test moves; real
// sockets on the test's loopback block.
class CTcpConnectionTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  // Connections are closed and polled before they are released, so their last handlers run while
  // session, carrier and log still exist. The hook and the settings are global and would otherwise
  // reach into the next test.
  void TearDown() override {
    for (auto& connection : made_) connection->Close(false);
    Poll();
    made_.clear();
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }

  // A connection attached to a recording carrier of a session of the type and direction.
  std::shared_ptr<ScriptedTcpConnection> Make(int sessionType, int direction,
                                              int portClass = IConnection::PortClass_5938) {
    auto connection = std::make_shared<ScriptedTcpConnection>(io_, portClass, IConnection::Tcp, clock_->Factory());
    // The session is shared by the connections made here, so a later call in the same test changes
    // type and direction for the earlier ones too.
    session_->SetSessionType(sessionType);
    session_->SetDirection(direction);
    connection->setRemoteSession(carrier_);
    // Completes the attachment to the carrier, so callers get a connection that is ready to use.
    Poll();
    made_.push_back(connection);
    return connection;
  }

  // Connects and runs until the handler ran; the results it got.
  std::vector<ConnectResult> ConnectAndWait(const std::shared_ptr<CTcpConnectionBase>& connection,
                                            const std::string& host, std::uint16_t port) {
    // Shared with the handler, which may still be held by the connection after this function has
    // returned.
    auto results = std::make_shared<std::vector<ConnectResult>>();
    connection->Connect(host, port, std::nullopt, [results](ConnectResult r) { results->push_back(r); }, 5);
    EXPECT_TRUE(RunUntil([&] { return !results->empty(); }));
    // Gives a wrongly repeated report the chance to arrive, so that callers comparing with a
    // one-element list would notice it.
    Poll();
    return *results;
  }
  static std::string Host(const tcp::endpoint& endpoint) { return endpoint.address().to_string(); }

  // A connection accepted from a peer client, on a test carrier of its own session.
  struct Accepted {
    std::shared_ptr<RecordingRemoteSession> session;
    std::shared_ptr<oxtest::transporttest::TestCarrier> carrier;
    std::shared_ptr<CTcpConnection> connection;
    std::shared_ptr<oxtest::peers::PeerConnection> remote;
  };
  // Builds both ends of an accepted connection. If the client could not connect, remote stays
  // null, so callers have to check it before they use the rest.
  Accepted Accept(oxtest::peers::PeerClient& client, std::uint32_t sessionId) {
    tcp::acceptor acceptor(io_);
    EXPECT_FALSE(block_.Listen(acceptor, 5, 0, 4));
    Accepted made;
    // The 9 comes back as the ClientID in the log line for a graceful close.
    made.session = std::make_shared<RecordingRemoteSession>(io_, sessionId, 9);
    made.carrier = oxtest::transporttest::TestCarrier::Create(made.session, clock_->Factory());
    made.connection =
        std::make_shared<CTcpConnection>(io_, IConnection::PortClass_5938, IConnection::Tcp, clock_->Factory());
    made_.push_back(made.connection);
    made.connection->setRemoteSession(made.carrier);
    // The link is made in both directions: the connection knows its carrier, and the carrier
    // counts the connection. Tests later check that a close brings that count back to 0.
    made.carrier->AddConnection(made.connection, 1024);
    made.remote = client.Connect(acceptor.local_endpoint());
    // Without a pending client the blocking accept below would hang the test.
    if (!made.remote) return made;
    acceptor.accept(made.connection->GetSocket());
    boost::asio::post(made.connection->GetStrand(), [c = made.connection] { c->HandleAcceptInternal(); });
    Poll();
    return made;
  }

  LoopbackBlock block_;
  // Declared before carrier_, which is built from it.
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 4711, 7);
  std::shared_ptr<RecordingCarrier> carrier_ = std::make_shared<RecordingCarrier>(session_);
  std::vector<std::shared_ptr<IConnection>> made_;
  oxtest::LogCapture log_;
};

// ---- factories ----

TEST_F(CTcpConnectionTest, FactoriesRefuseFlashSslAndProtocolsTheyDoNotMake) {
  // The refusals differ by direction: protocol 6 throws a different text each way, and protocol 8
  // is unknown only when incoming. Outgoing 8 is made, as the next test shows.
  const struct {
    bool outgoing;
    int protocol;
    const char* thrown;  // null: an empty pointer
  } cases[] = {
      {true, 3, "Flash Not implemented"},  {true, 6, "SSL deactivated"}, {false, 3, "Flash Not implemented"},
      {false, 6, "SSL not implemented"},   {true, 7, nullptr},           {false, 7, nullptr},
      {false, 8, nullptr},                 {false, 0, nullptr},          {true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outgoing) + " " + std::to_string(c.protocol));
    log_.Clear();
    const auto make = [&] {
      return c.outgoing ? CTcpConnectionBase::CreateConnectionOutgoing(c.protocol, 3, {})
                        : CTcpConnectionBase::CreateConnectionIncoming(c.protocol, {});
    };
    if (c.thrown) {
      try {
        make();
        // Reached only when the factory returned normally, which is the failure here.
        ADD_FAILURE() << "no exception";
      } catch (const oxhelper::CException& e) {
        EXPECT_STREQ(e.what(), c.thrown);
      }
      continue;
    }
    EXPECT_EQ(make(), nullptr);
    // The number in brackets is the connection ID. The factory logs before any connection exists,
    // so it is 0.
    const std::wstring text = std::wstring(L"CTcpConnectionBase[0]::") +
                              (c.outgoing ? L"CreateConnectionOutgoing" : L"CreateConnectionIncoming") +
                              L"(): Unknown protocol: " + std::to_wstring(c.protocol);
    EXPECT_TRUE(log_.Contains(text, 400));
  }
}

// A null result has two possible causes, so the log decides: the line about the session shows that
// protocols 2 and 8 were accepted, and the missing "Unknown protocol" confirms it.
TEST_F(CTcpConnectionTest, OutgoingFactoryMakesTunnelConnectionsForHttpAndHttpFast) {
  for (const int protocol : {2, 8}) {
    SCOPED_TRACE(protocol);
    log_.Clear();
    // Without the session hook the connection is made, and no session for it.
    EXPECT_EQ(CTcpConnectionBase::CreateConnectionOutgoing(protocol, 3, {}), nullptr);
    EXPECT_TRUE(log_.Contains(L"CreateConnectionOutgoing(): no RemoteSession could be created", 400));
    EXPECT_FALSE(log_.Contains(L"Unknown protocol"));
  }
}

TEST_F(CTcpConnectionTest, FactoriesMakeTheSessionThroughTheHookAndAttachItsRouterCarrier) {
  // Same call as in the cases below but without a hook, to show that it is the hook that supplies
  // the session.
  EXPECT_EQ(CTcpConnectionBase::CreateConnectionOutgoing(1, 3, {}), nullptr) << "no session without the hook";
  EXPECT_TRUE(log_.Contains(L"CreateConnectionOutgoing(): no RemoteSession could be created", 400));

  struct Made {
    int direction;
    std::optional<int> sessionType;
    std::shared_ptr<RecordingRemoteSession> session;
    std::shared_ptr<RecordingCarrier> carrier;
  };
  std::vector<Made> made;
  bool handlerFactoryPassed = false;
  // Stands in for the session layer. It notes what the factory passed and returns a session that
  // already has a router carrier, which the factory then attaches to the connection.
  oxasiolib::RemoteSessionFactory::SetHook([&](const std::shared_ptr<IConnection>&, int direction,
                                               const oxasiolib::ConnectCallbacks& callbacks,
                                               std::optional<int> sessionType) {
    // Checks just that the callback was passed through; it is not called here, so its null result
    // further down does not matter.
    handlerFactoryPassed = static_cast<bool>(callbacks.commandHandlerFactory);
    auto session = std::make_shared<RecordingRemoteSession>(io_, 100 + made.size());
    auto carrier = std::make_shared<RecordingCarrier>(session);
    session->SetRouterCarrier(carrier);
    made.push_back({direction, sessionType, session, carrier});
    return std::shared_ptr<IRemoteSession>(session);
  });
  oxasiolib::ConnectCallbacks callbacks;
  callbacks.commandHandlerFactory = [](IRemoteSession&) {
    return std::unique_ptr<oxasiolib::IProcessCommandHandler>();
  };

  // Protocols 1, 4 and 5 stand for the ports 5938, 443 and 5937 in both directions.
  const struct {
    bool outgoing;
    int protocol;
    std::uint16_t port;
    bool port443;
  } cases[] = {
      {true, 1, 5938, false}, {true, 4, 443, true},   {true, 5, 5937, false},
      {false, 1, 5938, false}, {false, 4, 443, true}, {false, 5, 5937, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outgoing) + " " + std::to_string(c.protocol));
    auto connection = c.outgoing ? CTcpConnectionBase::CreateConnectionOutgoing(c.protocol, 4, callbacks)
                                 : CTcpConnectionBase::CreateConnectionIncoming(c.protocol, callbacks);
    ASSERT_NE(connection, nullptr);
    made_.push_back(connection);
    EXPECT_TRUE(handlerFactoryPassed);
    EXPECT_EQ(connection->GetType(), IConnection::Type_Tcp);
    EXPECT_EQ(connection->GetProtocol(), c.protocol);
    EXPECT_EQ(connection->GetPort(), c.port);
    auto tcp = std::dynamic_pointer_cast<CTcpConnection>(connection);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->IsPort443(), c.port443);
    // Protocol 4 uses port 443 both ways, but Port443Connection is made for the outgoing side
    // alone; the incoming one is a plain CTcpConnection that still reports IsPort443.
    EXPECT_EQ(c.outgoing && c.protocol == 4, std::dynamic_pointer_cast<oxasiolib::Port443Connection>(connection) !=
                                                  nullptr);
    EXPECT_EQ(made.back().direction, c.outgoing ? IRemoteSession::Direction_Outgoing
                                                : IRemoteSession::Direction_Incoming);
    // The session type 4 given to the outgoing factory arrives unchanged. Incoming connections
    // have no such argument, so the hook sees an empty value.
    EXPECT_EQ(made.back().sessionType, c.outgoing ? std::optional<int>(4) : std::nullopt);
    EXPECT_EQ(connection->GetParentCarrier(), made.back().carrier);
    EXPECT_EQ(connection->GetRemoteSession(), made.back().session);
  }
  for (auto& connection : made_) connection->Close(false);
  // The factories were not given io_, so polling it is no way to finish these closes. The test
  // waits for them in real time instead.
  EXPECT_TRUE(oxtest::Eventually([&] {
    for (auto& connection : made_) {
      if (!connection->IsClosing()) return false;
    }
    return true;
  }));
  // Emptied so that TearDown does not close the same connections again.
  made_.clear();
}

// ---- connect ----

TEST_F(CTcpConnectionTest, AConnectReportsSuccessOnceAndKeepsWhatItWasGiven) {
  PeerServer peer(block_);
  ASSERT_TRUE(peer.Listening());
  auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  const oxhelper::ProxyOptions proxy{L"proxy.example", 3128, L"user", std::nullopt};
  auto results = std::make_shared<std::vector<ConnectResult>>();
  connection->Connect(Host(peer.Endpoint()), peer.Endpoint().port(), proxy,
                      [results](ConnectResult r) { results->push_back(r); }, 5);
  ASSERT_TRUE(RunUntil([&] { return !results->empty(); }));
  // Goes far beyond the 5 second time-out: a timer left running after the connect would add a
  // second result here.
  Advance(pt::seconds(60));
  EXPECT_EQ(*results, std::vector<ConnectResult>{ConnectResult::Connected});
  // The address is the peer's own and not the proxy's, which shows that the connect went straight
  // to the peer.
  EXPECT_EQ(connection->GetRemoteAddress(), peer.Endpoint().address());
  EXPECT_EQ(connection->GetRemotePort(), peer.Endpoint().port());
  EXPECT_NE(connection->GetLocalPort(), 0);
  EXPECT_EQ(connection->GetHostName(), Host(peer.Endpoint()));
  EXPECT_EQ(connection->GetProxyOptions(), std::optional<oxhelper::ProxyOptions>(proxy)) << "kept, not used";
  EXPECT_FALSE(connection->IsClosing());
  EXPECT_TRUE(log_.Contains(L"was successful.", 70));
  EXPECT_TRUE(log_.Contains(L"TCP receive buffer size is ", 70));
  EXPECT_NE(peer.WaitForConnection(0), nullptr);
}

// Uses a listener that does not accept, so the handshake stays open and the time-out is what ends
// the connect.
TEST_F(CTcpConnectionTest, AConnectToAFullAcceptQueueTimesOutOnce) {
  PeerServer::Options options;
  options.accept = false;
  options.backlog = 0;
  PeerServer peer(block_, options);
  ASSERT_TRUE(peer.Listening());
  // Two connects nobody accepts fill the queue.
  boost::asio::io_context fillers;
  tcp::socket first(fillers);
  tcp::socket second(fillers);
  first.connect(peer.Endpoint());
  second.async_connect(peer.Endpoint(), [](const boost::system::error_code&) {});
  // The second connect may stay pending, so it is started asynchronously, and poll returns without
  // waiting for it.
  fillers.poll();

  auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  auto results = std::make_shared<std::vector<ConnectResult>>();
  connection->Connect(Host(peer.Endpoint()), peer.Endpoint().port(), std::nullopt,
                      [results](ConnectResult r) { results->push_back(r); }, 5);
  Poll();
  // The clock may move only once the time-out is armed; an earlier Advance would pass without
  // counting toward it.
  ASSERT_TRUE(RunUntil([&] { return clock_->PendingWaits() == 1; })) << "resolved, connecting";
  // 4 seconds leave the connect pending and the fifth ends it, so the limit of 5 passed to Connect
  // is taken as seconds.
  Advance(pt::seconds(4));
  EXPECT_TRUE(results->empty());
  Advance(pt::seconds(1));
  EXPECT_EQ(*results, std::vector<ConnectResult>{ConnectResult::Failed});
  EXPECT_TRUE(connection->IsClosing());
  EXPECT_TRUE(log_.Contains(L"CTcpConnectionBase[" + std::to_wstring(connection->GetConnectionID()) +
                                L"]::HandleConnectTimeout(). Connect timed out to " +
                                oxhelper::StringToWString(Host(peer.Endpoint())) + L":" +
                                std::to_wstring(peer.Endpoint().port()),
                            100));
  // Neither the aborted socket operation nor a later timer may report a second time.
  Advance(pt::seconds(60));
  EXPECT_EQ(results->size(), 1u);
}

// The time-out runs from the start of the resolution: a resolver that never
// answers fails the connect after 5 s, and a late answer opens nothing. A
// connect to an address literal needs no resolver at all.
TEST_F(CTcpConnectionTest, AResolverThatNeverAnswersFailsTheConnectWithinItsTimeOut) {
  auto hanging = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  hanging->hangingResolver = true;
  auto results = std::make_shared<std::vector<ConnectResult>>();
  hanging->Connect("master.example", 5938, std::nullopt, [results](ConnectResult r) { results->push_back(r); }, 5);
  Poll();
  // Confirms that the connect is stuck in the resolver, so the time-out below cannot come from a
  // socket.
  ASSERT_EQ(hanging->held.size(), 1u);
  Advance(pt::seconds(4));
  EXPECT_TRUE(results->empty());
  Advance(pt::seconds(1));
  EXPECT_EQ(*results, std::vector<ConnectResult>{ConnectResult::Failed});
  EXPECT_TRUE(hanging->IsClosing());
  EXPECT_GE(hanging->resolveCancels, 1) << "the resolution was given up";
  EXPECT_TRUE(log_.Contains(L"HandleConnectTimeout(). Connect timed out to master.example:5938", 100));

  // The late answer names a peer that does accept, so a connection that still acted on it would
  // succeed and be seen.
  PeerServer peer(block_);
  ASSERT_TRUE(peer.Listening());
  hanging->held.front()({}, {peer.Endpoint()});  // the answer comes after all
  hanging->held.clear();                          // it holds the connection
  Poll();
  EXPECT_EQ(results->size(), 1u) << "reported once";
  // The answer is ignored before a socket is opened, and not opened first and closed afterwards.
  EXPECT_FALSE(hanging->GetSocket().is_open());

  auto literal = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  EXPECT_EQ(ConnectAndWait(literal, Host(peer.Endpoint()), peer.Endpoint().port()),
            std::vector<ConnectResult>{ConnectResult::Connected});
}

TEST_F(CTcpConnectionTest, EndpointsAreTriedInTurnUnderOneTimeOut) {
  // The first endpoint refuses: nothing listens on it.
  tcp::endpoint refusing;
  {
    // Listening briefly yields a real port number. The acceptor closes at the end of this block,
    // so a connect to that port is then refused.
    tcp::acceptor closed(io_);
    ASSERT_FALSE(block_.Listen(closed, 2, 0, 1));
    refusing = closed.local_endpoint();
  }
  PeerServer peer(block_, {.host = 3});
  ASSERT_TRUE(peer.Listening());
  auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  // Order matters: the refusing endpoint comes first, so success proves that the connection moved
  // on to the second.
  connection->endpoints = {refusing, peer.Endpoint()};
  EXPECT_EQ(ConnectAndWait(connection, "master.example", 5938), std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(connection->GetRemoteAddress(), peer.Endpoint().address());
  const auto delays = clock_->RequestedDelays();
  ASSERT_FALSE(delays.empty());
  // A time-out armed again for the second endpoint would appear as another 5 second delay in this
  // list.
  EXPECT_EQ(std::count(delays.begin(), delays.end(), pt::seconds(5)), 1) << "one time-out for all endpoints";
}

// Covers the moment between giving up and the end of the aborted attempt. That attempt completes
// with an error, which in a live connect would lead to the next endpoint, so the connection has to
// recognise that it was given up.
TEST_F(CTcpConnectionTest, NothingIsReopenedOnceTheConnectWasGivenUp) {
  // The first endpoint never answers (its accept queue is full); the second would accept.
  PeerServer::Options full;
  full.accept = false;
  full.backlog = 0;
  PeerServer stalled(block_, full);
  PeerServer second(block_, {.host = 4});
  ASSERT_TRUE(stalled.Listening() && second.Listening());
  boost::asio::io_context fillers;
  tcp::socket a(fillers);
  tcp::socket b(fillers);
  a.connect(stalled.Endpoint());
  b.async_connect(stalled.Endpoint(), [](const boost::system::error_code&) {});
  fillers.poll();

  // Runs the same situation once with the time-out and once with Close, since both have to stop
  // the walk through the endpoints and report Failed.
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "closed" : "timed out");
    auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
    connection->endpoints = {stalled.Endpoint(), second.Endpoint()};
    auto results = std::make_shared<std::vector<ConnectResult>>();
    connection->Connect("master.example", 5938, std::nullopt, [results](ConnectResult r) { results->push_back(r); },
                        5);
    Poll();
    // Without this the test could pass although no attempt was under way to be aborted.
    ASSERT_TRUE(connection->GetSocket().is_open()) << "connecting to the first endpoint";
    if (byClose) {
      connection->Close(false);
    } else {
      Advance(pt::seconds(5));
    }
    // The aborted attempt completes now; it must not go on to the second endpoint.
    Poll();
    EXPECT_EQ(*results, std::vector<ConnectResult>{ConnectResult::Failed}) << "reported once";
    EXPECT_TRUE(connection->IsClosing());
    EXPECT_FALSE(connection->GetSocket().is_open());
  }
  // Checked after both rounds: the second peer would have accepted, so an empty list means that it
  // was not tried.
  EXPECT_TRUE(second.Connections().empty());
}

TEST_F(CTcpConnectionTest, NamesResolveToIPv4OnlyUnlessIPv6ResolutionIsEnabled) {
  tcp::acceptor v6(io_);
  boost::system::error_code ec;
  v6.open(tcp::v6(), ec);
  // Port 0 lets the system choose a free port, which the connect below reads back. Each step runs
  // only if the one before succeeded, so ec holds the first error and the test is skipped on
  // machines without IPv6 loopback.
  if (!ec) v6.bind(tcp::endpoint(boost::asio::ip::make_address("::1"), 0), ec);
  if (!ec) v6.listen(4, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  oxnetwork::SetGlobalMachineSettings(settings);
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // The settings object is already published, so the change takes effect on the connection made
    // next without publishing it again.
    settings->SetProperty(oxhelper::GlobalSettingsKeys::EnableIPv6DNSResolution, enabled, true,
                          oxhelper::ChangedByUser);
    auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
    log_.Clear();
    // The host is an IPv6 literal and a listener is waiting on it, yet with the setting off the
    // connect fails while resolving. The log check below separates that from a refused connect.
    EXPECT_EQ(ConnectAndWait(connection, "::1", v6.local_endpoint().port()),
              std::vector<ConnectResult>{enabled ? ConnectResult::Connected : ConnectResult::Failed});
    EXPECT_EQ(log_.Contains(L"HandleResolve(): Resolve failed, ::1, Error: ", 400), !enabled);
  }
}

TEST_F(CTcpConnectionTest, HostLiteralsNameTheRemoteAddressAtOnce) {
  // Gives 0 when there is no interface of that name. The expected scope is looked up because the
  // index belongs to the machine.
  const unsigned loopbackIndex = if_nametoindex("lo");
  // A scope may be a number or an interface name. Host names, the short form "10.1.2" and an empty
  // host are not taken as literals and give the unspecified address.
  const struct {
    const char* host;
    std::optional<std::string> address;  // empty: the unspecified address
    unsigned long scope;
  } cases[] = {
      {"fe80::1%7", "fe80::1", 7},
      {"fe80::2%lo", "fe80::2", loopbackIndex},
      {"::1", "::1", 0},
      {"10.1.2.3", "10.1.2.3", 0},
      {"master.example", std::nullopt, 0},
      {"10.1.2", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto address = CTcpConnectionBase::ParseHostLiteral(c.host);
    if (!c.address) {
      EXPECT_TRUE(address.is_unspecified());
      continue;
    }
    // The text of a scoped address ends in its scope, so only the front is compared: "fe80::1%7"
    // is cut to the 7 characters of "fe80::1". The scope is checked on the next line.
    EXPECT_EQ(address.to_string().substr(0, c.address->size()), *c.address);
    if (address.is_v6()) EXPECT_EQ(address.to_v6().scope_id(), c.scope);
  }
  // The connect itself goes to a loopback endpoint that refuses: nothing leaves the machine.
  auto connection = Make(IRemoteSession::SessionType_MasterConnect, IRemoteSession::Direction_Outgoing);
  connection->endpoints = {tcp::endpoint(block_.Address(6), 1)};
  auto results = std::make_shared<std::vector<ConnectResult>>();
  connection->Connect("fe80::1%7", 5938, std::nullopt, [results](ConnectResult r) { results->push_back(r); }, 5);
  // There is no Poll between Connect and this check, so the address must have been set within the
  // call itself, before any endpoint answered.
  EXPECT_EQ(connection->GetRemoteAddress(), boost::asio::ip::make_address("fe80::1%7"));
  ASSERT_TRUE(RunUntil([&] { return !results->empty(); }));
  EXPECT_EQ(*results, std::vector<ConnectResult>{ConnectResult::Failed});
}

// ---- write ----

TEST_F(CTcpConnectionTest, WritesGatherUpToTheFirstMarkerAndAPartialWriteKeepsTheRest) {
  auto connection = Make(IRemoteSession::SessionType_RoutingSession, IRemoteSession::Direction_Incoming);
  // Writes now pile up in the connection's writes list, and the test decides how many bytes each
  // one completes with.
  connection->captureWrites = true;
  std::vector<int> done;
  // Each handler records its entry's number, negative on an error.
  const auto record = [&done](int entry) {
    // With entry 4 failing, for example, -4 is added, so one list shows order, success and failure
    // together.
    return [&done, entry](const boost::system::error_code& ec) { done.push_back(ec ? -entry : entry); };
  };
  // Polled before the second send, so the first write holds 3 bytes alone and the second entry has
  // to wait behind it.
  connection->SendData(FilledBuffer(3, 0xA1), record(1));
  Poll();
  connection->SendData(FilledBuffer(5, 0xB2), record(2));
  Poll();
  ASSERT_EQ(connection->writes.size(), 1u) << "one write at a time";

  connection->CompleteWrite(3);
  Poll();
  ASSERT_EQ(connection->writes.size(), 2u);
  // Queued while the write of entry 2 is outstanding, so it joins the queue without starting a
  // write of its own.
  connection->SendData(FilledBuffer(3, 0xC3), record(3));
  Poll();
  // A write of 4 bytes over entries of 5 and 3: the 5 stay at the head with 1 byte left.
  connection->CompleteWrite(4);
  Poll();
  // Entry 2 lost 4 of its 5 bytes to the socket but is not finished, so its handler must not have
  // run yet.
  EXPECT_EQ(done, (std::vector<int>{1}));
  EXPECT_EQ(connection->GetSendQueueCount(), 2u);
  EXPECT_EQ(connection->GetSendQueueBytes(), 1u + 3u);
  ASSERT_EQ(connection->writes.size(), 3u);
  ASSERT_EQ(connection->writes.back().size(), 2u) << "what is left is written again, gathered";
  EXPECT_EQ(connection->writes.back()[0]->GetTotalSize(), 1u);

  // A graceful close waits behind a marker: the write stops before it, and
  // what was queued after it fails when the close comes.
  connection->Close(true);
  // Queued after the graceful close, so it lies behind the marker and must not be gathered with
  // the bytes before it.
  connection->SendData(FilledBuffer(2, 0xD4), record(4));
  Poll();
  // These are the 1 + 3 bytes of the third write, so entries 2 and 3 finish together and the
  // marker becomes the head of the queue.
  connection->CompleteWrite(4);
  Poll();
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(connection->writes.size(), 4u);
  EXPECT_TRUE(connection->writes.back().empty()) << "a marker at the head: a write without bytes";
  EXPECT_FALSE(connection->IsClosing());
  // Completing the empty write is what lets the connection reach the marker. It then closes, and
  // entry 4 gets an error instead of being sent.
  connection->CompleteWrite(0);
  Poll();
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3, -4}));
  EXPECT_TRUE(connection->IsClosing());
}

// ---- reading, silence and the keep-alive beep ----

TEST_F(CTcpConnectionTest, QuietPeersAreBeepedOrDroppedByDirectionAndSessionType) {
  // The silence allowed depends on the session. Outgoing sessions wait 5 seconds for type 3 and 55
  // for types 2 and 4, then beep unless the end of the session was already sent. Incoming ones
  // wait 25 seconds if a reconnect can be awaited and 120 if not, and are dropped without a beep.
  // A connection without a carrier also waits 120.
  const struct {
    const char* name;
    bool carrier;
    int direction;
    int sessionType;
    bool canAwaitReconnect;
    bool endSessionSent;
    int seconds;
    bool beeps;
  } cases[] = {
      {"no carrier", false, IRemoteSession::Direction_Outgoing, 3, false, false, 120, false},
      {"outgoing routing", true, IRemoteSession::Direction_Outgoing, 3, false, false, 5, true},
      {"outgoing keep-alive", true, IRemoteSession::Direction_Outgoing, 2, false, false, 55, true},
      {"outgoing after CMD_ENDSESSION", true, IRemoteSession::Direction_Outgoing, 4, false, true, 55, false},
      {"incoming awaiting reconnect", true, IRemoteSession::Direction_Incoming, 3, true, false, 25, false},
      {"incoming", true, IRemoteSession::Direction_Incoming, 3, false, false, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the connection is made, because carrier_ is shared and would still have the
    // previous case's flags.
    carrier_->SetCanAwaitReconnect(c.canAwaitReconnect);
    carrier_->SetEndSessionSent(c.endSessionSent);
    auto connection = Make(c.sessionType, c.direction);
    if (!c.carrier) {
      // Make attaches the carrier as usual, and this takes it away again for the one case without
      // it.
      connection->setRemoteSession(nullptr);
      Poll();
    }
    connection->quietReads = true;
    // The carrier's list grows across the cases, so a beep is recognised by the difference and not
    // by the total.
    const std::size_t beepsBefore = carrier_->Sent().size();
    log_.Clear();
    connection->StartRead();
    Poll();
    ASSERT_FALSE(clock_->RequestedDelays().empty());
    // Looks at the most recent delay, since the list also holds those of earlier cases.
    EXPECT_EQ(clock_->RequestedDelays().back(), pt::seconds(c.seconds));
    // One second short of the limit nothing may have happened; the next second brings either the
    // beep or the stop.
    Advance(pt::seconds(c.seconds - 1));
    EXPECT_FALSE(connection->IsClosing());
    Advance(pt::seconds(1));
    EXPECT_EQ(carrier_->Sent().size() - beepsBefore, c.beeps ? 1u : 0u);
    EXPECT_EQ(connection->IsClosing(), !c.beeps) << "stopped (no socket to half-close: closed)";
    EXPECT_EQ(log_.Contains(L"CTcpConnection[" + std::to_wstring(connection->GetConnectionID()) +
                                L"]::HandleTimeOut(): Connection TimedOut",
                            70),
              !c.beeps);
  }
}

TEST_F(CTcpConnectionTest, ASilentPeerIsBeepedAfterFiveSecondsAndDroppedEightSecondsLater) {
  PeerServer peer(block_);
  ASSERT_TRUE(peer.Listening());
  auto connection = Make(IRemoteSession::SessionType_RoutingSession, IRemoteSession::Direction_Outgoing);
  ASSERT_EQ(ConnectAndWait(connection, Host(peer.Endpoint()), peer.Endpoint().port()),
            std::vector<ConnectResult>{ConnectResult::Connected});
  // The recording carrier does not start the read by itself, and it is the read that arms the 5
  // second wait.
  connection->StartRead();  // what the carrier's StartRead does
  Poll();
  Advance(pt::seconds(5));
  const auto sent = carrier_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The beep is a command of type 27 without a payload. It goes through the carrier and is not
  // written to the socket directly, so it is found in the carrier's list.
  EXPECT_EQ(sent[0].GetCommandType(), 27);
  EXPECT_EQ(sent[0].GetLength(), 0u);
  // 5 + 7 = 12 seconds after the start the peer still has time to answer; second 13 uses up the 8
  // seconds that began with the beep.
  Advance(pt::seconds(7));
  EXPECT_FALSE(log_.Contains(L"No KeepAliveBeepAnswer"));
  Advance(pt::seconds(1));
  EXPECT_TRUE(log_.Contains(L"CTcpConnection[" + std::to_wstring(connection->GetConnectionID()) +
                                L"]::KeepAliveBeepTimerHandler(): No KeepAliveBeepAnswer was sent. Stopping "
                                L"connection.",
                            200));
  // Seen from the peer's side: the stop ends the sending direction, which the peer notes as a
  // close.
  EXPECT_TRUE(peer.Log()->WaitForNote("closed by the device")) << "half-closed";
  // The wait for the answer ends in a stop and not in another beep.
  EXPECT_EQ(carrier_->Sent().size(), 1u);
}

TEST_F(CTcpConnectionTest, AnAnsweredBeepAndEveryReadKeepTheConnection) {
  PeerServer peer(block_);
  ASSERT_TRUE(peer.Listening());
  auto connection = Make(IRemoteSession::SessionType_RoutingSession, IRemoteSession::Direction_Outgoing);
  ASSERT_EQ(ConnectAndWait(connection, Host(peer.Endpoint()), peer.Endpoint().port()),
            std::vector<ConnectResult>{ConnectResult::Connected});
  connection->StartRead();
  Poll();
  Advance(pt::seconds(5));
  ASSERT_EQ(carrier_->Sent().size(), 1u);
  // The recording carrier does not interpret commands, so the test itself makes the call that an
  // arriving answer would cause.
  connection->CancelKeepAliveBeepTimer();  // what the carrier does when the answer arrives
  Poll();
  // The same 8 seconds that ended the connection in the previous test now pass without effect,
  // since the timer was cancelled.
  Advance(pt::seconds(8));
  EXPECT_FALSE(connection->IsClosing());

  // The peer talks: the read hands the bytes to the carrier and arms the wait again.
  auto remote = peer.WaitForConnection(0);
  ASSERT_NE(remote, nullptr);
  remote->SendV1(27);
  // A frame of this kind without payload is 5 bytes long. Waiting for all of them ensures that the
  // read was handled before the clock moves again.
  ASSERT_TRUE(RunUntil([&] { return carrier_->Received().size() == 5u; }));
  EXPECT_EQ(carrier_->Received(), oxtest::peers::WireFrameV1(27));
  Advance(pt::seconds(4));
  EXPECT_EQ(carrier_->Sent().size(), 1u) << "the read restarted the 5 seconds";
  // 4 + 1 seconds after the read the next beep is due, so the wait starts anew with received data
  // and does not run on from the start.
  Advance(pt::seconds(1));
  EXPECT_EQ(carrier_->Sent().size(), 2u);
}

// Nagle's algorithm is controlled by the socket's no_delay option, which is read back after a real
// connect. With no settings or with true, a routing session turns the algorithm off; a master
// connect keeps it on even if the setting says true.
TEST_F(CTcpConnectionTest, NagleIsOffOnConnectedOutgoingRoutingSessionsWhenTheSettingSaysSo) {
  const struct {
    int sessionType;
    std::optional<bool> disableNagle;  // empty: no settings published (the default)
    bool noDelay;
  } cases[] = {
      {IRemoteSession::SessionType_RoutingSession, std::nullopt, true},
      {IRemoteSession::SessionType_RoutingSession, true, true},
      {IRemoteSession::SessionType_RoutingSession, false, false},
      {IRemoteSession::SessionType_MasterConnect, true, false},
  };
  PeerServer peer(block_);
  ASSERT_TRUE(peer.Listening());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sessionType) + " " + (c.disableNagle ? std::to_string(*c.disableNagle) : "-"));
    std::shared_ptr<oxnetwork::MachineSettings> settings;
    if (c.disableNagle) {
      settings = std::make_shared<oxnetwork::MachineSettings>();
      settings->SetProperty(oxasiolib::AsioSettingsKeys::DisableNagle, *c.disableNagle, true,
                            oxhelper::ChangedByUser);
    }
    // Called in each round, with null too, so that a case without settings does not see those of
    // the case before.
    oxnetwork::SetGlobalMachineSettings(settings);
    auto connection = Make(c.sessionType, IRemoteSession::Direction_Outgoing);
    ASSERT_EQ(ConnectAndWait(connection, Host(peer.Endpoint()), peer.Endpoint().port()),
              std::vector<ConnectResult>{ConnectResult::Connected});
    tcp::no_delay option;
    connection->GetSocket().get_option(option);
    EXPECT_EQ(option.value(), c.noDelay);
  }
}

// ---- accepted connections ----

TEST_F(CTcpConnectionTest, AnAcceptedConnectionFeedsItsCarrierAndAStopDrainsUntilThePeerCloses) {
  oxtest::peers::PeerClient client;
  const Accepted accepted = Accept(client, 4712);
  // Accept returns early when the client could not connect, so the other members may be used only
  // after this check.
  ASSERT_NE(accepted.remote, nullptr);
  const auto& session = accepted.session;
  const auto& carrier = accepted.carrier;
  const auto& connection = accepted.connection;
  const auto& remote = accepted.remote;
  EXPECT_NE(connection->GetRemotePort(), 0);

  // Two frame versions follow each other on one stream. The second has 3000 bytes of payload and
  // must still come out as one command.
  remote->SendV2(5, {1, 2}, 1, 0, oxtest::peers::kWireFlagNumbered | oxtest::peers::kWireFlagAcknowledges);
  remote->SendV1(6, std::vector<std::uint8_t>(3000, 7));
  ASSERT_TRUE(RunUntil([&] { return session->DeliveredCommands().size() == 2; }));
  EXPECT_EQ(session->DeliveredCommands()[0].command.GetCommandType(), 5);
  EXPECT_EQ(session->DeliveredCommands()[1].command.GetLength(), 3000u) << "read in chunks, cut into frames";

  // A stop half-closes; what the peer still sends is read until it closes.
  connection->Stop();
  Poll();
  ASSERT_TRUE(client.Log()->WaitForNote("closed by the device"));
  EXPECT_FALSE(connection->IsClosing());
  // Sent after the half-close to prove that the receiving direction still delivers to the session.
  remote->SendV1(7);
  ASSERT_TRUE(RunUntil([&] { return session->DeliveredCommands().size() == 3; }));
  // The peer's end of stream is what turns the stopped connection into a closing one.
  remote->Shutdown();
  ASSERT_TRUE(RunUntil([&] { return connection->IsClosing(); }));
  EXPECT_TRUE(log_.Contains(L"CTcpConnectionBase[" + std::to_wstring(connection->GetConnectionID()) +
                                L"]::HandleReadError(): Socket gracefully closed. ClientID: 9",
                            70));
  Poll();
  EXPECT_EQ(carrier->GetConnectionCount(), 0u) << "the closed connection left its carrier";
}

// A stopped connection waits for its peer's end; at the network side's stop
// CloseAllConnections gives it its grace, then closes it at once, also when
// the peer never ends its side.
TEST_F(CTcpConnectionTest, TheStopClosesAConnectionWhosePeerNeverEndsItsSide) {
  oxtest::peers::PeerClient client;
  const Accepted accepted = Accept(client, 4713);
  ASSERT_NE(accepted.remote, nullptr);
  const std::shared_ptr<CTcpConnection> connection = accepted.connection;
  oxasiolib::ConnectionManager::AddConnection(connection);  // as the connection factories do
  // The manager is shared by the whole process and may hold other connections, so later counts are
  // compared with this one.
  const std::size_t open = oxasiolib::ConnectionManager::GetConnectionCount();
  ASSERT_GE(open, 1u);

  connection->Stop();
  Poll();
  ASSERT_TRUE(client.Log()->WaitForNote("closed by the device"));
  EXPECT_FALSE(connection->IsClosing()) << "half-closed, waiting for the peer";
  // The 20 ms are real time and not the test's clock. The peer keeps its side open, so the grace
  // runs out and the result is the number of connections still open.
  EXPECT_EQ(oxasiolib::ConnectionManager::CloseAllConnections(std::chrono::milliseconds(20)), open);
  EXPECT_TRUE(log_.Contains(L"ConnectionManager::CloseAllConnections(): " + std::to_wstring(open) +
                                L" connections still open after 20 ms, closing them",
                            200));
  // io_ has to run for the close to take effect, so it is not expected to be complete when
  // CloseAllConnections returns.
  ASSERT_TRUE(RunUntil([&] { return connection->IsClosing(); }));
  Poll();
  EXPECT_EQ(oxasiolib::ConnectionManager::GetConnectionCount(), open - 1);
  EXPECT_EQ(accepted.carrier->GetConnectionCount(), 0u);
}

// A stopped connection is delivering while the host still holds bytes it
// was given; the stop of the application waits for that (WaitUntilDelivered)
// so that the network side's close drops nothing. Here the peer reads nothing
// at first: the connection's queue is written, but the kernel still holds it.
TEST_F(CTcpConnectionTest, AStoppedConnectionDeliversWhatItWasGivenBeforeTheStopGoesOn) {
  // Built by hand and not with Accept, because the peer has to be a plain socket that reads
  // nothing until the test does so.
  tcp::acceptor acceptor(io_);
  ASSERT_FALSE(block_.Listen(acceptor, 5, 0, 4));
  auto session = std::make_shared<RecordingRemoteSession>(io_, 4714, 9);
  auto carrier = oxtest::transporttest::TestCarrier::Create(session, clock_->Factory());
  auto connection =
      std::make_shared<CTcpConnection>(io_, IConnection::PortClass_5938, IConnection::Tcp, clock_->Factory());
  made_.push_back(connection);
  connection->setRemoteSession(carrier);
  carrier->AddConnection(connection, 1024);
  boost::asio::io_context peerIo;
  tcp::socket peer(peerIo);
  peer.connect(acceptor.local_endpoint());
  acceptor.accept(connection->GetSocket());
  boost::asio::post(connection->GetStrand(), [connection] { connection->HandleAcceptInternal(); });
  oxasiolib::ConnectionManager::AddConnection(connection);  // as the connection factories do
  Poll();

  // Less than the kernel holds for a peer that does not read: the
  // connection's own queue empties, the bytes wait in the host.
  constexpr std::size_t kSent = 1u << 20;
  constexpr std::size_t kSlice = 64u << 10;
  // 1 MiB in slices of 64 KiB makes 16 sends, given an empty handler because the queue size shows
  // their progress.
  for (std::size_t i = 0; i < kSent / kSlice; ++i) {
    connection->SendData(FilledBuffer(kSlice, static_cast<std::uint8_t>(i)), oxasiolib::SendHandler());
  }
  EXPECT_FALSE(connection->IsDelivering()) << "only a stop makes a connection deliver";
  connection->Stop();
  // No Poll lies between Stop and this check, so the state is set by the call itself and a
  // shutdown that asks right afterwards already sees it.
  EXPECT_TRUE(connection->IsDelivering()) << "from the stop's call on";
  // An empty queue means just that the bytes were handed to the kernel, which is why IsDelivering
  // has to stay true beyond this point.
  ASSERT_TRUE(RunUntil([&] { return connection->GetSendQueueBytes() == 0; }));
  // Lets the connection look at the host's unsent bytes once more; the answer must still be that
  // some are left.
  Advance(pt::milliseconds(IConnection::kDeliveryPollMilliseconds));
  EXPECT_TRUE(connection->IsDelivering()) << "the host has not sent it all";
  // A deadline of now makes the call return at once with the number of connections still sending,
  // so the test does not block here.
  EXPECT_EQ(oxasiolib::ConnectionManager::WaitUntilDelivered(std::chrono::steady_clock::now()), 1u);
  EXPECT_TRUE(log_.Contains(L"ConnectionManager::WaitUntilDelivered(): 1 stopped connections still sending", 200));

  // The peer reads now: every byte arrives, then the half-close; the
  // connection then has delivered, while it still waits for the peer's end.
  std::size_t received = 0;
  bool ended = false;
  std::vector<std::uint8_t> chunk(1u << 16);
  // Reads then return an error when no data is there, which ends the inner loop and lets RunUntil
  // go on serving the sending side. A blocking read would stop both, since they share this thread.
  peer.non_blocking(true);
  ASSERT_TRUE(RunUntil([&] {
    // The check for unsent bytes runs on the test's clock, so the clock has to move in each round
    // or the connection would not see that it has delivered.
    Advance(pt::milliseconds(IConnection::kDeliveryPollMilliseconds));
    boost::system::error_code error;
    while (!ended && !error) {
      const std::size_t read = peer.read_some(boost::asio::buffer(chunk), error);
      // A read that ends in an error adds 0, so the total stays right in the round that meets the
      // end of the stream.
      received += read;
      ended = error == boost::asio::error::eof;
    }
    return ended && !connection->IsDelivering();
  }));
  EXPECT_EQ(received, kSent);
  EXPECT_FALSE(connection->IsClosing()) << "half-closed, waiting for the peer";
  // The connection is still open but no longer counts, so an application stop would not wait for a
  // peer that keeps its side open.
  EXPECT_EQ(oxasiolib::ConnectionManager::WaitUntilDelivered(std::chrono::steady_clock::now()), 0u);
  connection->Close(false);
  Poll();
}

// A carrier of the wrong type is refused with a log line, and the connection keeps the carrier it
// had before instead of losing it.
TEST_F(CTcpConnectionTest, OnlyTcpCarriersAttach) {
  auto connection = Make(IRemoteSession::SessionType_RoutingSession, IRemoteSession::Direction_Incoming);
  auto http = std::make_shared<RecordingCarrier>(session_, oxasiolib::ICarrier::Type_Http);
  connection->setRemoteSession(http);
  Poll();
  EXPECT_EQ(connection->GetParentCarrier(), carrier_);
  EXPECT_TRUE(log_.Contains(L"CTcpConnection[" + std::to_wstring(connection->GetConnectionID()) +
                                L"]::CheckCarrierType(): Wrong type 2",
                            400));
}

// Create gives a null pointer for another kind, for the handle 0 and for a socket that is not
// open. Otherwise it gives a guard that runs its restore function with the socket's handle when it
// is destroyed.
TEST(SocketOptionTest, GuardsOnlySocketHandlesOfKindOne) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  // Opening is enough to give the socket a handle; no connection is needed.
  socket.open(tcp::v4());
  EXPECT_EQ(oxasiolib::SocketOption::Create(socket, 2), nullptr);
  EXPECT_EQ(oxasiolib::SocketOption::Create(0, 1), nullptr);
  tcp::socket closed(io);
  EXPECT_EQ(oxasiolib::SocketOption::Create(closed, 1), nullptr);

  std::vector<int> restored;
  {
    auto guard = oxasiolib::SocketOption::Create(socket, 1);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->GetNativeHandle(), socket.native_handle());
    // The list is declared outside the block, so it outlives the guard whose destruction writes to
    // it.
    guard->SetRestore([&](int handle) { restored.push_back(handle); });
  }
  // Exactly one entry: the restore ran once, at the end of the block, with the handle of the
  // socket that is still open.
  EXPECT_EQ(restored, std::vector<int>{socket.native_handle()});
  { auto plain = oxasiolib::SocketOption::Create(socket, 1); }
  EXPECT_EQ(restored.size(), 1u) << "a guard without a restore only held the handle";
}

}  // namespace

}  // namespace oxtest::c_tcp_connection_test

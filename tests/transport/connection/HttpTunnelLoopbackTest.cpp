// The tunnel's client connection with the product's HTTP client against the
// test peer of the tunnel's server end, reached as a proxy (so that no
// privileged port is needed): connect, a command up, a command down; the
// fast handshake, a buffering path, the hold time's beep, and first answers
// that refuse the connect.
#include "transport/connection/CHttpConnectionOutgoing.h"

#include "core/runtime/StringConversion.h"
#include "tests/peers/http/ProxyPeer.h"
#include "tests/peers/http/TunnelServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/HandlerLog.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/session/IRemoteSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace oxtest::http_tunnel_loopback_test {

namespace {

using oxasiolib::CHttpConnectionOutgoing;
using oxasiolib::ConnectResult;
using oxtest::peers::WireFrameV1;
using oxtest::transporttest::HandlerLog;

// Adds nothing to the shared fixture: the test below keeps session, connection and carrier as
// locals and shuts them down itself, whereas HttpTunnelPeerModesTest holds them in a member.
class HttpTunnelLoopbackTest : public oxtest::transporttest::TransportFixture {};

TEST_F(HttpTunnelLoopbackTest, CommandsTravelBothWaysThroughTheTunnel) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::TunnelServerPeer peer(block, 2);
  ASSERT_TRUE(peer.Http().Listening());

  // Session, connection and carrier are made in this order because the carrier is created from the
  // other two. Both then get the carrier, and it is activated, before Connect starts any traffic.
  auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io_, 90);
  session->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
  // The callback supplies the client id, which comes back as id=100000001 in the request lines
  // checked below.
  auto connection = std::make_shared<CHttpConnectionOutgoing>(io_, false, nullptr, [] { return 100000001u; });
  // The test relies on the factory choosing an HttpCarrier for this connection; the cast gives
  // null for any other kind.
  auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
      connection, session, 4096, oxhelper::CarrierType::None, false));
  session->SetRouterCarrier(carrier);
  connection->setRemoteSession(carrier);
  carrier->Activate();
  const oxhelper::ProxyOptions proxy{oxhelper::StringToWString(peer.Http().Endpoint().address().to_string()),
                                     peer.Http().Endpoint().port(), std::nullopt, std::nullopt};
  std::vector<ConnectResult> results;
  connection->Connect("127.0.80.2", 80, proxy, [&](ConnectResult result) { results.push_back(result); }, 20);
  ASSERT_TRUE(RunUntil([&] { return !results.empty(); }));
  // Comparing the whole vector also catches a second callback that came in during the same run.
  ASSERT_EQ(results, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_EQ(connection->GetTunnelSessionId(), peer.SessionId());

  HandlerLog sent;
  carrier->SendCmd(oxhelper::CCommand(101), sent.Handler(), oxasiolib::SendHandler());
  const std::vector<std::uint8_t> up = WireFrameV1(101);
  // Waits for both the bytes at the peer and the send handler, since either may come first.
  ASSERT_TRUE(RunUntil([&] { return peer.Received().size() >= up.size() && !sent.calls().empty(); }));
  EXPECT_EQ(peer.Received(), std::string(up.begin(), up.end()));
  EXPECT_FALSE(sent.calls()[0]);

  // Reading starts only now, so the upward half is checked before any command can be delivered.
  // The two directions use different command types, 101 and 102, and cannot be mistaken for one
  // another.
  carrier->StartRead();
  const std::vector<std::uint8_t> down = WireFrameV1(102);
  peer.Send(std::string(down.begin(), down.end()));
  ASSERT_TRUE(RunUntil([&] { return !session->DeliveredCommands().empty(); }));
  EXPECT_EQ(session->DeliveredCommands()[0].command.GetCommandType(), 102);

  const auto requests = peer.Http().Requests();
  // The first two requests are fixed: the opening din with s=00000000, then a dout with the
  // session id the peer gave out. Both carry p=10000001, so the dout does not continue the din's
  // number. A third request must exist, but its content is left open.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine,
            "GET http://127.0.80.2/din.aspx?s=00000000&id=100000001&client=Wendrake&p=10000001 HTTP/1.1");
  EXPECT_EQ(requests[1].requestLine, "POST http://127.0.80.2/dout.aspx?s=" + std::to_string(peer.SessionId()) +
                                         "&id=100000001&client=Wendrake&p=10000001 HTTP/1.1");

  // The carrier is ended before its connection is closed, and Poll then runs the handlers that are
  // still due. The records are cleared last, so that nothing run by Poll can leave one behind.
  carrier->EndCarrier(false, nullptr);
  connection->Close(false);
  ASSERT_TRUE(RunUntil([&] { return connection->IsClosing(); }));
  Poll();
  session->ClearRecords();
}

// A connection and its carrier on a recording session, connecting through the peer.
struct TunnelClient {
  std::shared_ptr<oxtest::transporttest::RecordingRemoteSession> session;
  std::shared_ptr<CHttpConnectionOutgoing> connection;
  std::shared_ptr<oxasiolib::HttpCarrier> carrier;
  // Filled by the callback given to Connect; while it is empty the connect has not answered, and
  // the tests wait on that.
  std::vector<ConnectResult> results;
};

// Holds one client at a time in client_, because the connect callback writes through this into
// client_.results. A test that connects more than once must call TearDown and assign an empty
// TunnelClient between rounds.
class HttpTunnelPeerModesTest : public oxtest::transporttest::TransportFixture {
 protected:
  // Does nothing when there is no carrier, so the framework's own call after the test is harmless
  // once a loop has already shut down and reset the client. The connection is run until it reports
  // closing before the records go.
  void TearDown() override {
    if (client_.carrier) {
      client_.carrier->EndCarrier(false, nullptr);
      client_.connection->Close(false);
      RunUntil([&] { return client_.connection->IsClosing(); });
      Poll();
      client_.session->ClearRecords();
    }
  }

  // Goes straight to the peer as the proxy, with no user or password.
  TunnelClient& Connect(oxtest::peers::TunnelServerPeer& peer, bool fast) {
    return Connect(peer.Http().Endpoint(), fast, std::nullopt);
  }
  // Does the same wiring as the first test, but returns before the connect has finished: the
  // caller has to run the service until results is filled. The reference returned is to client_
  // and so shows the next client after a reset.
  TunnelClient& Connect(const boost::asio::ip::tcp::endpoint& proxyEndpoint, bool fast,
                        std::optional<std::pair<std::string, std::string>> credentials) {
    client_.session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io_, 91);
    client_.session->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
    client_.connection = std::make_shared<CHttpConnectionOutgoing>(io_, fast, nullptr, [] { return 100000001u; });
    client_.carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
        client_.connection, client_.session, 4096, oxhelper::CarrierType::None, false));
    client_.session->SetRouterCarrier(client_.carrier);
    client_.connection->setRemoteSession(client_.carrier);
    client_.carrier->Activate();
    oxhelper::ProxyOptions proxy{oxhelper::StringToWString(proxyEndpoint.address().to_string()),
                                 proxyEndpoint.port(), std::nullopt, std::nullopt};
    // Without credentials both fields stay nullopt, which is not the same as empty strings.
    if (credentials) {
      proxy.user = oxhelper::StringToWString(credentials->first);
      proxy.password = oxhelper::StringToWString(credentials->second);
    }
    client_.connection->Connect("127.0.80.2", 80, proxy,
                                [this](ConnectResult result) { client_.results.push_back(result); }, 20);
    return client_;
  }

  // A command each way; the douts' bytes at the peer.
  void CommandsTravelBothWays(oxtest::peers::TunnelServerPeer& peer) {
    HandlerLog sent;
    client_.carrier->SendCmd(oxhelper::CCommand(101), sent.Handler(), oxasiolib::SendHandler());
    const std::vector<std::uint8_t> up = WireFrameV1(101);
    ASSERT_TRUE(RunUntil([&] { return peer.Received().size() >= up.size() && !sent.calls().empty(); }));
    // Compares only the front of what the peer received, so bytes that follow the command do no
    // harm.
    EXPECT_EQ(peer.Received().substr(0, up.size()), std::string(up.begin(), up.end()));
    client_.carrier->StartRead();
    const std::vector<std::uint8_t> down = WireFrameV1(102);
    peer.Send(std::string(down.begin(), down.end()));
    ASSERT_TRUE(RunUntil([&] { return !client_.session->DeliveredCommands().empty(); }));
    EXPECT_EQ(client_.session->DeliveredCommands()[0].command.GetCommandType(), 102);
  }

  TunnelClient client_;
};

TEST_F(HttpTunnelPeerModesTest, TheFastHandshakeEstablishesStreamingRequests) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::TunnelServerPeer peer(block, 2);
  TunnelClient& client = Connect(peer, true);
  ASSERT_TRUE(RunUntil([&] { return !client.results.empty(); }));
  ASSERT_EQ(client.results, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_TRUE(client.connection->IsHttpFastEstablished());
  EXPECT_EQ(client.carrier->GetTransportKind(), 2);
  EXPECT_EQ(peer.Fast(), oxtest::peers::TunnelServerPeer::kFastActive);
  CommandsTravelBothWays(peer);
  // A dout that declares 500000 bytes, far more than the one small command needs, shows that the
  // body is streamed over a request that stays open. Values returns a list, so the comparison also
  // demands that the header occurs once.
  bool streamingDout = false;
  for (const auto& request : peer.Http().Requests()) {
    if (request.method == "POST" && request.target.find("&m=fast") != std::string::npos &&
        request.Values("Content-Length") == std::vector<std::string>{"500000"}) {
      streamingDout = true;
    }
  }
  EXPECT_TRUE(streamingDout);
}

TEST_F(HttpTunnelPeerModesTest, ABufferingPathEndsInPlainMode) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::TunnelServerPeer::Options options;
  // The peer holds data back, so the fast handshake cannot finish within its 50 ms. The client
  // must still report Connected, once, with the carrier at transport kind 1 where the fast test
  // has 2.
  options.buffering = true;
  options.handshakeTime = std::chrono::milliseconds(50);
  oxtest::peers::TunnelServerPeer peer(block, options);
  TunnelClient& client = Connect(peer, true);
  ASSERT_TRUE(RunUntil([&] { return !client.results.empty(); }));
  ASSERT_EQ(client.results, std::vector<ConnectResult>{ConnectResult::Connected});
  EXPECT_FALSE(client.connection->IsHttpFastEstablished());
  EXPECT_EQ(client.carrier->GetTransportKind(), 1);
  EXPECT_EQ(peer.Fast(), oxtest::peers::TunnelServerPeer::kFastTimedOut);
  CommandsTravelBothWays(peer);
  const auto requests = peer.Http().Requests();
  // The first POST is the client's abort: it still goes out as a fast request, with the body "000"
  // in place of a probe.
  const auto abort = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& request) { return request.method == "POST"; });
  ASSERT_NE(abort, requests.end());
  EXPECT_EQ(abort->body, "000");
  EXPECT_NE(abort->target.find("&m=fast"), std::string::npos);
  for (auto later = abort + 1; later != requests.end(); ++later) {
    // After the abort, a request may carry the fast marker only if it is on another connection and
    // has the first packet number. One with p=10000002 is checked on whichever connection it
    // comes, one with p=10000001 only on the abort's own.
    if (later->connection == abort->connection || later->target.find("p=10000001") == std::string::npos) {
      EXPECT_EQ(later->target.find("&m=fast"), std::string::npos) << later->requestLine;
    }
  }
}

// Past the hold time a waiting din is answered with a keep-alive beep (the
// session's command handler answers it), and the client polls again.
TEST_F(HttpTunnelPeerModesTest, AnIdleDinIsAnsweredWithABeepAndPollingGoesOn) {
  oxtest::peers::LoopbackBlock block;
  oxtest::peers::TunnelServerPeer::Options options;
  // A short hold time makes the peer answer the waiting din soon, with nothing to deliver.
  options.holdTime = std::chrono::milliseconds(20);
  oxtest::peers::TunnelServerPeer peer(block, options);
  TunnelClient& client = Connect(peer, false);
  ASSERT_TRUE(RunUntil([&] { return !client.results.empty(); }));
  ASSERT_EQ(client.results, std::vector<ConnectResult>{ConnectResult::Connected});
  client.carrier->StartRead();
  // One beep shows that the din was answered; the second shows that the client polled again
  // afterwards.
  ASSERT_TRUE(RunUntil([&] { return client.session->DeliveredCommands().size() >= 2; }));
  for (const auto& delivered : client.session->DeliveredCommands()) {
    EXPECT_EQ(delivered.command.GetCommandType(), 27);
  }
  // The recording session only notes the beeps, so nothing may have gone up: the connection and
  // its carrier do not answer on their own.
  EXPECT_TRUE(peer.Received().empty());
}

TEST_F(HttpTunnelPeerModesTest, FirstAnswersThatRefuseTheConnect) {
  struct Case {
    const char* name;
    int status;
    bool zeroSessionId;
  };
  // Status 0 stands for no failing status; in that row the refusal comes from the session id
  // alone.
  for (const Case& c : {Case{"500", 500, false}, Case{"407 without a credentials request", 407, false},
                        Case{"session id 0", 0, true}}) {
    SCOPED_TRACE(c.name);
    oxtest::peers::LoopbackBlock block;
    oxtest::peers::TunnelServerPeer::Options options;
    options.failStatus = c.status;
    options.zeroSessionId = c.zeroSessionId;
    oxtest::peers::TunnelServerPeer peer(block, options);
    TunnelClient& client = Connect(peer, false);
    // A refusal may show as a connect result or as an ended carrier, so either one ends the wait.
    // For the same reason the next check only rules out Connected and also passes with no result
    // at all.
    ASSERT_TRUE(RunUntil([&] { return !client.results.empty() || !client.session->EndedCarriers().empty(); }));
    EXPECT_NE(client.results, std::vector<ConnectResult>{ConnectResult::Connected});
    EXPECT_EQ(peer.SessionsOpened(), 0u);
    // The peer and its block belong to this round and are destroyed at its end, so the client is
    // shut down while they still exist.
    TearDown();
    client_ = TunnelClient();
  }
}

// Through the proxy peer: without its credentials the connect meets 407 and,
// with no credentials request installed, fails; with them every request is
// accepted, in absolute form, and the fast handshake passes the proxy.
TEST_F(HttpTunnelPeerModesTest, TheProxyPeerWantsItsCredentials) {
  for (const bool withCredentials : {false, true}) {
    SCOPED_TRACE(withCredentials ? "with the credentials" : "without credentials");
    oxtest::peers::LoopbackBlock block;
    oxtest::peers::TunnelServerPeer peer(block, 2);
    oxtest::peers::ProxyPeer::Options options;
    options.user = "ann";
    options.password = "s3cret";
    // Makes a chain of client, proxy and tunnel peer: only what the proxy accepts can open a
    // session at the peer.
    options.upstream = peer.Http().Endpoint();
    oxtest::peers::ProxyPeer proxy(block, options);
    ASSERT_TRUE(proxy.Listening());
    TunnelClient& client =
        Connect(proxy.Endpoint(), true,
                withCredentials ? std::optional(std::pair<std::string, std::string>("ann", "s3cret")) : std::nullopt);
    ASSERT_TRUE(RunUntil([&] { return !client.results.empty(); }));
    // This is a copy taken right after the connect. The check of every line below therefore covers
    // the handshake's requests, not those of the commands sent later.
    const std::vector<std::string> lines = proxy.Lines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests whether the line starts with this text. The text stops at p=, so
    // the packet number is left open.
    EXPECT_EQ(lines[0].rfind("proxy: GET http://127.0.80.2/din.aspx?s=00000000&m=fast&id=100000001&client=Wendrake&p=",
                             0),
              0u)
        << lines[0];
    if (!withCredentials) {
      EXPECT_EQ(client.results, std::vector<ConnectResult>{ConnectResult::Failed});
      EXPECT_NE(lines[0].find(" refused 407 (no credentials)"), std::string::npos) << lines[0];
      EXPECT_EQ(peer.SessionsOpened(), 0u);
    } else {
      EXPECT_EQ(client.results, std::vector<ConnectResult>{ConnectResult::Connected});
      EXPECT_TRUE(client.connection->IsHttpFastEstablished());
      for (const std::string& line : lines) EXPECT_NE(line.find(" accepted"), std::string::npos) << line;
      CommandsTravelBothWays(peer);
    }
    TearDown();
    client_ = TunnelClient();
  }
}

}  // namespace

}  // namespace oxtest::http_tunnel_loopback_test

// The HTTP servers behind the accept server, each on a loopback address of
// the test process's own block at its fixed port: the tunnel's server end on
// 80 (the product's tunnel client through it, plain and fast, curl and
// python3 on its fixed paths, the cap's exception for a running tunnel
// session) and the metrics connection on 8080. The servers, their
// connections and sessions run on the process-wide I/O service, the tunnel
// client on the test's.
#include "transport/connection/CAcceptServer.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/RequiredTool.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CHttpConnectionOutgoing.h"
#include "transport/connection/CMetricsHttpConnection.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::c_accept_server_http_test {

namespace {

using boost::asio::ip::tcp;
using oxasiolib::CAcceptServer;
using oxasiolib::CHttpConnectionOutgoing;
using oxasiolib::ConnectResult;
namespace K = oxasiolib::AsioSettingsKeys;

// What the server's tunnel sessions received, from the workers of the I/O service.
struct ServerDeliveries {
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, std::string>> commands;
  // Each command goes back to the client as well.
  std::atomic<bool> echo{false};

  std::size_t Count() {
    std::lock_guard lock(mutex);
    return commands.size();
  }
};

class AcceptServerHttpRecorder : public oxasiolib::IProcessCommandHandler {
 public:
  AcceptServerHttpRecorder(oxasiolib::IRemoteSession& session, std::shared_ptr<ServerDeliveries> deliveries)
      : IProcessCommandHandler(session), session_(session), deliveries_(std::move(deliveries)) {}
  void ProcessRoutedData(const oxhelper::CCommand& cmd, oxhelper::CarrierType) override {
    const auto* data = reinterpret_cast<const char*>(cmd.GetData());
    {
      std::lock_guard lock(deliveries_->mutex);
      deliveries_->commands.emplace_back(cmd.GetCommandType(), std::string(data, data + cmd.GetLength()));
    }
    if (deliveries_->echo.load()) session_.SendCmd(cmd, {}, {}, oxhelper::CarrierType::Router);
  }

 private:
  oxasiolib::IRemoteSession& session_;
  std::shared_ptr<ServerDeliveries> deliveries_;
};

class CAcceptServerHttpTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxasiolib::SetAsioStatistics(statistics_);
    oxnetwork::SetGlobalMachineSettings(settings_);
    oxasiolib::RemoteSessionFactory::SetHook(
        [this](const std::shared_ptr<oxasiolib::IConnection>& connection, int,
               const oxasiolib::ConnectCallbacks& callbacks,
               std::optional<int>) -> std::shared_ptr<oxasiolib::IRemoteSession> {
          std::shared_ptr<oxasiolib::RemoteSession> session;
          oxasiolib::RemoteSession::CreateRemoteSession(connection, callbacks, session);
          std::lock_guard lock(sessionsMutex_);
          sessions_.push_back(session);
          return session;
        });
    callbacks_.commandHandlerFactory = [deliveries = deliveries_](oxasiolib::IRemoteSession& session) {
      return std::make_unique<AcceptServerHttpRecorder>(session, deliveries);
    };
  }

  void TearDown() override {
    if (carrier_) {
      carrier_->EndCarrier(false, nullptr);
      client_->Close(false);
      RunUntil([&] { return client_->IsClosing(); });
      Poll();
      clientSession_->ClearRecords();
    }
    CAcceptServer::StopAllAcceptServers();
    CAcceptServer::ClearAcceptServers();
    std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions;
    {
      std::lock_guard lock(sessionsMutex_);
      sessions.swap(sessions_);
    }
    for (auto& session : sessions) session->EndLiveCarriers(true);
    EXPECT_TRUE(Eventually([] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; }));
    oxasiolib::CMetricsHttpConnection::SetMetricsRequestHandler({});
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
  }

  void Set(const wchar_t* key, int value) {
    settings_->SetProperty(key, std::int32_t{value}, true, oxhelper::ChangedByUser);
  }

  // A server on a free loopback address of the block at the port; none
  // (and the test skipped) where the process may not bind the port.
  std::shared_ptr<CAcceptServer> Serve(std::uint16_t port) {
    const std::optional<boost::asio::ip::address_v4> address = block_.FreeAddress(1, port);
    if (!address) {
      ADD_FAILURE() << "no loopback address has port " << port << " free";
      return nullptr;
    }
    try {
      auto server = CAcceptServer::CreateAcceptServer(*address, port, callbacks_);
      address_ = *address;
      return server;
    } catch (const oxhelper::CException& error) {
      const std::string denied = boost::system::error_code(EACCES, boost::system::system_category()).message();
      if (std::string(error.what()).find(denied) == std::string::npos) ADD_FAILURE() << error.what();
    }
    return nullptr;
  }

  std::string Url(std::uint16_t port, const std::string& path) const {
    return "http://" + address_.to_string() + ":" + std::to_string(port) + path;
  }

  // The product's tunnel client connecting straight to the server on port 80.
  bool ConnectTunnel(bool fast) {
    clientSession_ = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io_, 93);
    clientSession_->SetDirection(oxasiolib::IRemoteSession::Direction_Outgoing);
    client_ = std::make_shared<CHttpConnectionOutgoing>(io_, fast, nullptr, [] { return 100000001u; });
    carrier_ = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(
        oxasiolib::CarrierFactory::CreateCarrier(client_, clientSession_, 4096, oxhelper::CarrierType::None, false));
    clientSession_->SetRouterCarrier(carrier_);
    client_->setRemoteSession(carrier_);
    carrier_->Activate();
    std::vector<ConnectResult> results;
    client_->Connect(address_.to_string(), 80, std::nullopt, [&](ConnectResult r) { results.push_back(r); }, 20);
    return RunUntil([&] { return !results.empty(); }) && results == std::vector<ConnectResult>{ConnectResult::Connected};
  }

  void CommandsTravelBothWays(bool fast) {
    ASSERT_TRUE(ConnectTunnel(fast));
    EXPECT_EQ(client_->IsHttpFastEstablished(), fast);
    std::shared_ptr<oxasiolib::IRemoteSession> server =
        oxasiolib::RemoteSessionManager::FindRemoteSession(client_->GetTunnelSessionId());
    ASSERT_TRUE(server) << "the client's session number names the server's session";
    EXPECT_EQ(server->GetTransportKind(), oxasiolib::ICarrier::Type_Http);

    const std::string up(3000, 'u');
    carrier_->SendCmd(oxhelper::CCommand(101, reinterpret_cast<const std::uint8_t*>(up.data()),
                                         static_cast<std::uint32_t>(up.size())),
                      {}, {});
    ASSERT_TRUE(RunUntil([&] { return deliveries_->Count() == 1; }));
    {
      std::lock_guard lock(deliveries_->mutex);
      EXPECT_EQ(deliveries_->commands[0], (std::pair<std::uint16_t, std::string>(101, up)));
    }
    carrier_->StartRead();
    const std::string down = "down";
    server->SendCmd(oxhelper::CCommand(102, reinterpret_cast<const std::uint8_t*>(down.data()),
                                       static_cast<std::uint32_t>(down.size())),
                    {}, {}, oxhelper::CarrierType::Router);
    ASSERT_TRUE(RunUntil([&] { return !clientSession_->DeliveredCommands().empty(); }));
    EXPECT_EQ(clientSession_->DeliveredCommands()[0].command.GetCommandType(), 102);
  }

  // Runs the script with python3; what it printed.
  static std::string RunPython(const std::string& script) {
    const std::string file = ::testing::TempDir() + "accept-server-http-" + std::to_string(::getpid()) + ".py";
    std::ofstream(file) << script;
    const std::string output = oxtest::ToolOutput("python3 " + file);
    std::remove(file.c_str());
    return output;
  }

  // A socket from 127.A.B.source connected to the server's port.
  std::unique_ptr<tcp::socket> ConnectFrom(std::uint8_t source, std::uint16_t port) {
    auto socket = std::make_unique<tcp::socket>(socketIo_);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(block_.Address(source), 0));
    socket->connect(tcp::endpoint(address_, port));
    // A blocking read that never ends would hang the test: at most 20 s.
    timeval limit{20, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return socket;
  }

  // Sends the request and reads one answer (head and its announced body);
  // empty when the server closed without one.
  static std::string Exchange(tcp::socket& socket, const std::string& request) {
    boost::system::error_code error;
    boost::asio::write(socket, boost::asio::buffer(request), error);
    std::string answer;
    char chunk[4096];
    for (;;) {
      const std::size_t end = answer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = answer.find("Content-length: ");
        if (at != std::string::npos && answer.size() >= end + 4 + std::stoul(answer.substr(at + 16))) return answer;
      }
      const std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
      if (error) return answer;
      answer.append(chunk, n);
    }
  }

  oxtest::peers::LoopbackBlock block_;
  boost::asio::ip::address_v4 address_;
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics_ = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<oxnetwork::MachineSettings> settings_ = std::make_shared<oxnetwork::MachineSettings>();
  oxasiolib::ConnectCallbacks callbacks_;
  std::shared_ptr<ServerDeliveries> deliveries_ = std::make_shared<ServerDeliveries>();
  std::mutex sessionsMutex_;
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions_;
  boost::asio::io_context socketIo_;
  std::shared_ptr<oxtest::transporttest::RecordingRemoteSession> clientSession_;
  std::shared_ptr<CHttpConnectionOutgoing> client_;
  std::shared_ptr<oxasiolib::HttpCarrier> carrier_;
  oxtest::LogCapture log_;
};

// The device's tunnel client and the tunnel's server end meet through the
// accept server on port 80: the session opens in its mode, and commands
// travel both ways.
TEST_F(CAcceptServerHttpTest, TheTunnelClientRunsThroughTheServerOnPort80InPlainMode) {
  if (!Serve(80)) { if (oxtest::UnderCi()) FAIL() << "port 80 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 80 cannot be bound here"; }
  CommandsTravelBothWays(false);
}

TEST_F(CAcceptServerHttpTest, TheTunnelClientRunsThroughTheServerOnPort80InFastMode) {
  if (!Serve(80)) { if (oxtest::UnderCi()) FAIL() << "port 80 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 80 cannot be bound here"; }
  CommandsTravelBothWays(true);
}

// Many fast douts in a row, each on the next connection the client's HTTP
// client picks, while the server's workers also stream every command back:
// the commands arrive whole and in order (the server hands a dout's last
// bytes to the carrier before its answer lets the client send the next dout).
TEST_F(CAcceptServerHttpTest, FastDoutsDeliverEveryCommandInOrder) {
  if (!Serve(80)) { if (oxtest::UnderCi()) FAIL() << "port 80 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 80 cannot be bound here"; }
  ASSERT_TRUE(ConnectTunnel(true));
  ASSERT_TRUE(client_->IsHttpFastEstablished());
  deliveries_->echo = true;
  carrier_->StartRead();
  constexpr std::uint32_t kCommands = 8000;  // 8 MB: 16 douts of 500,000 bytes
  std::string body(1024, 'x');
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    body.replace(0, 10, std::to_string(1000000000u + i));
    carrier_->SendCmd(oxhelper::CCommand(101, reinterpret_cast<const std::uint8_t*>(body.data()),
                                         static_cast<std::uint32_t>(body.size())),
                      {}, {});
  }
  // Ends early when the server's session ends (a broken stream ends it).
  const std::uint32_t number = client_->GetTunnelSessionId();
  // Thousands of handlers: bounded by time (a minute), not by their count.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const auto done = [&] {
    return deliveries_->Count() == kCommands || !oxasiolib::RemoteSessionManager::FindRemoteSession(number);
  };
  while (!done() && std::chrono::steady_clock::now() < limit) {
    io_.restart();
    io_.run_one_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(deliveries_->mutex);
  ASSERT_EQ(deliveries_->commands.size(), kCommands);
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    ASSERT_EQ(deliveries_->commands[i].second.substr(0, 10), std::to_string(1000000000u + i)) << i;
  }
}

// Other clients of the fixed paths: curl, and python's http.client.
TEST_F(CAcceptServerHttpTest, CurlAndPythonReadTheFixedPathsOnPort80) {
  if (!oxtest::ToolOnPath("curl") || !oxtest::ToolOnPath("python3")) GTEST_SKIP() << "curl or python3 is missing";
  if (!Serve(80)) { if (oxtest::UnderCi()) FAIL() << "port 80 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 80 cannot be bound here"; }
  EXPECT_EQ(oxtest::ToolOutput("curl -s --max-time 20 " + Url(80, "/robots.txt")),
            "User-agent: *\r\nDisallow: /\r\n\r\n");
  const std::string page = oxtest::ToolOutput("curl -s --max-time 20 " + Url(80, "/selftest"));
  EXPECT_EQ(page.rfind("<HTML><HEAD><TITLE>Oxbrindle Selftest</TITLE></HEAD>", 0), 0u) << page;
  EXPECT_NE(page.find("<P>-> <b>SELFTEST PASSED</b></P><P>-> <b>NETWORK STATUS OK</b></P></BODY></HTML>"),
            std::string::npos)
      << page;
  const std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('" + address_.to_string() + "', 80, timeout=20)\n"
      "c.request('GET', '/selftest')\n"
      "r = c.getresponse()\n"
      "b = r.read()\n"
      "print(r.status, r.getheader('Content-Type'), r.getheader('Connection'), b'SELFTEST PASSED' in b)\n";
  EXPECT_EQ(RunPython(script), "200 text/html close True\n");
}

// At its cap a port-80 server still takes an address whose tunnel session
// runs; another address is refused, and the server keeps listening.
TEST_F(CAcceptServerHttpTest, AtItsCapThePort80ServerStillTakesAnAddressWithARunningSession) {
  auto server = Serve(80);
  if (!server) { if (oxtest::UnderCi()) FAIL() << "port 80 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 80 cannot be bound here"; }
  auto opening = ConnectFrom(9, 80);
  const std::string answer = Exchange(*opening, "GET /din.aspx?s=0&p=10000001 HTTP/1.1\r\n\r\n");
  ASSERT_NE(answer.find("200 OK"), std::string::npos) << answer;
  // The session's carrier takes the peer's address on the session's strand.
  ASSERT_TRUE(Eventually([&] {
    return oxasiolib::RemoteSessionManager::HasRemoteSessionFromAddress(block_.Address(9),
                                                                        oxasiolib::ICarrier::Type_Http);
  }));

  Set(K::MaxConnectionsHttp, 1);
  auto again = ConnectFrom(9, 80);
  EXPECT_NE(Exchange(*again, "GET /robots.txt HTTP/1.1\r\n\r\n").find("User-agent: *"), std::string::npos);
  EXPECT_TRUE(log_.Contains(L"CAcceptServer::HandleAccept(): Accepted new Http-Connection during overload from " +
                                oxhelper::StringToWString(block_.Address(9).to_string()) +
                                L" because session is already running.",
                            100));
  auto other = ConnectFrom(10, 80);
  EXPECT_EQ(Exchange(*other, "GET /robots.txt HTTP/1.1\r\n\r\n"), "") << "refused: closed without an answer";
  EXPECT_TRUE(log_.Contains(L"CAcceptServer::HandleAccept(): Too many open connections, Http", 400));
  EXPECT_TRUE(server->IsListening()) << "an HTTP server never closes its listener for the cap";
}

// The metrics connection behind a server on port 8080: the handler's text,
// the robots file, and "/metrics" refused without a handler.
TEST_F(CAcceptServerHttpTest, CurlAndPythonReadTheMetricsPortsAnswers) {
  if (!oxtest::ToolOnPath("curl") || !oxtest::ToolOnPath("python3")) GTEST_SKIP() << "curl or python3 is missing";
  if (!Serve(8080)) { if (oxtest::UnderCi()) FAIL() << "port 8080 cannot be bound (CI=true: the test needs it)"; GTEST_SKIP() << "port 8080 cannot be bound here"; }
  EXPECT_EQ(oxtest::ToolOutput("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + Url(8080, "/metrics")),
            "404");
  std::mutex mutex;
  std::vector<std::string> uris;
  oxasiolib::CMetricsHttpConnection::SetMetricsRequestHandler([&](const std::string& uri) {
    std::lock_guard lock(mutex);
    uris.push_back(uri);
    return oxasiolib::CMetricsHttpConnection::MetricsAnswer(3, "up 1\n");
  });
  EXPECT_EQ(oxtest::ToolOutput("curl -s --max-time 20 '" + Url(8080, "/x/metrics?a=1") + "'"), "up 1\n");
  EXPECT_EQ(oxtest::ToolOutput("curl -s --max-time 20 " + Url(8080, "/metrics/robots.txt")),
            "User-agent: *\r\nDisallow: /\r\n\r\n");
  const std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('" + address_.to_string() + "', 8080, timeout=20)\n"
      "c.request('GET', '/metrics')\n"
      "r = c.getresponse()\n"
      "print(r.status, r.getheader('Content-Type'), r.getheader('Connection'), repr(r.read()))\n";
  EXPECT_EQ(RunPython(script), "200 text/plain close b'up 1\\n'\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(uris, (std::vector<std::string>{"/x/metrics?a=1", "/metrics"}));
}

}  // namespace

}  // namespace oxtest::c_accept_server_http_test
